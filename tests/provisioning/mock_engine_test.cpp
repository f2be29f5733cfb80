#include "provisioning/mock_engine.h"

#include <gtest/gtest.h>

#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

std::vector<std::pair<QString, StepStatus>> drain(ProgressStream& stream) {
    std::vector<std::pair<QString, StepStatus>> events;
    while (auto event = stream.next()) {
        events.emplace_back(event->step, event->status);
    }
    return events;
}

TEST(MockEngineTest, StandardInstanceGivesTenEvents) {
    const MockEngine standard = MockEngine::standard();
    EXPECT_EQ(standard.stepDelay(), 600ms);
    // Same steps without the wait, so the test does not sleep for three seconds.
    MockEngine engine(0ms, standard.steps());
    ProgressStream stream = engine.run({});
    std::vector<std::pair<QString, StepStatus>> expected;
    for (const char* step : {"Create dev account", "Create prod account", "Set up GitHub OIDC",
                             "Write project files", "Push to GitHub"}) {
        expected.emplace_back(QString::fromLatin1(step), StepStatus::running);
        expected.emplace_back(QString::fromLatin1(step), StepStatus::done);
    }
    EXPECT_EQ(drain(stream), expected);
}

TEST(MockEngineTest, EmptyStepListAndNegativeDelay) {
    MockEngine empty(600ms, {});
    ProgressStream stream = empty.run({});
    EXPECT_EQ(stream.next(), std::nullopt);
    MockEngine negative(-1s, {QStringLiteral("a")});
    ProgressStream quick = negative.run({});
    EXPECT_EQ(drain(quick).size(), 2u);
}

TEST(MockEngineTest, CancelledDuringAStepSleepStartsNoLaterStep) {
    MockEngine engine(1h, {QStringLiteral("a"), QStringLiteral("b")});
    ProgressStream stream = engine.run({});
    EXPECT_EQ(stream.next()->step, QStringLiteral("a"));
    // With an hour-long step, only cancellation can end this run; the stream ends either way.
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
}

} // namespace
} // namespace qf
