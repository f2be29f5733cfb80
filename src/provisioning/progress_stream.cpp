#include "provisioning/progress_stream.h"

#include "provisioning/provisioning_runs.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qf {

struct ProgressStream::State {
    std::mutex mutex;
    std::condition_variable_any available;
    std::deque<ProgressEvent> buffer;
    bool finished = false;   // the producer is done; the buffer may still hold events
    bool terminated = false; // the termination handler is due (or has run)
    std::function<void()> handler;

    // Marks the stream terminated; returns the handler to run outside the lock, once.
    std::function<void()> terminateLocked() {
        if (terminated) {
            return {};
        }
        terminated = true;
        return std::exchange(handler, {});
    }
};

std::pair<ProgressStream, ProgressStream::Continuation> ProgressStream::make() {
    auto state = std::make_shared<State>();
    return {ProgressStream(state), Continuation(state)};
}

void ProgressStream::Continuation::yield(ProgressEvent event) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->terminated) {
            return;
        }
        state_->buffer.push_back(std::move(event));
    }
    state_->available.notify_all();
}

void ProgressStream::Continuation::finish() const {
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
        handler = state_->terminateLocked();
    }
    state_->available.notify_all();
    if (handler) {
        handler();
    }
}

void ProgressStream::Continuation::onTermination(std::function<void()> handler) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->terminated) {
            state_->handler = std::move(handler);
            return;
        }
    }
    if (handler) {
        handler();
    }
}

ProgressStream& ProgressStream::operator=(ProgressStream&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

ProgressStream::~ProgressStream() {
    cancel();
}

std::optional<ProgressEvent> ProgressStream::next(std::stop_token stop) {
    if (!state_) {
        return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->available.wait(lock, stop, [this] {
        return !state_->buffer.empty() || state_->finished || state_->terminated;
    });
    if (!ready || state_->buffer.empty()) {
        return std::nullopt;
    }
    std::optional<ProgressEvent> event(std::in_place, std::move(state_->buffer.front()));
    state_->buffer.pop_front();
    return event;
}

void ProgressStream::cancel() {
    if (!state_) {
        return;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->mutex);
        state_->buffer.clear();
        handler = state_->terminateLocked();
    }
    state_->available.notify_all();
    if (handler) {
        handler();
    }
}

ProgressStream
startProducer(std::function<void(const ProgressStream::Continuation&, std::stop_token)> produce) {
    auto [stream, out] = ProgressStream::make();
    std::stop_source stopSource;
    out.onTermination([stopSource]() mutable { stopSource.request_stop(); });
    // Detached: the thread owns everything it uses and ends when the producer does; the
    // registration lets the application stop it and wait for its end before exiting.
    auto registration = std::make_shared<ProvisioningRuns::Registration>(stopSource);
    std::thread([produce = std::move(produce), out = out, stop = stopSource.get_token(),
                 registration = std::move(registration)]() mutable {
        registration->enterThread();
        produce(out, stop);
        out.finish();
        produce = nullptr; // what the run held goes before the run counts as ended
        registration.reset();
    }).detach();
    return std::move(stream);
}

} // namespace qf
