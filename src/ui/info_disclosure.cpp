/*
 * Builds a collapsible help section: a button row with a question symbol, a title and a chevron,
 * and below it a body holding the content on a rounded panel. One AnimatedValue, owned by
 * InfoDisclosure, drives both parts. The row rotates its chevron by it, and the body takes its
 * height from it and slides and fades the panel. setExpanded animates the value toward 1 or 0.
 * Each change then repaints the row, shows or hides the body, and asks the layouts to measure
 * again.
 */
#include "ui/info_disclosure.h"

#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {
constexpr qreal kRowSpacing = 6;
constexpr int kChevronSize = 9;
constexpr int kPanelPadding = 12;
constexpr int kPanelGap = 8;
constexpr qreal kPanelRadius = 10;

Curve toggleCurve() {
    // The chevron rotates by 90 times the raw value, while the body clamps the value to 0..1.2 and
    // caps it at 1 for height and position.
    return Curve::springy(0.32, 0.82);
}

QFont titleFont() {
    return systemFont(InfoDisclosure::fontSize, QFont::Medium);
}
} // namespace

DisclosureRow::DisclosureRow(const QString& title, const AnimatedValue* progress, QWidget* parent)
    : QAbstractButton(parent)
    , progress_(progress) {
    setText(title);
    // Tab focus only: clicking the row does not take focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DisclosureRow::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const qreal icon = symbols::sideFor(InfoDisclosure::fontSize);
    // Symbol side, gap, title advance, gap, chevron side; the height is the taller of title line
    // and symbol, and the minimum equals this hint.
    const qreal width = icon + kRowSpacing + metrics.horizontalAdvance(text()) + kRowSpacing +
                        symbols::sideFor(kChevronSize);
    return {int(std::ceil(width)), int(std::ceil(std::max(metrics.height(), icon)))};
}

QSize DisclosureRow::minimumSizeHint() const {
    return sizeHint();
}

void DisclosureRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor tint = palette::accentDeep();
    const QRectF r = rect();
    const qreal icon = symbols::sideFor(InfoDisclosure::fontSize);
    symbols::paint(painter, QRectF(0, 0, icon, r.height()),
                   QStringLiteral("questionmark.circle.fill"), InfoDisclosure::fontSize,
                   QFont::DemiBold, tint);
    const QFont font = titleFont();
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    const qreal textLeft = icon + kRowSpacing;
    painter.setFont(font);
    painter.setPen(tint);
    painter.drawText(QRectF(textLeft, 0, textWidth + 1, r.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());

    const qreal chevron = symbols::sideFor(kChevronSize);
    // The chevron follows the title, vertically centred, and turns about its own centre: right at
    // 0, down at 1 (90 degrees).
    const QRectF chevronBox(textLeft + textWidth + kRowSpacing, (r.height() - chevron) / 2, chevron,
                            chevron);
    painter.save();
    painter.translate(chevronBox.center());
    painter.rotate(90 * progress_->value());
    painter.translate(-chevronBox.center());
    symbols::paint(painter, chevronBox, QStringLiteral("chevron.right"), kChevronSize, QFont::Bold,
                   tint);
    painter.restore();

    if (showsFocusRing()) {
        painter.setPen(QPen(palette::withOpacity(palette::accent(), 0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring encloses symbol, title and chevron, reaching 3 points past the chevron and
        // inset 0.75 at top and bottom.
        painter.drawPath(
            continuousRoundedRect(QRectF(-0.5, 0.75, chevronBox.right() + 3, r.height() - 1.5), 5));
    }
}

void DisclosureRow::focusInEvent(QFocusEvent* event) {
    // The ring sees the event before the base class; update repaints so the ring appears or goes.
    ring_.focusIn(event);
    QAbstractButton::focusInEvent(event);
    update();
}

void DisclosureRow::focusOutEvent(QFocusEvent* event) {
    ring_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
    update();
}

bool DisclosureRow::focusNextPrevChild(bool next) {
    // When ring_.reveal returns true, focus stays on the row; otherwise the base class moves it.
    return ring_.reveal(this) || QAbstractButton::focusNextPrevChild(next);
}

// The panel on its rounded fill.
class DisclosurePanel : public QWidget {
public:
    explicit DisclosurePanel(QWidget* content, QWidget* parent)
        : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The panel's palette has the secondary colour as its text colour; the fill uses the
        // primary one.
        painter.fillPath(
            continuousRoundedRect(rect(), kPanelRadius),
            palette::withOpacity(parentWidget()->palette().color(QPalette::WindowText), 0.035));
    }
};

// Holds the panel below an 8-point gap. Its height follows the opening progress, and the panel
// slides down from its top edge and fades in as it opens.
class DisclosureBody : public QWidget {
public:
    DisclosureBody(QWidget* content, const AnimatedValue* progress, QWidget* parent)
        : QWidget(parent)
        , progress_(progress)
        , panel_(new DisclosurePanel(content, this)) {
        // Not Fixed: a fixed policy would cap the height at the hint for the natural width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    DisclosurePanel* panel() const { return panel_; }

    // Values above 1 are then capped at 1 by every caller, so an overshoot leaves height and
    // position at their open values.
    qreal progress() const { return std::clamp(progress_->value(), 0.0, 1.2); }

    int panelHeight(int width) const {
        return panel_->hasHeightForWidth() ? panel_->heightForWidth(width)
                                           : panel_->sizeHint().height();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // At progress 0.5 with a 100-point panel: 0.5 × (8 + 100) = 54 points; at 1 the full 108.
        return std::max(
            0, int(std::lround(std::min(progress(), 1.0) * (kPanelGap + panelHeight(width)))));
    }
    QSize sizeHint() const override {
        const int width = panel_->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // Places the panel for the current progress; called on every step and resize.
    void place() {
        const qreal p = std::min(progress(), 1.0);
        const int height = panelHeight(width());
        // At progress 0.5 with a 100-point panel, y = 8 − 50 = −42. The panel's top lies above the
        // body and is clipped, so its lower half shows. At 1, y = 8, right below the gap.
        const int y = kPanelGap - int(std::lround((1 - p) * height));
        panel_->setGeometry(0, y, width(), height);
        // The opacity effect exists only mid-animation and with Motion::enabled(); at 0, at 1 or
        // without motion it is removed, so a settled panel draws without it.
        const bool moving = p > 0 && p < 1 && Motion::enabled();
        if (moving) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel_->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(panel_);
                panel_->setGraphicsEffect(effect);
            }
            effect->setOpacity(p);
        } else if (panel_->graphicsEffect()) {
            panel_->setGraphicsEffect(nullptr);
        }
    }

protected:
    // A new width can give a new panel height, so the panel is placed again.
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    const AnimatedValue* progress_;
    DisclosurePanel* panel_;
};

InfoDisclosure::InfoDisclosure(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , progress_(new AnimatedValue(0.0, this))
    , row_(new DisclosureRow(title, progress_, this))
    , body_(new DisclosureBody(content, progress_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(row_);
    layout->addWidget(body_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Set on the panel so the content inherits it unless it sets its own font.
    body_->panel()->setFont(systemFont(fontSize));
    applyContentDefaults();

    // Starts collapsed: progress 0 and the body hidden.
    body_->setVisible(false);
    connect(row_, &QAbstractButton::clicked, this, &InfoDisclosure::toggle);
    connect(progress_, &AnimatedValue::changed, this, [this] {
        row_->update();
        // Stays visible while expanded, and while collapsing until the value falls to 0.001.
        body_->setVisible(progress_->value() > 0.001 || expanded_);
        body_->place();
        // The body's height changes on each step, so both the body and this widget ask their
        // layouts again.
        body_->updateGeometry();
        updateGeometry();
    });
}

InfoDisclosure::InfoDisclosure(const QString& title, const QString& text, QWidget* parent)
    : InfoDisclosure(
          title,
          [&] {
              // No parent here; the panel's layout takes it.
              auto* block = new TextBlock(text);
              block->setTextFont(systemFont(fontSize));
              block->setLineSpacing(lineSpacing);
              return block;
          }(),
          parent) {}

// The content's default colour is the secondary label colour; it follows palette changes.
void InfoDisclosure::applyContentDefaults() {
    QWidget* panel = body_->panel();
    QPalette p = panel->palette();
    // Derived from this widget's palette, so changeEvent repeats it on every PaletteChange.
    p.setColor(QPalette::WindowText, palette::secondaryLabel(palette()));
    panel->setPalette(p);
}

void InfoDisclosure::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyContentDefaults();
    }
    QWidget::changeEvent(event);
}

QWidget* InfoDisclosure::panel() const {
    return body_->panel();
}

void InfoDisclosure::setExpanded(bool expanded) {
    if (expanded_ == expanded) {
        return;
    }
    expanded_ = expanded;
    if (expanded) {
        // Shown before the animation starts, so the body is there from the first frame of growth.
        body_->setVisible(true);
    }
    // Collapsing leaves the body visible; the changed handler hides it once the value nears 0.
    progress_->animateTo(expanded ? 1.0 : 0.0, toggleCurve());
    // Emitted at once, before the animation finishes.
    emit expandedChanged(expanded);
}

} // namespace qf
