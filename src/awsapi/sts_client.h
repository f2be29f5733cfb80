#pragma once

#include "awsapi/service_client.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qf::awsapi {

struct GetCallerIdentityResult {
    std::optional<QString> userId{};
    std::optional<QString> account{};
    std::optional<QString> arn{};
};

struct STSAssumeRoleRequest {
    QString roleArn{};
    QString roleSessionName{};
    std::optional<int> durationSeconds{};
    std::optional<QString> externalId{};
};

struct STSCredentials {
    std::optional<QString> accessKeyId{};
    std::optional<QString> secretAccessKey{};
    std::optional<QString> sessionToken{};
    std::optional<QDateTime> expiration{};
};

struct AssumedRoleUser {
    std::optional<QString> assumedRoleId{};
    std::optional<QString> arn{};
};

struct STSAssumeRoleResult {
    std::optional<STSCredentials> credentials{};
    std::optional<AssumedRoleUser> assumedRoleUser{};
};

// AWS STS (query protocol, sts.REGION.amazonaws.com, signed for REGION).
class STSClient {
public:
    STSClient(const QString& region, std::shared_ptr<const CredentialResolver> credentials,
              ClientOptions options);

    GetCallerIdentityResult getCallerIdentity(std::stop_token stop = {}) const;
    STSAssumeRoleResult assumeRole(const STSAssumeRoleRequest& request,
                                   std::stop_token stop = {}) const;

private:
    ServiceClient client_;
};

} // namespace qf::awsapi
