#pragma once

#include "provisioning/provisioning_engine.h"
#include "state/outcome.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace qf {

// Blocking calls on threads of their own, with their outcome handed back to the GUI thread.
//
// Belongs to one QObject on the GUI thread (its owner) and must be a member of it, declared
// after everything its tasks' deliveries touch: destroying it requests stop on every task still
// running and waits for them, so no task outlives the owner and no delivery runs after it.
// start() and the deliveries run on the owner's thread only; no locks are taken.
class BackgroundTasks {
public:
    explicit BackgroundTasks(QObject* owner)
        : owner_(owner) {}
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs `work(stop)` on a new thread, then `deliver(outcome)` on the owner's thread: the
    // outcome holds what `work` returned or the exception it threw. When `stopWith` is given,
    // its destruction requests stop on the task (a task tied to a view); the delivery still
    // runs, and must itself check whether whoever it reports to is alive.
    template <typename Work, typename Deliver>
    void start(Work work, Deliver deliver, QObject* stopWith = nullptr) {
        using Result = std::invoke_result_t<Work&, std::stop_token>;
        const std::uint64_t id = nextId_++;
        launch(
            id,
            [this, id, work = std::move(work),
             deliver = std::move(deliver)](std::stop_token stop) mutable {
                Outcome<Result> outcome = perform<Result>(work, stop);
                QMetaObject::invokeMethod(
                    owner_,
                    [this, id, outcome = std::move(outcome), deliver = std::move(deliver)] {
                        finished(id);
                        deliver(outcome);
                    },
                    Qt::QueuedConnection);
            },
            stopWith);
    }

    // Tasks whose delivery has not run yet.
    std::size_t pending() const { return tasks_.size(); }

private:
    struct Task {
        std::jthread thread;
        QMetaObject::Connection stopOnDestroy;
    };

    template <typename Result, typename Work>
    static Outcome<Result> perform(Work& work, std::stop_token stop) {
        try {
            if constexpr (std::is_void_v<Result>) {
                work(std::move(stop));
                return Outcome<Result>::success();
            } else {
                return Outcome<Result>::success(work(std::move(stop)));
            }
        } catch (...) {
            return Outcome<Result>::failure(std::current_exception());
        }
    }

    void launch(std::uint64_t id, std::function<void(std::stop_token)> body, QObject* stopWith);
    void finished(std::uint64_t id);

    QObject* owner_;
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, Task> tasks_;
};

// Runs a function on the thread of `guiThread` (the GUI thread) and waits for it; runs it at once
// when called on that thread, so a caller on the GUI thread cannot deadlock. Posts to the thread
// object itself, which lives as long as the process, so no receiver can vanish while a caller
// waits; whatever the function touches it must guard itself. Once the hand-overs are closed
// (closeGuiHandOvers), a function that has not run yet never runs and nobody waits for it.
MainThreadExecutor guiThreadExecutor(QThread* guiThread);

// For the end of the application, before its event loop stops serving the GUI thread: every
// hand-over still waiting returns without its function, and later ones are dropped.
void closeGuiHandOvers();

} // namespace qf
