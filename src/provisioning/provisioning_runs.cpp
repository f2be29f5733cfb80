#include "provisioning/provisioning_runs.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace qf {

namespace {

struct Run {
    std::stop_source stop;
    int uninterruptible = 0;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<unsigned long long, Run> runs;
    unsigned long long nextId = 1;
};

// Never destroyed: a run thread may still end after static objects are gone.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

thread_local unsigned long long currentRun = 0;

} // namespace

std::size_t ProvisioningRuns::active() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return r.runs.size();
}

void ProvisioningRuns::stopAll() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (auto& [id, run] : r.runs) {
        run.stop.request_stop();
    }
}

bool ProvisioningRuns::waitForAll(std::chrono::milliseconds timeout) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, timeout, [&] { return r.runs.empty(); });
}

bool ProvisioningRuns::finishingAStep() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (const auto& [id, run] : r.runs) {
        if (run.uninterruptible > 0) {
            return true;
        }
    }
    return false;
}

ProvisioningRuns::UninterruptibleStep::UninterruptibleStep() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto run = r.runs.find(currentRun); run != r.runs.end()) {
        ++run->second.uninterruptible;
    }
}

ProvisioningRuns::UninterruptibleStep::~UninterruptibleStep() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto run = r.runs.find(currentRun); run != r.runs.end()) {
        --run->second.uninterruptible;
    }
}

ProvisioningRuns::Registration::Registration(std::stop_source stop) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    id_ = r.nextId++;
    r.runs.emplace(id_, Run{std::move(stop), 0});
}

ProvisioningRuns::Registration::~Registration() {
    Registry& r = registry();
    {
        const std::lock_guard lock(r.mutex);
        r.runs.erase(id_);
    }
    r.ended.notify_all();
}

void ProvisioningRuns::Registration::enterThread() const {
    currentRun = id_;
}

} // namespace qf
