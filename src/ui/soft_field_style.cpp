#include "ui/soft_field_style.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/typography.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>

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
    field->setFixedHeight(QFontMetrics(field->font()).height() + 2 * verticalPadding);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    style->updateColors(field);
    field->installEventFilter(style);
    if (field->accessibleName().isEmpty()) {
        field->setAccessibleName(field->placeholderText());
    }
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
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = field->palette();
        const QRectF r = field->rect();
        painter.fillPath(continuousRoundedRect(r, cornerRadius),
                         palette::withOpacity(palette::primaryLabel(p), 0.04));
        // A focused field shows the accent in its outline, so the keyboard focus is visible.
        const QColor outline =
            field->hasFocus() ? palette::withOpacity(palette::accent(), 0.6) : palette::hairline(p);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(continuousRoundedRect(strokeRect(r), cornerRadius - 0.5));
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

} // namespace qf
