/*
 * Draws a small spinner of eight spokes whose shading moves one spoke per timer tick, so a full
 * turn takes about a second. The timer starts on show only while motion is enabled, and hiding
 * stops it, so a hidden or motionless indicator costs no repaints.
 */
#include "ui/activity_indicator.h"

#include "ui/motion.h"
#include "ui/palette.h"

#include <QPainter>
#include <QTimer>

namespace qf {

namespace {
constexpr int kSpokes = 8;
}

ActivityIndicator::ActivityIndicator(QWidget* parent)
    : QWidget(parent)
    , timer_(new QTimer(this)) {
    setFixedSize(sizeHint());
    // 1000 / 8 gives 125 ms per step.
    timer_->setInterval(1000 / kSpokes);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % kSpokes;
        update();
    });
    setAccessibleName(QStringLiteral("In progress"));
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    if (Motion::enabled()) {
        timer_->start();
    }
    QWidget::showEvent(event);
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette::primaryLabel(palette());
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = width() / 2.0 - 1;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is darkest; the others trail off behind it.
        const int age = (phase_ - i + kSpokes) % kSpokes;
        // Alpha falls linearly with age: the leading spoke (age 0) gets 0.75 and the oldest (age
        // 7) gets 0.75 - 0.6 = 0.15.
        const qreal alpha = 0.75 - 0.6 * age / (kSpokes - 1);
        painter.save();
        painter.translate(centre);
        painter.rotate(360.0 * i / kSpokes);
        painter.setPen(QPen(palette::withOpacity(ink, alpha), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

} // namespace qf
