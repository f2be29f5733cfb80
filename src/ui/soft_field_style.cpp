#include "ui/soft_field_style.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/typography.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace qf {

SoftFieldStyle::SoftFieldStyle(QLineEdit* field)
    : QObject(field) {}

void SoftFieldStyle::apply(QLineEdit* field) {
    auto* style = new SoftFieldStyle(field);
    field->setFrame(false);
    field->setFont(systemFont(fontSize));
    // The line edit keeps 2 pixels of its own beside the text, and its style may add to its
    // height: the margins make up the rest of the side padding, and the height is one line of
    // text plus the top and bottom padding (the text is centred in it).
    constexpr int ownSideMargin = 2;
    field->setTextMargins(horizontalPadding - ownSideMargin, 0, horizontalPadding - ownSideMargin,
                          0);
    field->setFixedHeight(height(field->font()));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    style->updateColors(field);
    field->installEventFilter(style);
    if (field->accessibleName().isEmpty()) {
        field->setAccessibleName(field->placeholderText());
    }
}

int SoftFieldStyle::height(const QFont& font) {
    return QFontMetrics(font).height() + 2 * verticalPadding;
}

void SoftFieldStyle::paintFrame(QPainter& painter, const QRectF& rect, const QPalette& p,
                                bool focused) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, cornerRadius),
                     palette::withOpacity(palette::primaryLabel(p), 0.04));
    // A focused field shows the accent in its outline, so the keyboard focus is visible.
    const QColor outline =
        focused ? palette::withOpacity(palette::accent(), 0.6) : palette::hairline(p);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(continuousRoundedRect(strokeRect(rect), cornerRadius - 0.5));
}

void SoftFieldStyle::updateColors(QLineEdit* field) {
    // The fill is painted underneath; the field itself stays transparent. Text colours keep
    // following the application palette.
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(p);
}

bool SoftFieldStyle::eventFilter(QObject* watched, QEvent* event) {
    auto* field = static_cast<QLineEdit*>(watched);
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(field);
        paintFrame(painter, field->rect(), field->palette(), field->hasFocus());
        break;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        field->update();
        break;
    case QEvent::Show:
        if (field->accessibleName().isEmpty()) {
            field->setAccessibleName(field->placeholderText());
        }
        break;
    default:
        break;
    }
    return false;
}

SoftComboBox::SoftComboBox(QWidget* parent)
    : QComboBox(parent) {
    setFont(systemFont(SoftFieldStyle::fontSize));
    setFixedHeight(SoftFieldStyle::height(font()));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

QSize SoftComboBox::sizeHint() const {
    const QFontMetrics metrics(font());
    int text = 0;
    for (int i = 0; i < count(); ++i) {
        text = std::max(text, metrics.horizontalAdvance(itemText(i)));
    }
    const int side = int(symbols::sideFor(chevronFontSize));
    return {2 * SoftFieldStyle::horizontalPadding + text + chevronGap + side,
            SoftFieldStyle::height(font())};
}

QSize SoftComboBox::minimumSizeHint() const {
    return sizeHint();
}

void SoftComboBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& p = palette();
    SoftFieldStyle::paintFrame(painter, rect(), p, hasFocus());

    const qreal side = symbols::sideFor(chevronFontSize);
    const QRectF inner = QRectF(rect()).adjusted(SoftFieldStyle::horizontalPadding, 0,
                                                 -SoftFieldStyle::horizontalPadding, 0);
    const QRectF chevronBox(inner.right() - side, inner.top(), side, inner.height());
    symbols::paint(painter, chevronBox, QStringLiteral("chevron.down"), chevronFontSize,
                   QFont::DemiBold, palette::secondaryLabel(p));

    const QRectF textBox = inner.adjusted(0, 0, -(side + chevronGap), 0);
    painter.setFont(font());
    painter.setPen(p.color(QPalette::Text));
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(currentText(), Qt::ElideRight, int(textBox.width())));
}

} // namespace qf
