#include "awsapi/environment_credential_resolver.h"

#include "awsapi/credentials_error.h"

namespace qf::awsapi {

EnvironmentLookup processEnvironment() {
    return [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData())) {
            return std::nullopt;
        }
        return qEnvironmentVariable(key.constData());
    };
}

std::optional<Credentials> credentialsFromEnvironment(const EnvironmentLookup& environment) {
    const auto nonEmpty = [&environment](const char* name) -> std::optional<QString> {
        std::optional<QString> value = environment(QString::fromLatin1(name));
        if (!value || value->isEmpty()) {
            return std::nullopt;
        }
        return value;
    };
    const std::optional<QString> accessKeyId = nonEmpty("AWS_ACCESS_KEY_ID");
    const std::optional<QString> secretAccessKey = nonEmpty("AWS_SECRET_ACCESS_KEY");
    if (!accessKeyId || !secretAccessKey) {
        return std::nullopt;
    }
    return Credentials{*accessKeyId, *secretAccessKey, nonEmpty("AWS_SESSION_TOKEN"), std::nullopt};
}

EnvironmentCredentialResolver::EnvironmentCredentialResolver(EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

Credentials EnvironmentCredentialResolver::resolve(std::stop_token) const {
    if (std::optional<Credentials> credentials = credentialsFromEnvironment(environment_)) {
        return *credentials;
    }
    throw CredentialsError(QStringLiteral(
        "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY aren’t both set in the environment."));
}

} // namespace qf::awsapi
