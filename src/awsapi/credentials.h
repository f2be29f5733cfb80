#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <stop_token>

namespace qf::awsapi {

struct Credentials {
    QString accessKeyId;
    QString secretAccessKey;
    std::optional<QString> sessionToken;
    std::optional<QDateTime> expiration;
};

// Gives the credentials that signed requests use. Resolution may block (files, processes,
// network) and may throw; a stop request ends it with CancellationError.
class CredentialResolver {
public:
    virtual ~CredentialResolver() = default;
    virtual Credentials resolve(std::stop_token stop) const = 0;
};

} // namespace qf::awsapi
