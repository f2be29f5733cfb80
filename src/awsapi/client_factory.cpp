#include "awsapi/client_factory.h"

#include "awsapi/credentials_error.h"
#include "awsapi/endpoints.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"
#include "awsapi/static_credential_resolver.h"
#include "awsapi/sts_client.h"
#include "http/curl_http_client.h"

namespace qf::awsapi {

namespace {

// Temporary credentials are only usable whole; the text names the call, never a value.
Credentials complete(const std::optional<QString>& accessKeyId,
                     const std::optional<QString>& secretAccessKey,
                     const std::optional<QString>& sessionToken,
                     const std::optional<QDateTime>& expiration, const QString& what) {
    if (!accessKeyId || accessKeyId->isEmpty() || !secretAccessKey || secretAccessKey->isEmpty() ||
        !sessionToken || sessionToken->isEmpty()) {
        throw CredentialsError(what + QStringLiteral(" returned no complete credentials."));
    }
    return Credentials{*accessKeyId, *secretAccessKey, *sessionToken, expiration};
}

} // namespace

ClientOptions defaultClientOptions(const EnvironmentLookup& environment) {
    ClientOptions options;
    options.http = std::make_shared<CurlHttpClient>(awsCABundle(environment));
    options.environment = environment;
    return options;
}

ProfileResolverHooks profileResolverHooks(ClientOptions options) {
    ProfileResolverHooks hooks;
    hooks.assumeRole = [options](const Credentials& source, const AssumeRoleRequest& request,
                                 std::stop_token stop) {
        const STSClient sts(request.region, std::make_shared<StaticCredentialResolver>(source),
                            options);
        const STSAssumeRoleResult result = sts.assumeRole(
            {request.roleArn, request.roleSessionName, request.durationSeconds, request.externalId},
            std::move(stop));
        const STSCredentials credentials = result.credentials.value_or(STSCredentials{});
        return complete(credentials.accessKeyId, credentials.secretAccessKey,
                        credentials.sessionToken, credentials.expiration,
                        QStringLiteral("AssumeRole for %1").arg(request.roleArn));
    };
    hooks.getRoleCredentials = [options](const SSORoleRequest& request, std::stop_token stop) {
        const SSOPortalClient portal(request.ssoRegion, options);
        const GetRoleCredentialsResult result = portal.getRoleCredentials(
            {request.roleName, request.accountId, request.accessToken}, std::move(stop));
        const RoleCredentials credentials = result.roleCredentials.value_or(RoleCredentials{});
        return complete(credentials.accessKeyId, credentials.secretAccessKey,
                        credentials.sessionToken, credentials.expiration,
                        QStringLiteral("IAM Identity Center for role %1 in account %2")
                            .arg(request.roleName, request.accountId));
    };
    hooks.refreshSSOToken = [options](const SSOTokenRefreshRequest& request, std::stop_token stop) {
        const SSOOIDCClient oidc(request.ssoRegion, options);
        CreateTokenRequest call{request.clientId, request.clientSecret,
                                QStringLiteral("refresh_token")};
        call.refreshToken = request.refreshToken;
        const CreateTokenResult result = oidc.createToken(call, std::move(stop));
        if (!result.accessToken || result.accessToken->isEmpty() || !result.expiresIn ||
            *result.expiresIn <= 0) {
            throw CredentialsError(
                QStringLiteral("IAM Identity Center returned no complete token on renewal."));
        }
        return SSORenewedToken{*result.accessToken, *result.expiresIn, result.refreshToken};
    };
    return hooks;
}

std::shared_ptr<const CredentialResolver> makeProfileResolver(const QString& profileName,
                                                              ClientOptions options) {
    EnvironmentLookup environment =
        options.environment ? options.environment : processEnvironment();
    return std::make_shared<ProfileCredentialResolver>(
        profileName, profileResolverHooks(std::move(options)), std::move(environment));
}

} // namespace qf::awsapi
