#pragma once

#include "model/progress.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// An unbounded, ordered hand-over of progress events from one producing task to one consumer.
//
// The producer (Continuation) yields events, finishes, and installs a termination handler.
// The handler runs exactly once: when the producer finishes or when the consumer stops
// (cancel(), or the ProgressStream is destroyed). After termination, yields are ignored.
// After finish, the consumer still receives what is buffered, then the end.
class ProgressStream {
    struct State;

public:
    class Continuation {
    public:
        void yield(ProgressEvent event) const;
        void finish() const;
        // Runs at once if the stream has already terminated.
        void onTermination(std::function<void()> handler) const;

    private:
        friend class ProgressStream;
        explicit Continuation(std::shared_ptr<State> state)
            : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A new stream and the producer side that fills it.
    static std::pair<ProgressStream, Continuation> make();

    ProgressStream(ProgressStream&&) noexcept = default;
    ProgressStream& operator=(ProgressStream&& other) noexcept;
    ProgressStream(const ProgressStream&) = delete;
    ProgressStream& operator=(const ProgressStream&) = delete;
    ~ProgressStream();

    // The next event, blocking until one arrives; nothing at the end of the stream.
    // A stop request on `stop` ends the wait with nothing and leaves the stream open, so an
    // already stopped token polls without blocking.
    std::optional<ProgressEvent> next(std::stop_token stop = {});
    // Stops consuming: drops the buffer and terminates the stream. Safe from any thread.
    void cancel();

private:
    explicit ProgressStream(std::shared_ptr<State> state)
        : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Starts `produce` on a thread of its own and returns its stream at once. The stream's
// termination requests stop on the token `produce` receives; the stream is finished when
// `produce` returns.
ProgressStream
startProducer(std::function<void(const ProgressStream::Continuation&, std::stop_token)> produce);

} // namespace qf
