/*
 * Paints a one-point horizontal rule in the separator colour at a set opacity, leaving
 * `leadingIndent_` points blank at the left.
 */
#include "ui/divider.h"

#include "ui/palette.h"

#include <QPainter>

namespace qf {

Divider::Divider(qreal opacity, int leadingIndent, QWidget* parent)
    : QWidget(parent)
    , opacity_(opacity)
    , leadingIndent_(leadingIndent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Clamped at zero so an indent wider than the widget draws nothing.
    painter.fillRect(QRect(leadingIndent_, 0, std::max(0, width() - leadingIndent_), 1),
                     palette::withOpacity(palette::separator(palette()), opacity_));
}

} // namespace qf
