#pragma once

#include "model/errors.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace qf::awsapi {

// A mutex whose waiters give up when their stop is requested: one that holds it may be busy
// with network calls and their retries for a long while.
class StoppableMutex {
public:
    // Waits until the mutex is free and takes it; throws CancellationError when `stop` is
    // requested first.
    void lock(std::stop_token stop) {
        std::unique_lock lock(state_);
        if (!released_.wait(lock, stop, [this] { return !held_; })) {
            throw CancellationError();
        }
        held_ = true;
    }

    void unlock() {
        {
            const std::lock_guard lock(state_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex state_;
    std::condition_variable_any released_;
    bool held_ = false;
};

// Holds a StoppableMutex for its lifetime.
class StoppableLock {
public:
    StoppableLock(StoppableMutex& mutex, std::stop_token stop)
        : mutex_(mutex) {
        mutex_.lock(std::move(stop));
    }
    StoppableLock(const StoppableLock&) = delete;
    StoppableLock& operator=(const StoppableLock&) = delete;
    ~StoppableLock() { mutex_.unlock(); }

private:
    StoppableMutex& mutex_;
};

} // namespace qf::awsapi
