#pragma once

#include "awsapi/service_client.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qf::awsapi {

struct GetRoleCredentialsRequest {
    QString roleName{};
    QString accountId{};
    QString accessToken{}; // from SSOOIDCClient::createToken or the AWS CLI's token cache
};

struct RoleCredentials {
    std::optional<QString> accessKeyId{};
    std::optional<QString> secretAccessKey{};
    std::optional<QString> sessionToken{};
    std::optional<QDateTime> expiration{}; // AWS sends epoch milliseconds
};

struct GetRoleCredentialsResult {
    std::optional<RoleCredentials> roleCredentials{};
};

// The IAM Identity Center portal (REST-JSON, portal.sso.REGION.amazonaws.com, unsigned: the
// access token travels as the x-amz-sso_bearer_token header).
class SSOPortalClient {
public:
    explicit SSOPortalClient(const QString& region, ClientOptions options);

    GetRoleCredentialsResult getRoleCredentials(const GetRoleCredentialsRequest& request,
                                                std::stop_token stop = {}) const;

private:
    ServiceClient client_;
};

} // namespace qf::awsapi
