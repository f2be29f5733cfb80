/*
 * Models spring motion and eased curves as pure functions of elapsed time, and AnimatedValue
 * drives one of them. animateTo stores the target and curve and optionally waits on a single-shot
 * timer. begin() then captures the start value and runs a linear 0-to-1 QVariantAnimation whose
 * length comes from the curve. On each tick the fraction is turned back into seconds, the curve
 * gives the progress, and the value is interpolated from from_ to target_. When Motion is off,
 * animateTo takes the set() path instead.
 */
#include "ui/motion.h"

#include <QEasingCurve>
#include <QPointF>
#include <QTimer>
#include <QVariantAnimation>

#include <atomic>
#include <cmath>
#include <numbers>

namespace qf {

double Spring::value(double t) const {
    if (t <= 0) {
        return 0;
    }
    // Undamped angular frequency: a response of 0.5 s gives 2π/0.5 ≈ 12.57 rad/s. The response is
    // floored at a millisecond and negative damping is clamped to 0.
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(dampingFraction, 0.0);
    if (zeta < 1) {
        // Under-damped: it oscillates at the damped frequency wd inside a decaying envelope. The
        // sine term makes the starting speed zero.
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) *
                       (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
    }
    if (zeta == 1) {
        // Critically damped: the fastest approach to the target without overshoot.
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    }
    // Over-damped: two real roots, both negative because s < zeta·omega; r1 is the slower one and
    // dominates late in the motion.
    const double s = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + s;
    const double r2 = -zeta * omega - s;
    // x(t) = 1 + c1 e^(r1 t) + c2 e^(r2 t), x(0) = 0, x'(0) = 0.
    const double c1 = r2 / (r1 - r2);
    const double c2 = -r1 / (r1 - r2);
    return 1 + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double Spring::settlingTime() const {
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(dampingFraction, 0.0);
    // Walk forward until the motion stays near the target for a while; bounded for tiny damping.
    constexpr double step = 1.0 / 240;
    constexpr double limit = 10;
    double lastOutside = 0;
    // Samples at 240 Hz for at most 10 s. The loop stops once the value has stayed within 0.001 of
    // 1 for 4π/omega/zeta seconds (zeta floored at 0.05). For response 0.55 and zeta 1 that quiet
    // span is 1.1 s.
    for (double t = 0; t < limit; t += step) {
        if (std::abs(1 - value(t)) > 1e-3) {
            lastOutside = t;
        } else if (t - lastOutside > 4 * std::numbers::pi / omega / std::max(zeta, 0.05)) {
            break;
        }
    }
    // One step past the last sample outside the band, capped at 10 s.
    return std::min(lastOutside + step, limit);
}

double Curve::durationSeconds() const {
    return kind == Kind::spring ? spring.settlingTime() : duration;
}

double Curve::progress(double seconds) const {
    if (kind == Kind::spring) {
        return spring.value(seconds);
    }
    // A zero or negative duration jumps straight to the end.
    if (duration <= 0 || seconds >= duration) {
        return 1;
    }
    // The platform's curves: cubic Béziers from (0,0) to (1,1), control points (0,0) or
    // (0.42,0) and (0.58,1).
    const auto bezier = [](QPointF first) {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(first, QPointF(0.58, 1), QPointF(1, 1));
        return c;
    };
    // Function-local statics, built once on first use.
    static const QEasingCurve easeOut = bezier(QPointF(0, 0));
    static const QEasingCurve easeInOut = bezier(QPointF(0.42, 0));
    // Only easeInOut uses the second curve; every other non-spring kind uses easeOut.
    return (kind == Kind::easeInOut ? easeInOut : easeOut).valueForProgress(seconds / duration);
}

namespace {
// Atomic, so any thread may read or flip the switch without a data race.
std::atomic<bool> animationsEnabled{true};
}

bool Motion::enabled() {
    return animationsEnabled.load();
}
void Motion::setEnabled(bool enabled) {
    animationsEnabled.store(enabled);
}

AnimatedValue::AnimatedValue(double initial, QObject* parent)
    : QObject(parent)
    , value_(initial)
    , target_(initial) {}

bool AnimatedValue::isRunning() const {
    // Paused (by a test stepping it) is still under way.
    return (animation_ && animation_->state() != QAbstractAnimation::Stopped) ||
           (delay_ && delay_->isActive());
}

QAbstractAnimation* AnimatedValue::animation() const {
    return animation_;
}

void AnimatedValue::stop() {
    if (delay_) {
        delay_->stop();
    }
    if (animation_) {
        animation_->stop();
    }
}

void AnimatedValue::set(double value) {
    stop();
    target_ = value;
    if (value_ != value) {
        value_ = value;
        emit changed();
    }
}

void AnimatedValue::animateTo(double target, const Curve& curve, double delaySeconds) {
    if (!Motion::enabled()) {
        set(target);
        return;
    }
    // A repeat call for the same target while a motion is under way is ignored, so the motion
    // keeps its original curve and timing instead of restarting.
    if (target == target_ && isRunning()) {
        return;
    }
    stop();
    target_ = target;
    curve_ = curve;
    if (!animation_) {
        // Created once and reused. It runs a plain 0-to-1 fraction, and curve_ applies the easing.
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setEasingCurve(QEasingCurve::Linear);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // Example: a fraction of 0.5 on a 400 ms animation is 0.2 s.
            const double seconds = v.toDouble() * animation_->duration() / 1000.0;
            // At the end the progress is forced to 1, so a spring, which is only within 0.001 at
            // its settling time, lands exactly on the target.
            const double p = animation_->currentTime() >= animation_->duration()
                                 ? 1.0
                                 : curve_.progress(seconds);
            value_ = from_ + (target_ - from_) * p;
            emit changed();
        });
        connect(animation_, &QVariantAnimation::finished, this, &AnimatedValue::finished);
    }
    if (delaySeconds > 0) {
        if (!delay_) {
            delay_ = new QTimer(this);
            delay_->setSingleShot(true);
            connect(delay_, &QTimer::timeout, this, &AnimatedValue::begin);
        }
        // The delay is rounded to whole milliseconds.
        delay_->start(int(std::lround(delaySeconds * 1000)));
    } else {
        begin();
    }
}

void AnimatedValue::begin() {
    // The start is captured when the motion actually begins, after any delay, not when animateTo
    // was called.
    from_ = value_;
    // At least 1 ms, so a zero-length curve still runs one step to progress 1 and emits finished.
    animation_->setDuration(std::max(1, int(std::lround(curve_.durationSeconds() * 1000))));
    animation_->start();
}

} // namespace qf
