#pragma once

#include "awsapi/service_client.h"

#include <QString>

#include <optional>
#include <vector>

namespace qf::awsapi {

struct RegisterClientRequest {
    QString clientName{};
    QString clientType{};          // "public"
    std::vector<QString> scopes{}; // empty: not sent
};

struct RegisterClientResult {
    std::optional<QString> clientId{};
    std::optional<QString> clientSecret{};
    std::optional<qint64> clientIdIssuedAt{};      // epoch seconds
    std::optional<qint64> clientSecretExpiresAt{}; // epoch seconds
};

struct StartDeviceAuthorizationRequest {
    QString clientId{};
    QString clientSecret{};
    QString startUrl{};
};

struct StartDeviceAuthorizationResult {
    std::optional<QString> deviceCode{};
    std::optional<QString> userCode{};
    std::optional<QString> verificationUri{};
    std::optional<QString> verificationUriComplete{};
    std::optional<qint64> expiresIn{}; // seconds
    std::optional<qint64> interval{};  // seconds
};

struct CreateTokenRequest {
    QString clientId{};
    QString clientSecret{};
    QString grantType{}; // "urn:ietf:params:oauth:grant-type:device_code" or "refresh_token"
    std::optional<QString> deviceCode{};
    std::optional<QString> refreshToken{};
};

struct CreateTokenResult {
    std::optional<QString> accessToken{};
    std::optional<QString> tokenType{};
    std::optional<qint64> expiresIn{}; // seconds
    std::optional<QString> refreshToken{};
};

// IAM Identity Center OIDC (REST-JSON, oidc.REGION.amazonaws.com, unsigned). While the user
// has not yet approved, createToken fails with AWSServiceError code
// AuthorizationPendingException (or SlowDownException when polled too fast).
class SSOOIDCClient {
public:
    explicit SSOOIDCClient(const QString& region, ClientOptions options);

    RegisterClientResult registerClient(const RegisterClientRequest& request,
                                        std::stop_token stop = {}) const;
    StartDeviceAuthorizationResult
    startDeviceAuthorization(const StartDeviceAuthorizationRequest& request,
                             std::stop_token stop = {}) const;
    CreateTokenResult createToken(const CreateTokenRequest& request,
                                  std::stop_token stop = {}) const;

private:
    ServiceClient client_;
};

} // namespace qf::awsapi
