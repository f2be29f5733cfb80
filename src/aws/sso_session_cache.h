#pragma once

#include "aws/sso_device_flow.h"
#include "secrets/secret_store.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>

namespace qf {

// An IAM Identity Center access token kept after a sign-in.
struct SSOKeptToken {
    QString startURL;
    QString region;
    QString accessToken;
    QDateTime expiresAt; // UTC

    // The value kept in the secret store, and back; nothing for a value that does not read.
    QString toJSON() const;
    static std::optional<SSOKeptToken> fromJSON(const QString& text);
};

// What IAM Identity Center sign-ins leave for later resolves, so that a run, a relaunch or an
// availability check does not open a new page each time. The access token of the last sign-in
// (one start URL and region) lives in memory and in the secret store under "aws-sso-token";
// role credentials live in memory only, per start URL, region, account and role. Either is
// used only while it has more than kExpiryMargin left. Thread-safe; the store is called under
// the lock, so the calls made through one cache never overlap.
class SSOSessionCache {
public:
    static inline const QString kTokenKey = QStringLiteral("aws-sso-token");
    static constexpr std::chrono::minutes kExpiryMargin{5};

    using Clock = std::function<QDateTime()>;
    // start URL, region, account id, role name
    using RoleKey = std::tuple<QString, QString, QString, QString>;

    // `clock` gives "now" (empty: the system clock). The store may fail: a failed read counts
    // as no token, a failed write or removal is dropped.
    SSOSessionCache(std::shared_ptr<const SecretStore> store, Clock clock);

    std::optional<SSORoleCredentials> roleCredentials(const RoleKey& role) const;
    // Credentials without an expiration are not kept.
    void keepRoleCredentials(const RoleKey& role, const SSORoleCredentials& credentials);

    struct Token {
        QString accessToken;
        bool kept = false; // from an earlier sign-in, so AWS may have ended it since
    };
    // A usable kept token for the start URL and region; otherwise the outcome of the sign-in
    // already running for them in this process; otherwise `signIn` runs here and its token is
    // kept. When the caller of a running sign-in stops it, one of its waiters starts another.
    // A stop request ends a wait with CancellationError.
    Token token(const QString& startURL, const QString& region,
                const std::function<SSOAccessToken()>& signIn, std::stop_token stop);

    // AWS refused `accessToken`: it is no longer kept, nor the role credentials of that start
    // URL and region.
    void forget(const QString& startURL, const QString& region, const QString& accessToken);

private:
    struct SignIn {
        bool ended = false;
        std::optional<QString> accessToken;
        std::exception_ptr error;
        bool stopped = false; // its caller asked it to stop
    };

    QDateTime now() const;
    bool lastsLongEnough(const QDateTime& expiry) const;
    std::optional<SSOKeptToken> storedToken() const;
    std::optional<QString> usableToken(const QString& startURL, const QString& region);
    void keepToken(const SSOKeptToken& token);

    std::shared_ptr<const SecretStore> store_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any signInEnded_;
    std::optional<SSOKeptToken> token_;
    std::map<RoleKey, SSORoleCredentials> roles_;
    std::map<std::pair<QString, QString>, std::shared_ptr<SignIn>> signIns_;
};

} // namespace qf
