#include "aws/sso_device_flow.h"

#include "aws/auth_error.h"
#include "aws/sso_session_cache.h"
#include "awsapi/aws_error.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"
#include "awsapi/static_credential_resolver.h"
#include "model/saturating.h"
#include "model/web_address.h"
#include "qf/config.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace qf {

namespace {

const QString kClientType = QStringLiteral("public");
const QString kDeviceCodeGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

// Seconds as a sleep duration, saturating instead of overflowing for absurd intervals.
std::chrono::nanoseconds sleepDuration(qint64 seconds) {
    constexpr qint64 kMaxSeconds =
        std::numeric_limits<std::chrono::nanoseconds::rep>::max() / std::nano::den;
    return std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

} // namespace

const char* SSOPollSignal::what() const noexcept {
    return kind_ == Kind::pending ? "IAM Identity Center authorization pending"
                                  : "IAM Identity Center asks for slower polling";
}

SDKSSOFlowClient::SDKSSOFlowClient(awsapi::ClientOptions clientOptions)
    : clientOptions_(std::move(clientOptions)) {}

SSOClientRegistration SDKSSOFlowClient::registerClient(const QString& region,
                                                       std::stop_token stop) const {
    const awsapi::SSOOIDCClient client(region, clientOptions_);
    awsapi::RegisterClientRequest request;
    request.clientName = QString::fromUtf8(config::kApplicationName);
    request.clientType = kClientType;
    const awsapi::RegisterClientResult result = client.registerClient(request, std::move(stop));
    if (!result.clientId || !result.clientSecret) {
        throw AuthError::ssoTimedOut();
    }
    return {*result.clientId, *result.clientSecret};
}

SSODeviceAuthorization SDKSSOFlowClient::startDeviceAuthorization(const QString& clientId,
                                                                  const QString& clientSecret,
                                                                  const QString& startURL,
                                                                  const QString& region,
                                                                  std::stop_token stop) const {
    const awsapi::SSOOIDCClient client(region, clientOptions_);
    const awsapi::StartDeviceAuthorizationResult result =
        client.startDeviceAuthorization({clientId, clientSecret, startURL}, std::move(stop));
    if (!result.deviceCode || !result.userCode || !result.verificationUriComplete) {
        throw AuthError::ssoTimedOut();
    }
    return {*result.deviceCode, *result.userCode, *result.verificationUriComplete,
            result.interval.value_or(0), result.expiresIn.value_or(0)};
}

SSOAccessToken SDKSSOFlowClient::createToken(const QString& clientId, const QString& clientSecret,
                                             const QString& deviceCode, const QString& region,
                                             std::stop_token stop) const {
    const awsapi::SSOOIDCClient client(region, clientOptions_);
    awsapi::CreateTokenRequest request;
    request.clientId = clientId;
    request.clientSecret = clientSecret;
    request.grantType = kDeviceCodeGrant;
    request.deviceCode = deviceCode;
    awsapi::CreateTokenResult result;
    try {
        result = client.createToken(request, std::move(stop));
    } catch (const awsapi::AWSServiceError& error) {
        if (error.code() == u"AuthorizationPendingException") {
            throw SSOPollSignal::pending();
        }
        if (error.code() == u"SlowDownException") {
            throw SSOPollSignal::slowDown();
        }
        throw;
    }
    if (!result.accessToken) {
        throw SSOPollSignal::pending();
    }
    return {*result.accessToken, result.expiresIn.value_or(0)};
}

SSORoleCredentials SDKSSOFlowClient::getRoleCredentials(const QString& accessToken,
                                                        const QString& accountId,
                                                        const QString& roleName,
                                                        const QString& region,
                                                        std::stop_token stop) const {
    const awsapi::SSOPortalClient client(region, clientOptions_);
    const awsapi::GetRoleCredentialsResult result =
        client.getRoleCredentials({roleName, accountId, accessToken}, std::move(stop));
    const auto& credentials = result.roleCredentials;
    if (!credentials || !credentials->accessKeyId || !credentials->secretAccessKey ||
        !credentials->sessionToken) {
        throw AuthError::invalidCredentials();
    }
    return {*credentials->accessKeyId, *credentials->secretAccessKey, *credentials->sessionToken,
            credentials->expiration};
}

SSODeviceFlow::SSODeviceFlow(std::shared_ptr<const SSOFlowClient> client, SleepFunction sleep)
    : client_(std::move(client))
    , sleep_(std::move(sleep)) {}

SSOAccessToken SSODeviceFlow::signIn(const QString& startURL, const QString& region,
                                     const OpenURLAction& openURL, std::stop_token stop) const {
    const SSOClientRegistration registration = client_->registerClient(region, stop);
    const SSODeviceAuthorization authorization = client_->startDeviceAuthorization(
        registration.clientId, registration.clientSecret, startURL, region, stop);
    // The address comes from the network: only an https page goes to the opener. Without the
    // page the user could only wait for the code to expire, so the sign-in ends here.
    const std::optional<QUrl> page = httpsAddress(authorization.verificationUriComplete);
    if (!page) {
        throw AuthError::network(
            QStringLiteral("IAM Identity Center's sign-in page is not an https address."));
    }
    if (openURL) {
        openURL(*page);
    }
    if (authorization.expiresIn < 0) {
        throw AuthError::ssoTimedOut();
    }

    qint64 interval = std::max<qint64>(authorization.interval, kMinimumInterval.count());
    qint64 elapsed = 0;
    for (;;) {
        try {
            return client_->createToken(registration.clientId, registration.clientSecret,
                                        authorization.deviceCode, region, stop);
        } catch (const SSOPollSignal& signal) {
            if (signal.kind() == SSOPollSignal::Kind::slowDown) {
                interval = saturatingAdd(interval, kSlowDownIncrement.count());
            }
        }
        sleep_(sleepDuration(interval), stop);
        elapsed = saturatingAdd(elapsed, interval);
        if (elapsed > authorization.expiresIn) {
            throw AuthError::ssoTimedOut();
        }
    }
}

SSORoleCredentials SSODeviceFlow::authorize(const QString& startURL, const QString& region,
                                            const QString& accountId, const QString& roleName,
                                            const OpenURLAction& openURL,
                                            std::stop_token stop) const {
    const SSOAccessToken token = signIn(startURL, region, openURL, stop);
    return client_->getRoleCredentials(token.accessToken, accountId, roleName, region, stop);
}

SSODeviceFlowSource::SSODeviceFlowSource(QString startURL, QString region, QString accountId,
                                         QString roleName,
                                         std::shared_ptr<const SSOFlowClient> client,
                                         OpenURLAction openURL,
                                         std::shared_ptr<SSOSessionCache> sessions)
    : startURL_(std::move(startURL))
    , region_(std::move(region))
    , accountId_(std::move(accountId))
    , roleName_(std::move(roleName))
    , client_(std::move(client))
    , openURL_(std::move(openURL))
    , sessions_(std::move(sessions)) {}

std::shared_ptr<const awsapi::CredentialResolver>
SSODeviceFlowSource::resolve(std::stop_token stop) const {
    const SSOSessionCache::RoleKey role{startURL_, region_, accountId_, roleName_};
    std::optional<SSORoleCredentials> credentials = sessions_->roleCredentials(role);
    if (!credentials) {
        const auto signIn = [&] {
            return SSODeviceFlow(client_, defaultSleep).signIn(startURL_, region_, openURL_, stop);
        };
        SSOSessionCache::Token token = sessions_->token(startURL_, region_, signIn, stop);
        try {
            credentials = client_->getRoleCredentials(token.accessToken, accountId_, roleName_,
                                                      region_, stop);
        } catch (const awsapi::AWSServiceError& error) {
            if (!token.kept || error.code() != u"UnauthorizedException") {
                throw;
            }
            // The kept sign-in has ended on AWS's side (signed out, revoked): sign in again.
            sessions_->forget(startURL_, region_, token.accessToken);
            token = sessions_->token(startURL_, region_, signIn, stop);
            credentials = client_->getRoleCredentials(token.accessToken, accountId_, roleName_,
                                                      region_, stop);
        }
        sessions_->keepRoleCredentials(role, *credentials);
    }
    return std::make_shared<awsapi::StaticCredentialResolver>(
        credentials->accessKeyId, credentials->secretAccessKey, credentials->sessionToken);
}

} // namespace qf
