#pragma once

#include "provisioning/provisioning_engine.h"

#include <QStringList>

#include <chrono>

namespace qf {

// A simulated run that touches nothing: each step is reported running, then done after
// stepDelay. Used when a real run cannot be built.
class MockEngine final : public ProvisioningEngine {
public:
    MockEngine(std::chrono::nanoseconds stepDelay, QStringList steps);

    // The application's fallback: five steps, 0.6 seconds each.
    static MockEngine standard();

    std::chrono::nanoseconds stepDelay() const { return stepDelay_; }
    const QStringList& steps() const { return steps_; }

    ProgressStream run(const ProjectConfig& config) override;

private:
    std::chrono::nanoseconds stepDelay_;
    QStringList steps_;
};

} // namespace qf
