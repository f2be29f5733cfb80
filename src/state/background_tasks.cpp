#include "state/background_tasks.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qf {

BackgroundTasks::~BackgroundTasks() {
    // Stop them all first, so they wind down side by side; then wait for each.
    for (auto& [id, task] : tasks_) {
        QObject::disconnect(task.stopOnDestroy);
        task.thread.request_stop();
    }
    tasks_.clear();
}

void BackgroundTasks::launch(std::uint64_t id, std::function<void(std::stop_token)> body,
                             QObject* stopWith) {
    Q_ASSERT(QThread::currentThread() == owner_->thread());
    Task& task = tasks_[id];
    if (stopWith) {
        task.stopOnDestroy = QObject::connect(stopWith, &QObject::destroyed, owner_, [this, id] {
            if (const auto it = tasks_.find(id); it != tasks_.end()) {
                it->second.thread.request_stop();
            }
        });
    }
    task.thread = std::jthread(std::move(body));
}

void BackgroundTasks::finished(std::uint64_t id) {
    auto node = tasks_.extract(id);
    if (node.empty()) {
        return;
    }
    QObject::disconnect(node.mapped().stopOnDestroy);
    // The work is over and its delivery posted: the thread only has to unwind.
    node.mapped().thread.join();
}

namespace {

// Whether hand-overs to the GUI thread are still served, and the waits for them.
struct HandOvers {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

// Never destroyed: a run thread may hand over while static objects are being destroyed.
HandOvers& handOvers() {
    static auto* instance = new HandOvers;
    return *instance;
}

} // namespace

MainThreadExecutor guiThreadExecutor(QThread* guiThread) {
    return [guiThread](std::function<void()> function) {
        if (QThread::currentThread() == guiThread) {
            function();
            return;
        }
        HandOvers& gate = handOvers();
        auto done = std::make_shared<bool>(false);
        {
            const std::lock_guard lock(gate.mutex);
            if (gate.closed) {
                return;
            }
        }
        // Not a blocking connection: once the event loop has ended, such a call never returns.
        QMetaObject::invokeMethod(
            guiThread,
            [&gate, done, function = std::move(function)] {
                {
                    const std::lock_guard lock(gate.mutex);
                    if (gate.closed) {
                        return;
                    }
                }
                function();
                {
                    const std::lock_guard lock(gate.mutex);
                    *done = true;
                }
                gate.changed.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return *done || gate.closed; });
    };
}

void closeGuiHandOvers() {
    HandOvers& gate = handOvers();
    {
        const std::lock_guard lock(gate.mutex);
        gate.closed = true;
    }
    gate.changed.notify_all();
}

} // namespace qf
