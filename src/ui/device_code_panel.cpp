/*
 * Shows a device sign-in code in a panel: a prompt, the code in a large monospaced field, a button
 * that runs the caller's callback, and a spinner row saying the app is waiting. CodeField is a
 * plain-text label that sizes itself to the code and paints it centred on a cream rounded field.
 * The panel holds it through a plain QWidget pointer and reaches its text through casts. The URL
 * is only stored for the caller.
 */
#include "ui/device_code_panel.h"

#include "ui/activity_indicator.h"
#include "ui/button_styles.h"
#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {
constexpr qreal kRadius = 12;

// The code in large spaced monospaced digits on a cream field across the full width.
class CodeField : public QLabel {
public:
    explicit CodeField(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Takes any width the layout offers, but keeps the height from sizeHint: the font height
        // plus 28 points.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    static QFont codeFont() {
        QFont font = systemFont(28, QFont::Bold, FontDesign::monospaced);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        return font;
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(codeFont());
        // Width is the spaced code's full advance, and the minimum equals the hint, so the layout
        // never squeezes the field narrower than the code.
        return {int(std::ceil(metrics.horizontalAdvance(text()))),
                int(std::ceil(metrics.height())) + 28};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(rect(), kRadius),
                         palette::withOpacity(palette::creamSurface(palette()), 0.6));
        painter.setFont(codeFont());
        painter.setPen(palette::accentOnCream(palette()));
        // Letter spacing also follows the last character; shift by half of it to stay centred.
        painter.drawText(QRectF(rect()).translated(2, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         text());
    }
};
} // namespace

DeviceCodePanel::DeviceCodePanel(const QString& code, const QString& url,
                                 std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent)
    , code_(new CodeField(this))
    , url_(url)
    , onOpen_(std::move(onOpen))
    , open_(new PrimaryButton(QStringLiteral("Open GitHub"), this)) {
    auto* prompt = new TextBlock(QStringLiteral("Enter this code on GitHub to finish signing in:"));
    prompt->setTextFont(systemFont(13));
    prompt->setTone(TextTone::secondary);

    auto* waiting = new TextBlock(QStringLiteral("Waiting for you to authorize…"));
    waiting->setTextFont(systemFont(12));
    waiting->setTone(TextTone::secondary);
    auto* waitRow = new QHBoxLayout;
    waitRow->setSpacing(6);
    waitRow->addWidget(new ActivityIndicator, 0, Qt::AlignVCenter);
    waitRow->addWidget(waiting, 1, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // The prompt, the spinner and the waiting text were made without a parent; adding them to the
    // layout set on this panel reparents them to it.
    layout->addWidget(prompt);
    layout->addWidget(code_);
    // Left aligned so the button keeps its own width instead of stretching across the panel.
    layout->addWidget(open_, 0, Qt::AlignLeft);
    layout->addLayout(waitRow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    connect(open_, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty; the click then does nothing.
        if (onOpen_) {
            onOpen_();
        }
    });
    // Goes through setCode so the accessible name and geometry are set along with the text.
    setCode(code);
}

void DeviceCodePanel::setCode(const QString& code) {
    static_cast<QLabel*>(code_)->setText(code);
    // The accessible name carries the code for assistive technology; updateGeometry because the
    // width hint depends on the text.
    code_->setAccessibleName(code);
    code_->updateGeometry();
}

QString DeviceCodePanel::code() const {
    return static_cast<QLabel*>(code_)->text();
}

void DeviceCodePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The panel's own fill is the primary label colour at 3% opacity, on the same radius as the
    // code field.
    painter.fillPath(continuousRoundedRect(rect(), kRadius),
                     palette::withOpacity(palette::primaryLabel(palette()), 0.03));
}

} // namespace qf
