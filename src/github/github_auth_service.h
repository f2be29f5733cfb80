#pragma once

#include "http/http_client.h"
#include "model/sleep.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// A started device authorization: what the user types where, and how to poll for the token.
struct GitHubDeviceStart {
    QString deviceCode;
    QString userCode;
    QString verificationURI;    // always an https address
    std::int64_t interval = 0;  // seconds
    std::int64_t expiresIn = 0; // seconds

    friend bool operator==(const GitHubDeviceStart&, const GitHubDeviceStart&) = default;
};

// The signed-in user as GitHub's user lookup gives it.
struct GitHubUser {
    QString login;
    std::optional<std::int64_t> id; // GitHub's numeric user id; none when the answer lacks it

    friend bool operator==(const GitHubUser&, const GitHubUser&) = default;
};

// GitHub sign-in through the OAuth device flow, and the lookup of the signed-in user. Keeps
// nothing between calls; the caller stores the token.
class GitHubAuthService {
public:
    // An empty `clientID` leaves sign-in unconfigured.
    GitHubAuthService(QString clientID, std::shared_ptr<const HTTPClient> http,
                      SleepFunction sleep = defaultSleep, QString scope = defaultScope());

    // The compiled-in client id and scope over `http`.
    static GitHubAuthService configured(std::shared_ptr<const HTTPClient> http);
    static QString defaultScope();

    // Fails with AuthError (network) when the answer names a verification page that is not an
    // https address.
    GitHubDeviceStart startDeviceFlow(std::stop_token stop = {}) const;
    // Polls until the user approves or denies the code or it expires; returns the token.
    QString pollForToken(const QString& deviceCode, std::int64_t interval, std::int64_t expiresIn,
                         std::stop_token stop = {}) const;
    GitHubUser fetchUser(const QString& token, std::stop_token stop = {}) const;
    QString fetchLogin(const QString& token, std::stop_token stop = {}) const;

    const QString& clientID() const { return clientID_; }
    const QString& scope() const { return scope_; }

private:
    QString clientID_;
    std::shared_ptr<const HTTPClient> http_;
    SleepFunction sleep_;
    QString scope_;
};

} // namespace qf
