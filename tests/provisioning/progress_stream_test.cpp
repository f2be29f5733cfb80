#include "provisioning/progress_stream.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

ProgressEvent event(int n) {
    return ProgressEvent::make(QString::number(n), StepStatus::running);
}

TEST(ProgressStreamTest, DeliversEverythingInOrderToASlowConsumerThenEnds) {
    auto [stream, out] = ProgressStream::make();
    std::atomic<int> terminations = 0;
    out.onTermination([&] { ++terminations; });
    constexpr int count = 2000;
    std::thread producer([out = out] {
        for (int i = 0; i < count; ++i) {
            out.yield(event(i));
        }
        out.finish();
    });
    for (int i = 0; i < count; ++i) {
        if (i % 500 == 0) {
            std::this_thread::sleep_for(5ms); // let the buffer grow
        }
        const auto received = stream.next();
        ASSERT_TRUE(received.has_value());
        ASSERT_EQ(received->step, QString::number(i));
    }
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
    producer.join();
    EXPECT_EQ(terminations, 1);
}

TEST(ProgressStreamTest, TerminationHandlerRunsOnceAndLaterYieldsAreIgnored) {
    auto [stream, out] = ProgressStream::make();
    std::atomic<int> terminations = 0;
    out.onTermination([&] { ++terminations; });
    out.yield(event(1));
    stream.cancel();
    EXPECT_EQ(terminations, 1);
    out.yield(event(2));
    out.finish();
    stream.cancel();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(stream.next(), std::nullopt); // the buffer went with the consumer
}

TEST(ProgressStreamTest, DroppingTheConsumerCancelsAProducerBlockedOnItsStopToken) {
    auto [stream, out] = ProgressStream::make();
    std::stop_source source;
    out.onTermination([source]() mutable { source.request_stop(); });
    std::atomic<bool> producerSawStop = false;
    std::thread producer([out = out, token = source.get_token(), &producerSawStop] {
        while (!token.stop_requested()) {
            out.yield(event(0));
            std::this_thread::sleep_for(1ms);
        }
        producerSawStop = true;
        out.finish();
    });
    ASSERT_TRUE(stream.next().has_value());
    { auto dropped = std::move(stream); }
    producer.join();
    EXPECT_TRUE(producerSawStop);
}

TEST(ProgressStreamTest, BufferedEventsSurviveFinish) {
    auto [stream, out] = ProgressStream::make();
    out.yield(event(1));
    out.finish();
    EXPECT_EQ(stream.next()->step, QStringLiteral("1"));
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(ProgressStreamTest, StopTokenEndsTheWaitButLeavesTheStreamOpen) {
    auto [stream, out] = ProgressStream::make();
    bool terminated = false;
    out.onTermination([&] { terminated = true; });
    std::stop_source source;
    std::thread stopper([&source] {
        std::this_thread::sleep_for(10ms);
        source.request_stop();
    });
    EXPECT_EQ(stream.next(source.get_token()), std::nullopt);
    stopper.join();
    EXPECT_FALSE(terminated);
    out.yield(event(7));
    EXPECT_EQ(stream.next(source.get_token())->step, QStringLiteral("7")); // a poll
}

TEST(ProgressStreamTest, HandlerInstalledAfterTerminationRunsAtOnce) {
    auto [stream, out] = ProgressStream::make();
    out.finish();
    bool ran = false;
    out.onTermination([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace qf
