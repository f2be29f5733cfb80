/*
 * Draws a padded container: a vertical layout holds at most one content widget inside equal
 * margins on all four sides. The paint event fills a continuous rounded shape in the card colour
 * and outlines it with a hairline. A drop shadow follows the same shape.
 */
#include "ui/card.h"

#include "ui/palette.h"
#include "ui/shapes.h"

#include <QPainter>
#include <QVBoxLayout>

namespace qf {

namespace {
constexpr qreal kCornerRadius = 16;
}

Card::Card(int padding, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , padding_(padding)
    , layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The shadow gets its shape from a callback, so it follows the card's current rect after every
    // resize rather than the size at construction.
    new DropShadow(this, {palette::withOpacity(Qt::black, 0.06), 10, QPointF(0, 4)},
                   [this] { return continuousRoundedRect(rect(), kCornerRadius); });
    if (content) {
        setContent(content);
    }
}

void Card::setContent(QWidget* content) {
    // The old content leaves the layout at once but is deleted only later, when control returns to
    // the event loop; passing null just clears the card.
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        // Full width, content at the leading edge and vertically centred.
        layout_->addWidget(content_, 0, Qt::AlignVCenter);
    }
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    painter.fillPath(continuousRoundedRect(rect(), kCornerRadius), palette::cardBackground(p));
    painter.setPen(QPen(palette::hairline(p), 1));
    painter.drawPath(continuousRoundedRect(strokeRect(rect()), kCornerRadius - 0.5));
}

} // namespace qf
