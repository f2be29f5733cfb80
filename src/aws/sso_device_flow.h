#pragma once

#include "aws/aws_credential_source.h"
#include "awsapi/service_client.h"
#include "model/sleep.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// Shows the user a page to approve a sign-in on. The application passes one that opens the
// desktop's browser; core code never opens anything itself.
using OpenURLAction = std::function<void(const QUrl&)>;

// createToken's answer while the user has not approved yet.
class SSOPollSignal : public std::exception {
public:
    enum class Kind {
        pending,  // ask again after the current interval
        slowDown, // the service asks for slower polling
    };

    static SSOPollSignal pending() { return SSOPollSignal(Kind::pending); }
    static SSOPollSignal slowDown() { return SSOPollSignal(Kind::slowDown); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const SSOPollSignal& a, const SSOPollSignal& b) {
        return a.kind_ == b.kind_;
    }

private:
    explicit SSOPollSignal(Kind kind)
        : kind_(kind) {}
    Kind kind_;
};

struct SSOClientRegistration {
    QString clientId;
    QString clientSecret;
};

struct SSODeviceAuthorization {
    QString deviceCode;
    QString userCode;
    QString verificationUriComplete;
    qint64 interval = 0;  // seconds
    qint64 expiresIn = 0; // seconds
};

// The access token of an approved device authorization and its lifetime from the moment AWS
// gave it.
struct SSOAccessToken {
    QString accessToken;
    qint64 expiresIn = 0; // seconds; 0 when AWS gave none
};

struct SSORoleCredentials {
    QString accessKeyId;
    QString secretAccessKey;
    QString sessionToken;
    std::optional<QDateTime> expiration{}; // UTC; absent when AWS gave none

    friend bool operator==(const SSORoleCredentials&, const SSORoleCredentials&) = default;
};

// The four IAM Identity Center calls of a device sign-in. Every call goes to `region`.
class SSOFlowClient {
public:
    virtual ~SSOFlowClient() = default;

    virtual SSOClientRegistration registerClient(const QString& region,
                                                 std::stop_token stop) const = 0;
    virtual SSODeviceAuthorization startDeviceAuthorization(const QString& clientId,
                                                            const QString& clientSecret,
                                                            const QString& startURL,
                                                            const QString& region,
                                                            std::stop_token stop) const = 0;
    // The access token; throws SSOPollSignal while the authorization is outstanding.
    virtual SSOAccessToken createToken(const QString& clientId, const QString& clientSecret,
                                       const QString& deviceCode, const QString& region,
                                       std::stop_token stop) const = 0;
    virtual SSORoleCredentials getRoleCredentials(const QString& accessToken,
                                                  const QString& accountId, const QString& roleName,
                                                  const QString& region,
                                                  std::stop_token stop) const = 0;
};

// SSOFlowClient over the AWS API layer; each call builds its own client for the region.
// Answers without a required member fail with AuthError (ssoTimedOut for the registration and
// the device authorization, invalidCredentials for role credentials); other failures pass
// unchanged.
class SDKSSOFlowClient final : public SSOFlowClient {
public:
    explicit SDKSSOFlowClient(awsapi::ClientOptions clientOptions);

    SSOClientRegistration registerClient(const QString& region,
                                         std::stop_token stop) const override;
    SSODeviceAuthorization startDeviceAuthorization(const QString& clientId,
                                                    const QString& clientSecret,
                                                    const QString& startURL, const QString& region,
                                                    std::stop_token stop) const override;
    SSOAccessToken createToken(const QString& clientId, const QString& clientSecret,
                               const QString& deviceCode, const QString& region,
                               std::stop_token stop) const override;
    SSORoleCredentials getRoleCredentials(const QString& accessToken, const QString& accountId,
                                          const QString& roleName, const QString& region,
                                          std::stop_token stop) const override;

private:
    awsapi::ClientOptions clientOptions_;
};

// The device authorization grant as IAM Identity Center offers it: register, start, open the
// verification page, poll for the token, exchange it for one role's credentials.
class SSODeviceFlow {
public:
    static constexpr std::chrono::seconds kMinimumInterval{1};
    static constexpr std::chrono::seconds kSlowDownIncrement{5};

    explicit SSODeviceFlow(std::shared_ptr<const SSOFlowClient> client,
                           SleepFunction sleep = defaultSleep);

    // Register, start, open the page and poll: the access token. The lifetime is counted in
    // intervals slept, not by a clock. A stop request is passed to the calls and the sleep; the
    // flow itself does not test for it.
    SSOAccessToken signIn(const QString& startURL, const QString& region,
                          const OpenURLAction& openURL, std::stop_token stop = {}) const;
    // signIn, then the role's credentials for its token.
    SSORoleCredentials authorize(const QString& startURL, const QString& region,
                                 const QString& accountId, const QString& roleName,
                                 const OpenURLAction& openURL, std::stop_token stop = {}) const;

private:
    std::shared_ptr<const SSOFlowClient> client_;
    SleepFunction sleep_;
};

class SSOSessionCache;

// The credential source of an IAM Identity Center sign-in; resolve() gives the role's temporary
// credentials. It takes them from `sessions` while they last, else exchanges the kept access
// token for them, and runs the device flow (opening a page) only when no token is usable or
// AWS refuses the kept one. The device flow waits for the user: run it off the GUI thread.
class SSODeviceFlowSource final : public AWSCredentialSource {
public:
    SSODeviceFlowSource(QString startURL, QString region, QString accountId, QString roleName,
                        std::shared_ptr<const SSOFlowClient> client, OpenURLAction openURL,
                        std::shared_ptr<SSOSessionCache> sessions);

    const QString& startURL() const { return startURL_; }
    const QString& region() const { return region_; }
    const QString& accountId() const { return accountId_; }
    const QString& roleName() const { return roleName_; }

    std::shared_ptr<const awsapi::CredentialResolver> resolve(std::stop_token stop) const override;

private:
    QString startURL_;
    QString region_;
    QString accountId_;
    QString roleName_;
    std::shared_ptr<const SSOFlowClient> client_;
    OpenURLAction openURL_;
    std::shared_ptr<SSOSessionCache> sessions_;
};

} // namespace qf
