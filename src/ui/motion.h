#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractAnimation;
class QVariantAnimation;
class QTimer;

namespace qf {

// A spring given by its response (seconds per undamped oscillation) and damping fraction:
// a damped harmonic oscillator moving from 0 to 1, starting at rest.
struct Spring {
    double response = 0.55;
    double dampingFraction = 1.0;

    // Position at `seconds` after the start; 1 is the target (under-damped springs overshoot it).
    double value(double seconds) const;
    // When the motion stays within a thousandth of the target.
    double settlingTime() const;
};

// How a value moves to a new target.
struct Curve {
    enum class Kind { spring, easeOut, easeInOut };
    Kind kind = Kind::spring;
    Spring spring;
    double duration = 0; // easeOut and easeInOut only, seconds

    static Curve springy(double response, double dampingFraction) {
        return {Kind::spring, {response, dampingFraction}, 0};
    }
    static Curve easeOut(double seconds) { return {Kind::easeOut, {}, seconds}; }
    static Curve easeInOut(double seconds) { return {Kind::easeInOut, {}, seconds}; }
    // The platform's default animation: content that changes inside a screen after a choice.
    static Curve standard() { return easeInOut(0.25); }

    double durationSeconds() const;
    // Progress (0 to 1, springs may overshoot) after `seconds`.
    double progress(double seconds) const;
};

// The process-wide switch for animations. Off, every animated value jumps to its target at once,
// so tests and screenshots see final states without waiting.
class Motion {
public:
    static bool enabled();
    static void setEnabled(bool enabled);
};

// A number that a view draws with, moved towards targets along a curve. Emits `changed` on every
// step; the owner repaints.
class AnimatedValue : public QObject {
    Q_OBJECT
public:
    explicit AnimatedValue(double initial, QObject* parent = nullptr);

    double value() const { return value_; }
    double target() const { return target_; }
    // Moves from the current value to `target`, after `delaySeconds`.
    void animateTo(double target, const Curve& curve, double delaySeconds = 0);
    // Jumps to `value` and stops any motion.
    void set(double value);
    bool isRunning() const;
    // The motion under way, for tests that step it by hand (null before the first one).
    QAbstractAnimation* animation() const;

signals:
    void changed();
    // A motion reached its target (not emitted by set() or when Motion is off).
    void finished();

private:
    void stop();
    void begin();

    double value_;
    double target_;
    double from_ = 0;
    Curve curve_;
    QVariantAnimation* animation_ = nullptr;
    QTimer* delay_ = nullptr;
};

} // namespace qf
