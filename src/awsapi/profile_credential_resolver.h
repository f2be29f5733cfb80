#pragma once

#include "awsapi/credentials.h"
#include "awsapi/environment_credential_resolver.h"
#include "awsapi/stoppable_mutex.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace qf::awsapi {

struct SharedConfig;

// One STS AssumeRole call of a role profile.
struct AssumeRoleRequest {
    QString roleArn;
    QString roleSessionName;
    std::optional<QString> externalId;
    std::optional<int> durationSeconds;
    QString region; // where STS is called
};

// One IAM Identity Center portal GetRoleCredentials call (unsigned; the token authorises it).
struct SSORoleRequest {
    QString startUrl;
    QString ssoRegion; // where the portal is called
    QString accessToken;
    QString accountId;
    QString roleName;
};

// One IAM Identity Center OIDC CreateToken call that renews an access token with the refresh
// token an sso-session login cached (unsigned; the client registration authorises it).
struct SSOTokenRefreshRequest {
    QString ssoRegion; // where OIDC is called
    QString clientId;
    QString clientSecret;
    QString refreshToken;
};

struct SSORenewedToken {
    QString accessToken;
    qint64 expiresIn = 0;                // seconds
    std::optional<QString> refreshToken; // when the service issued a new one
};

// The network calls a profile may need, given by the service clients.
struct ProfileResolverHooks {
    // AssumeRole signed with `source`; gives the role's temporary credentials.
    std::function<Credentials(const Credentials& source, const AssumeRoleRequest& request,
                              std::stop_token stop)>
        assumeRole;
    // GetRoleCredentials; gives the role's temporary credentials.
    std::function<Credentials(const SSORoleRequest& request, std::stop_token stop)>
        getRoleCredentials;
    // CreateToken with grant type refresh_token; an AWSServiceError is a refusal.
    std::function<SSORenewedToken(const SSOTokenRefreshRequest& request, std::stop_token stop)>
        refreshSSOToken;
};

using UtcClock = std::function<QDateTime()>;

// The credentials of a named profile of the user's AWS CLI files, resolved as the AWS CLI does
// for a profile named explicitly (so credentials in the environment are not looked at unless
// the profile says credential_source = Environment):
//   - role_arn: AssumeRole with the credentials of source_profile (followed through further
//     role profiles; a loop is an error) or of the environment;
//   - sso_session, or sso_start_url in the older form: the role credentials for sso_account_id
//     and sso_role_name, with the token "aws sso login" cached. For sso_session, a token that
//     has expired or expires within five minutes is renewed with the cached refresh token and
//     client registration, and written back to the cache for the AWS CLI, once per process
//     for all resolvers of the session. Only a cache file that still exists is written; a
//     failed write leaves the renewed token to this resolve alone;
//   - aws_access_key_id and aws_secret_access_key (with aws_session_token) of the credentials
//     file, then credential_process, then the keys of the config file.
// The files (AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE, or ~/.aws/config and
// ~/.aws/credentials) are read when credentials are first asked for. Credentials are kept
// and given again until five minutes before they expire. AssumeRole is called in AWS_REGION,
// AWS_DEFAULT_REGION, the profile's region, or us-east-1, the first that is set.
// Failures throw CredentialsError (or the hooks' own errors, or CancellationError). A resolve
// that waits for another thread's (of this resolver, or a renewal of the same token) ends with
// CancellationError when its stop is requested.
class ProfileCredentialResolver : public CredentialResolver {
public:
    ProfileCredentialResolver(
        QString profileName, ProfileResolverHooks hooks,
        EnvironmentLookup environment = processEnvironment(),
        UtcClock clock = [] { return QDateTime::currentDateTimeUtc(); });
    ~ProfileCredentialResolver() override;

    Credentials resolve(std::stop_token stop) const override;

    const QString& profileName() const { return profileName_; }

private:
    QString profileName_;
    ProfileResolverHooks hooks_;
    EnvironmentLookup environment_;
    UtcClock clock_;

    mutable StoppableMutex mutex_; // held through the network calls of a resolution
    mutable std::unique_ptr<SharedConfig> config_;
    mutable std::optional<Credentials> cached_;
};

} // namespace qf::awsapi
