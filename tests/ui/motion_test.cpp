#include "ui/motion.h"
#include "ui/symbols.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qf;

namespace {

struct SpringCase {
    double response;
    double damping;
    bool overshoots;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const SpringCase& c, std::ostream* os) {
    *os << "response " << c.response << ", damping " << c.damping;
}

class SpringTest : public ::testing::TestWithParam<SpringCase> {};

TEST_P(SpringTest, StartsAtRestAndSettlesOnTheTarget) {
    const auto [response, damping, overshoots] = GetParam();
    const Spring spring{response, damping};
    EXPECT_DOUBLE_EQ(spring.value(0), 0);
    const double settle = spring.settlingTime();
    EXPECT_GT(settle, 0);
    EXPECT_LT(settle, 10);
    double peak = 0;
    for (double t = 0; t <= settle; t += 0.001) {
        peak = std::max(peak, spring.value(t));
    }
    EXPECT_EQ(peak > 1.001, overshoots);
    for (double t = settle; t < settle + 1; t += 0.01) {
        EXPECT_NEAR(spring.value(t), 1, 1e-3) << "t=" << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Springs, SpringTest,
                         ::testing::Values(SpringCase{0.25, 0.7, true},
                                           SpringCase{0.32, 0.82, true}, SpringCase{0.7, 0.7, true},
                                           SpringCase{0.55, 1.0, false},
                                           SpringCase{0.5, 1.6, false}),
                         [](const auto& info) {
                             return "response" + std::to_string(int(info.param.response * 100)) +
                                    "_damping" + std::to_string(int(info.param.damping * 100));
                         });

TEST(CurveTest, TimedCurvesEndOnTimeAndStayMonotonic) {
    for (const Curve& curve : {Curve::easeOut(0.12), Curve::easeInOut(0.25)}) {
        const double duration = curve.duration;
        EXPECT_DOUBLE_EQ(curve.durationSeconds(), duration);
        double last = 0;
        for (double t = 0; t <= duration; t += duration / 40) {
            const double p = curve.progress(t);
            EXPECT_GE(p, last);
            last = p;
        }
        EXPECT_DOUBLE_EQ(curve.progress(duration), 1);
    }
    // Ease in and out: slow at both ends, half-way at half time.
    const Curve inOut = Curve::easeInOut(0.25);
    EXPECT_LT(inOut.progress(0.025), 0.05);
    EXPECT_NEAR(inOut.progress(0.125), 0.5, 1e-3);
    EXPECT_GT(inOut.progress(0.225), 0.95);
}

TEST(AnimatedValueTest, JumpsToTargetWhileAnimationsAreOff) {
    AnimatedValue value(0);
    int changes = 0;
    QObject::connect(&value, &AnimatedValue::changed, [&] { ++changes; });
    value.animateTo(1, Curve::springy(0.7, 0.7), 0.05);
    EXPECT_DOUBLE_EQ(value.value(), 1);
    EXPECT_FALSE(value.isRunning());
    EXPECT_EQ(changes, 1);
}

TEST(AnimatedValueTest, ReachesExactTargetWhenAnimated) {
    Motion::setEnabled(true);
    AnimatedValue value(0);
    value.animateTo(0.97, Curve::springy(0.25, 0.7));
    EXPECT_TRUE(value.isRunning());
    // A press released half-way springs back to rest from where it stands.
    QTest::qWait(30);
    value.animateTo(1, Curve::springy(0.25, 0.7));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !value.isRunning(); }, 5000));
    Motion::setEnabled(false);
    EXPECT_DOUBLE_EQ(value.value(), 1);
}

TEST(SymbolsTest, EveryNamedSymbolRendersTinted) {
    ASSERT_FALSE(symbols::names().isEmpty());
    for (const QString& name : symbols::names()) {
        const QImage image = symbols::image(name, 24, Qt::red, QFont::Bold, 1);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        int inked = 0;
        bool onlyTint = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 0) {
                    ++inked;
                    onlyTint = onlyTint && c.red() > 240 && c.green() < 16 && c.blue() < 16;
                }
            }
        }
        EXPECT_GT(inked, 20) << name.toStdString();
        EXPECT_TRUE(onlyTint) << name.toStdString();
    }
    EXPECT_TRUE(
        symbols::image(QStringLiteral("no.such.symbol"), 24, Qt::red, QFont::Bold, 1).isNull());
}

TEST(SymbolsTest, DashedCircleShowsItsGapsAtBadgeSize) {
    // The "Not connected" badge draws it beside 11-pixel text, bold: the gaps must stay open.
    const qreal side = symbols::sideFor(11);
    const QImage image =
        symbols::image(QStringLiteral("circle.dashed"), side, Qt::black, QFont::Bold, 1);
    ASSERT_FALSE(image.isNull());
    const double radius = side * 9.5 / 24;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    int gaps = 0;
    bool inked = true;
    for (int degree = 0; degree < 360; ++degree) {
        const double a = degree * std::numbers::pi / 180;
        const QPoint at =
            (centre + QPointF(radius * std::cos(a), radius * std::sin(a)) - QPointF(0.5, 0.5))
                .toPoint();
        const bool ink = image.pixelColor(at).alphaF() > 0.5;
        gaps += inked && !ink;
        inked = ink;
    }
    EXPECT_GE(gaps, 6);
}

} // namespace
