#include "model/progress.h"

namespace qf {

QString toText(StepStatus status) {
    switch (status) {
    case StepStatus::pending:
        return QStringLiteral("pending");
    case StepStatus::running:
        return QStringLiteral("running");
    case StepStatus::done:
        return QStringLiteral("done");
    case StepStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

ProgressEvent ProgressEvent::make(QString step, StepStatus status, std::optional<QString> detail) {
    return ProgressEvent{QUuid::createUuid(), std::move(step), status, std::move(detail)};
}

} // namespace qf
