// Blocking work off the GUI thread: outcomes come back on the GUI thread, owners and views that
// go away stop their tasks, and the GUI-thread executor neither deadlocks nor runs elsewhere.

#include "aws/auth_error.h"
#include "qt_printers.h"
#include "state/background_tasks.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace qf {
namespace {

// Blocks until its stop token is requested.
void waitForStop(const std::stop_token& stop) {
    // The mutex and condition variable are local and nobody ever notifies them, so only a stop
    // request can end this wait. The stop-token overload of condition_variable_any wakes on that
    // request, and the predicate that always returns false keeps spurious wakeups from ending the
    // wait early.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
}

// BackgroundTasks is built with this QObject as its owner, so these tests destroy the tasks' owner
// by letting an Owner go out of scope.
struct Owner : QObject {
    BackgroundTasks tasks{this};
};

TEST(BackgroundTasks, WorkRunsOffTheGUIThreadAndItsOutcomeComesBackOnIt) {
    Owner owner;
    QThread* workThread = nullptr;
    QThread* deliveryThread = nullptr;
    std::optional<Outcome<int>> value;
    std::optional<Outcome<>> failure;
    owner.tasks.start(
        [&](std::stop_token) {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](const Outcome<int>& outcome) {
            deliveryThread = QThread::currentThread();
            value = outcome;
        });
    owner.tasks.start([](std::stop_token) { throw AuthError::githubDenied(); },
                      [&](const Outcome<>& outcome) { failure = outcome; });
    // The count is read before any event loop has run, so neither outcome can have been delivered
    // yet and both tasks still count.
    EXPECT_EQ(owner.tasks.pending(), 2u);

    // qWaitFor spins this thread's event loop, which is what lets the outcomes arrive here. The
    // wait is bounded at 10000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return value && failure; }, 10000));
    EXPECT_EQ(value->value(), 42);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(deliveryThread, QThread::currentThread());
    // The thrown AuthError comes back as a failed Outcome carrying the error's message; it does
    // not escape the worker thread.
    ASSERT_FALSE(*failure);
    EXPECT_EQ(failure->errorMessage(), AuthError::githubDenied().message());
    EXPECT_EQ(owner.tasks.pending(), 0u);
}

TEST(BackgroundTasks, DestroyingTheOwnerStopsItsTasksAndDeliversNothing) {
    std::atomic<bool> stopped = false;
    std::promise<void> started;
    bool delivered = false;
    {
        Owner owner;
        owner.tasks.start(
            [&](std::stop_token stop) {
                started.set_value();
                waitForStop(stop);
                stopped = true;
            },
            [&](const Outcome<>&) { delivered = true; });
        // Waiting until the work has started means the owner is destroyed while the work is
        // blocked in waitForStop, not before it began.
        started.get_future().wait();
    }
    // stopped is read with no further waiting, so destroying the owner must both request stop and
    // wait for the work to return.
    EXPECT_TRUE(stopped);
    // Pending events are processed so that any delivery queued before destruction would run now.
    // delivered staying false shows none reaches the callback.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST(BackgroundTasks, ATaskTiedToAViewStopsWhenTheViewGoes) {
    Owner owner;
    auto view = std::make_unique<QObject>();
    std::optional<Outcome<bool>> outcome;
    owner.tasks.start(
        [](std::stop_token stop) {
            waitForStop(stop);
            return stop.stop_requested();
        },
        [&](const Outcome<bool>& o) { outcome = o; }, view.get());
    // Losing the view requests stop while the owner still lives. Unlike the owner case, the
    // outcome is still delivered, and the work returns true because stop was requested.
    view.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
    EXPECT_TRUE(outcome->value());
}

TEST(GUIThreadExecutor, RunsOnTheGUIThreadAndWaitsOrRunsInlineThere) {
    // The test's main thread stands in for the GUI thread.
    const auto run = guiThreadExecutor(QThread::currentThread());

    bool inlineRan = false;
    run([&] { inlineRan = true; }); // on the GUI thread itself: no deadlock
    EXPECT_TRUE(inlineRan);

    QThread* ranOn = nullptr;
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        run([&] { ranOn = QThread::currentThread(); });
        returned = true; // only after the function has run
    });
    // The worker's call can only return once this thread runs the function, so the test spins the
    // event loop here before joining to avoid both threads waiting on each other.
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_EQ(ranOn, QThread::currentThread());
}

} // namespace
} // namespace qf
