#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace qf {

// A sleep operation as the pollers take it (injected, so tests never sleep).
using SleepFunction = std::function<void(std::chrono::nanoseconds, std::stop_token)>;

// Sleeps on the monotonic clock that keeps counting while the computer is suspended.
// Returns true when the whole duration passed, false when a stop request ended it early.
bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

// The pollers' default sleep: a stop request ends it at once, silently.
void defaultSleep(std::chrono::nanoseconds duration, std::stop_token stop = {});

} // namespace qf
