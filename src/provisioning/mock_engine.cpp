#include "provisioning/mock_engine.h"

#include "model/sleep.h"

namespace qf {

MockEngine::MockEngine(std::chrono::nanoseconds stepDelay, QStringList steps)
    : stepDelay_(stepDelay)
    , steps_(std::move(steps)) {}

MockEngine MockEngine::standard() {
    using namespace std::chrono_literals;
    return MockEngine(600ms,
                      {QStringLiteral("Create dev account"), QStringLiteral("Create prod account"),
                       QStringLiteral("Set up GitHub OIDC"), QStringLiteral("Write project files"),
                       QStringLiteral("Push to GitHub")});
}

ProgressStream MockEngine::run(const ProjectConfig&) {
    return startProducer([delay = stepDelay_, steps = steps_](
                             const ProgressStream::Continuation& out, std::stop_token stop) {
        for (const QString& step : steps) {
            if (stop.stop_requested()) {
                break;
            }
            out.yield(ProgressEvent::make(step, StepStatus::running));
            if (delay > std::chrono::nanoseconds::zero()) {
                sleepFor(delay, stop); // cut short by a stop request; the step still reports done
            }
            out.yield(ProgressEvent::make(step, StepStatus::done));
        }
    });
}

} // namespace qf
