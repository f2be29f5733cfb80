#pragma once

// Stand-ins for a run's engine and the availability checker, driven by hand; free of GoogleTest
// so the screenshot program can use them too.

#include "provisioning/progress_stream.h"
#include "provisioning/provisioning_engine.h"
#include "state/live_availability_checker.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace qf::test {

// Every run() hands out a new stream whose events the caller yields by hand.
class ScriptedEngine : public ProvisioningEngine {
public:
    ProgressStream run(const ProjectConfig&) override {
        auto [stream, out] = ProgressStream::make();
        auto run = std::make_shared<Run>(out);
        out.onTermination([run] { run->terminated = true; });
        std::lock_guard lock(mutex_);
        runs_.push_back(run);
        return std::move(stream);
    }

    int runs() const {
        std::lock_guard lock(mutex_);
        return int(runs_.size());
    }
    void yield(int run, ProgressEvent event) const { at(run).out.yield(std::move(event)); }
    void finish(int run) const {
        at(run).finished = true;
        at(run).out.finish();
    }
    // The consumer stopped before the run finished.
    bool cancelled(int run) const { return at(run).terminated && !at(run).finished; }

private:
    struct Run {
        explicit Run(ProgressStream::Continuation continuation)
            : out(std::move(continuation)) {}
        ProgressStream::Continuation out;
        std::atomic<bool> terminated = false;
        std::atomic<bool> finished = false;
    };
    Run& at(int run) const {
        std::lock_guard lock(mutex_);
        return *runs_.at(std::size_t(run));
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Run>> runs_;
};

// Answers every check with one result; while held, checks wait until released.
class ScriptedAvailability : public AvailabilityChecking {
public:
    explicit ScriptedAvailability(AvailabilityResult answer = {})
        : answer_(std::move(answer)) {}

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    // The dev account names of the plans checked, in order.
    QStringList checkedPlans() const {
        std::lock_guard lock(mutex_);
        return checked_;
    }

    AvailabilityResult check(const ProjectPlan& plan, const std::optional<QString>&,
                             const std::optional<AWSMethod>&, const QString&,
                             std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        checked_.append(plan.devAccountName);
        wake_.wait(lock, stop, [this] { return !held_; });
        return answer_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any wake_;
    mutable QStringList checked_;
    bool held_ = false;
    AvailabilityResult answer_;
};

} // namespace qf::test
