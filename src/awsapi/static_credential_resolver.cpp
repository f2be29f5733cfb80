#include "awsapi/static_credential_resolver.h"

namespace qf::awsapi {

StaticCredentialResolver::StaticCredentialResolver(Credentials credentials)
    : credentials_(std::move(credentials)) {}

StaticCredentialResolver::StaticCredentialResolver(QString accessKeyId, QString secretAccessKey,
                                                   std::optional<QString> sessionToken)
    : credentials_{std::move(accessKeyId), std::move(secretAccessKey), std::move(sessionToken),
                   std::nullopt} {}

Credentials StaticCredentialResolver::resolve(std::stop_token) const {
    return credentials_;
}

} // namespace qf::awsapi
