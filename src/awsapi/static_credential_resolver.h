#pragma once

#include "awsapi/credentials.h"

namespace qf::awsapi {

// Always gives the credentials it was built with.
class StaticCredentialResolver : public CredentialResolver {
public:
    explicit StaticCredentialResolver(Credentials credentials);
    StaticCredentialResolver(QString accessKeyId, QString secretAccessKey,
                             std::optional<QString> sessionToken = std::nullopt);

    Credentials resolve(std::stop_token stop) const override;

private:
    Credentials credentials_;
};

} // namespace qf::awsapi
