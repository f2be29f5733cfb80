#include "github/github_auth_service.h"

#include "aws/auth_error.h"
#include "github/github_requests.h"
#include "github/json_reader.h"
#include "model/saturating.h"
#include "model/web_address.h"
#include "qf/config.h"

#include <chrono>

namespace qf {

namespace {

// A server may name any interval; durations beyond what the sleep can hold wait "forever".
std::chrono::nanoseconds secondsToSleep(std::int64_t seconds) {
    constexpr std::int64_t maxSeconds = std::chrono::nanoseconds::max().count() / 1'000'000'000;
    if (seconds > maxSeconds) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::seconds(seconds);
}

} // namespace

GitHubAuthService::GitHubAuthService(QString clientID, std::shared_ptr<const HTTPClient> http,
                                     SleepFunction sleep, QString scope)
    : clientID_(std::move(clientID))
    , http_(std::move(http))
    , sleep_(std::move(sleep))
    , scope_(std::move(scope)) {}

GitHubAuthService GitHubAuthService::configured(std::shared_ptr<const HTTPClient> http) {
    return GitHubAuthService(QString::fromUtf8(config::kGitHubClientId), std::move(http));
}

QString GitHubAuthService::defaultScope() {
    return QString::fromUtf8(config::kGitHubScope);
}

GitHubDeviceStart GitHubAuthService::startDeviceFlow(std::stop_token stop) const {
    if (clientID_.isEmpty()) {
        throw AuthError::githubNotConfigured();
    }
    QString scope = scope_;
    scope.replace(QLatin1Char(' '), QLatin1String("%20"));
    const HTTPAnswer answer =
        http_->send(github::makeWebFormRequest(QStringLiteral("/login/device/code"),
                                               QStringLiteral("client_id=") + clientID_ +
                                                   QStringLiteral("&scope=") + scope),
                    stop);
    const int status = github::requireHTTPStatus(answer);
    if (status != 200) {
        throw AuthError::network(QStringLiteral("device/code HTTP ") + QString::number(status));
    }
    const auto reader = JSONObjectReader::parse(answer.body);
    GitHubDeviceStart start;
    start.deviceCode = reader.requiredString(QStringLiteral("device_code"));
    start.userCode = reader.requiredString(QStringLiteral("user_code"));
    start.verificationURI = reader.requiredString(QStringLiteral("verification_uri"));
    start.interval = reader.requiredInt64(QStringLiteral("interval"));
    start.expiresIn = reader.requiredInt64(QStringLiteral("expires_in"));
    // The card opens this page in the browser. Any other address would hand the desktop's
    // opener whatever the answer named, and without the page the user could only wait for the
    // code to expire: the sign-in ends here, before any polling.
    if (!httpsAddress(start.verificationURI)) {
        throw AuthError::network(QStringLiteral("GitHub's sign-in page is not an https address."));
    }
    return start;
}

QString GitHubAuthService::pollForToken(const QString& deviceCode, std::int64_t interval,
                                        std::int64_t expiresIn, std::stop_token stop) const {
    if (expiresIn < 0) {
        throw AuthError::githubTimedOut();
    }
    const HTTPRequest request = github::makeWebFormRequest(
        QStringLiteral("/login/oauth/access_token"),
        QStringLiteral("client_id=") + clientID_ + QStringLiteral("&device_code=") + deviceCode +
            QStringLiteral("&grant_type=urn:ietf:params:oauth:grant-type:device_code"));

    // Whole seconds of waiting counted so far (1 for an attempt without a wait); the time the
    // requests take is not counted.
    std::int64_t elapsed = 0;
    std::int64_t wait = interval < 0 ? 0 : interval;
    for (;;) {
        if (wait >= 1) {
            sleep_(secondsToSleep(wait), stop);
            elapsed = saturatingAdd(elapsed, wait);
        } else {
            elapsed = saturatingAdd(elapsed, 1);
        }

        const HTTPAnswer answer = http_->send(request, stop);
        github::requireHTTPStatus(answer); // the status itself is not examined
        const auto reader = JSONObjectReader::parse(answer.body);
        const auto accessToken = reader.optionalString(QStringLiteral("access_token"));
        const auto error = reader.optionalString(QStringLiteral("error"));
        const auto newInterval = reader.optionalInt64(QStringLiteral("interval"));
        if (accessToken) {
            return *accessToken;
        }
        if (!error) {
            throw AuthError::githubTimedOut();
        }
        if (*error == QLatin1String("slow_down")) {
            wait = newInterval ? *newInterval : saturatingAdd(wait, 5);
        } else if (*error == QLatin1String("access_denied")) {
            throw AuthError::githubDenied();
        } else if (*error == QLatin1String("expired_token")) {
            throw AuthError::githubTimedOut();
        } else if (*error != QLatin1String("authorization_pending")) {
            throw AuthError::network(QStringLiteral("github: ") + *error);
        }
        if (elapsed > expiresIn) {
            throw AuthError::githubTimedOut();
        }
    }
}

GitHubUser GitHubAuthService::fetchUser(const QString& token, std::stop_token stop) const {
    const HTTPAnswer answer = http_->send(makeAPIRequest(QStringLiteral("/user"), token), stop);
    if (github::requireHTTPStatus(answer) != 200) {
        throw AuthError::invalidCredentials();
    }
    const auto reader = JSONObjectReader::parse(answer.body);
    GitHubUser user{reader.requiredString(QStringLiteral("login")), std::nullopt};
    // Only the commit author's address needs the id: an odd one does not stop the sign-in.
    try {
        user.id = reader.optionalInt64(QStringLiteral("id"));
    } catch (const JSONDecodingError&) {
    }
    if (user.id && *user.id <= 0) {
        user.id.reset();
    }
    return user;
}

QString GitHubAuthService::fetchLogin(const QString& token, std::stop_token stop) const {
    return fetchUser(token, std::move(stop)).login;
}

} // namespace qf
