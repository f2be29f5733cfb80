#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>

namespace qf {

// Every provisioning run of the process, so that the application can stop them and wait for
// them before it exits: a run thread must not outlive what it uses. Thread-safe.
class ProvisioningRuns {
public:
    // Runs whose thread has not ended.
    static std::size_t active();
    // Asks every run to stop. A run inside a step that must run to its end finishes that step
    // first (and then stops).
    static void stopAll();
    // Waits until no run is left, at most `timeout`; true when none is left.
    static bool waitForAll(std::chrono::milliseconds timeout);
    // Whether a run is inside a step that runs to its end whatever is asked.
    static bool finishingAStep();

    // Held by a run thread around a step that must not be cut off halfway (the push: stopped
    // halfway, it would leave the folder and the repository out of step).
    class UninterruptibleStep {
    public:
        UninterruptibleStep();
        ~UninterruptibleStep();
        UninterruptibleStep(const UninterruptibleStep&) = delete;
        UninterruptibleStep& operator=(const UninterruptibleStep&) = delete;
    };

    // For startProducer: a run's thread from its start to its end.
    class Registration {
    public:
        explicit Registration(std::stop_source stop);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        // Called first on the run's own thread.
        void enterThread() const;

    private:
        unsigned long long id_;
    };
};

} // namespace qf
