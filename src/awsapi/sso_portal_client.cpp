#include "awsapi/sso_portal_client.h"

#include "awsapi/json_protocol.h"

namespace qf::awsapi {

SSOPortalClient::SSOPortalClient(const QString& region, ClientOptions options)
    : client_(AWSService::ssoPortal, region, nullptr, std::move(options)) {}

GetRoleCredentialsResult
SSOPortalClient::getRoleCredentials(const GetRoleCredentialsRequest& request,
                                    std::stop_token stop) const {
    const RestJsonCall call{QStringLiteral("GET"),
                            QStringLiteral("/federation/credentials"),
                            {{QStringLiteral("role_name"), request.roleName},
                             {QStringLiteral("account_id"), request.accountId}},
                            {{"x-amz-sso_bearer_token", request.accessToken.toUtf8()}},
                            std::nullopt};
    const JsonFields answer =
        callRestJson(client_, QStringLiteral("GetRoleCredentials"), call, stop);
    GetRoleCredentialsResult result;
    if (auto credentials = answer.structure("roleCredentials")) {
        result.roleCredentials = RoleCredentials{
            credentials->text("accessKeyId"), credentials->text("secretAccessKey"),
            credentials->text("sessionToken"), credentials->epochMilliseconds("expiration")};
    }
    return result;
}

} // namespace qf::awsapi
