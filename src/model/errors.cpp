#include "model/errors.h"

namespace qf {

ProvisioningError::ProvisioningError(Kind kind, QString first, QString second, QString message)
    : MessageError(std::move(message))
    , kind_(kind)
    , first_(std::move(first))
    , second_(std::move(second)) {}

ProvisioningError ProvisioningError::partialState(const QString& existing) {
    return {Kind::partialState,
            existing,
            {},
            QStringLiteral("Only one of the project's accounts already exists (") + existing +
                QStringLiteral("). Resolve this in the AWS Organizations console, then retry.")};
}

ProvisioningError ProvisioningError::accountCreationFailed(const QString& name,
                                                           const QString& detail) {
    return {Kind::accountCreationFailed, name, detail,
            QStringLiteral("Creating account ") + name + QStringLiteral(" failed: ") + detail};
}

ProvisioningError ProvisioningError::github(const QString& text) {
    return {Kind::github, text, {}, QStringLiteral("GitHub error: ") + text};
}

ProvisioningError ProvisioningError::aws(const QString& text) {
    return {Kind::aws, text, {}, QStringLiteral("AWS error: ") + text};
}

ProvisioningError ProvisioningError::invalidInput(const QString& message) {
    return {Kind::invalidInput, message, {}, message};
}

ScaffoldError::ScaffoldError(Kind kind, QString first, QString detail, QString message)
    : MessageError(std::move(message))
    , kind_(kind)
    , first_(std::move(first))
    , detail_(std::move(detail)) {}

ScaffoldError ScaffoldError::writeFailed(const QString& path, const QString& detail) {
    return {Kind::writeFailed, path, detail,
            QStringLiteral("Couldn't write ") + path + QStringLiteral(": ") + detail};
}

ScaffoldError ScaffoldError::gitFailed(const QString& step, const QString& detail) {
    return {Kind::gitFailed, step, detail,
            QStringLiteral("git ") + step + QStringLiteral(" failed: ") + detail};
}

} // namespace qf
