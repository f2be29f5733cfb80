#include "model/sleep.h"

#include <gtest/gtest.h>

#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

TEST(SleepTest, StopRequestEndsTheSleepAtOnce) {
    std::stop_source source;
    std::thread stopper([&source] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    // An hour-long sleep that returns means the stop request woke it.
    EXPECT_FALSE(sleepFor(1h, source.get_token()));
    stopper.join();
    defaultSleep(1h, source.get_token()); // already stopped: returns at once, silently
}

TEST(SleepTest, ShortSleepCompletes) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleepFor(5ms, {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
    EXPECT_TRUE(sleepFor(0ms, {}));
    EXPECT_TRUE(sleepFor(-5ms, {}));
}

} // namespace
} // namespace qf
