#include "model/sleep.h"

#include "model/file_descriptor.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace qf {

namespace {

// Fallback when the kernel refuses timerfd/eventfd (descriptor limit): a steady-clock wait
// that still wakes for stop requests.
bool steadySleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

} // namespace

bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) {
        return false;
    }
    if (duration <= std::chrono::nanoseconds::zero()) {
        return true;
    }
    FileDescriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (timer.get() < 0 || wake.get() < 0) {
        return steadySleep(duration, stop);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>((duration - seconds).count());
    if (::timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) {
        return steadySleep(duration, stop);
    }

    std::stop_callback onStop(stop, [fd = wake.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });
    pollfd fds[2] = {{timer.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return steadySleep(duration, stop);
        }
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            return true;
        }
    }
}

void defaultSleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    sleepFor(duration, std::move(stop));
}

} // namespace qf
