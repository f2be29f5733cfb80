#include "state/background_tasks.h"

#include <QThread>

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

MainThreadExecutor guiThreadExecutor(QThread* guiThread) {
    return [guiThread](std::function<void()> function) {
        if (QThread::currentThread() == guiThread) {
            function();
            return;
        }
        QMetaObject::invokeMethod(guiThread, std::move(function), Qt::BlockingQueuedConnection);
    };
}

} // namespace qf
