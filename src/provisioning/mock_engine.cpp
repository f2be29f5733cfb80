#include "provisioning/mock_engine.h"

#include "model/sleep.h"

#include <thread>

namespace qf {

MockEngine::MockEngine(std::chrono::nanoseconds stepDelay, QStringList steps)
    : stepDelay_(stepDelay)
    , steps_(std::move(steps)) {}

MockEngine MockEngine::standard() {
    using namespace std::chrono_literals;
    return MockEngine(600ms, {QStringLiteral("Create dev account"),
                              QStringLiteral("Create prod account"),
                              QStringLiteral("Set up GitHub OIDC"),
                              QStringLiteral("Write project files"),
                              QStringLiteral("Push to GitHub")});
}

ProgressStream MockEngine::run(const ProjectConfig&) {
    auto [stream, out] = ProgressStream::make();
    std::stop_source stopSource;
    out.onTermination([stopSource]() mutable { stopSource.request_stop(); });
    std::thread([delay = stepDelay_, steps = steps_, out, stop = stopSource.get_token()] {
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
        out.finish();
    }).detach();
    return std::move(stream);
}

} // namespace qf
