#include "awsapi/sso_oidc_client.h"

#include "awsapi/json_protocol.h"

#include <QJsonArray>

namespace qf::awsapi {

namespace {

RestJsonCall post(const char* path, QJsonObject body) {
    return RestJsonCall{QStringLiteral("POST"), QLatin1String(path), {}, {}, std::move(body)};
}

} // namespace

SSOOIDCClient::SSOOIDCClient(const QString& region, ClientOptions options)
    : client_(AWSService::ssoOIDC, region, nullptr, std::move(options)) {}

RegisterClientResult SSOOIDCClient::registerClient(const RegisterClientRequest& request,
                                                   std::stop_token stop) const {
    QJsonObject body{{QStringLiteral("clientName"), request.clientName},
                     {QStringLiteral("clientType"), request.clientType}};
    if (!request.scopes.empty()) {
        QJsonArray scopes;
        for (const QString& scope : request.scopes) {
            scopes.append(scope);
        }
        body.insert(QStringLiteral("scopes"), scopes);
    }
    const JsonFields answer = callRestJson(client_, QStringLiteral("RegisterClient"),
                                           post("/client/register", body), stop);
    return {answer.text("clientId"), answer.text("clientSecret"),
            answer.integer("clientIdIssuedAt"), answer.integer("clientSecretExpiresAt")};
}

StartDeviceAuthorizationResult
SSOOIDCClient::startDeviceAuthorization(const StartDeviceAuthorizationRequest& request,
                                        std::stop_token stop) const {
    const QJsonObject body{{QStringLiteral("clientId"), request.clientId},
                           {QStringLiteral("clientSecret"), request.clientSecret},
                           {QStringLiteral("startUrl"), request.startUrl}};
    const JsonFields answer = callRestJson(client_, QStringLiteral("StartDeviceAuthorization"),
                                           post("/device_authorization", body), stop);
    return {answer.text("deviceCode"),      answer.text("userCode"),
            answer.text("verificationUri"), answer.text("verificationUriComplete"),
            answer.integer("expiresIn"),    answer.integer("interval")};
}

CreateTokenResult SSOOIDCClient::createToken(const CreateTokenRequest& request,
                                             std::stop_token stop) const {
    QJsonObject body{{QStringLiteral("clientId"), request.clientId},
                     {QStringLiteral("clientSecret"), request.clientSecret},
                     {QStringLiteral("grantType"), request.grantType}};
    if (request.deviceCode) {
        body.insert(QStringLiteral("deviceCode"), *request.deviceCode);
    }
    if (request.refreshToken) {
        body.insert(QStringLiteral("refreshToken"), *request.refreshToken);
    }
    const QString operation = QStringLiteral("CreateToken");
    const JsonFields answer = callRestJson(client_, operation, post("/token", body), stop);
    CreateTokenResult result{answer.text("accessToken"), answer.text("tokenType"),
                             answer.integer("expiresIn"), answer.text("refreshToken")};
    // The token travels as a header value: a line break or NUL in it would be refused there.
    if (const auto& token = result.accessToken;
        token && (token->contains(u'\r') || token->contains(u'\n') || token->contains(QChar(0)))) {
        client_.failDecoding(operation, QStringLiteral("accessToken is not a usable token"));
    }
    return result;
}

} // namespace qf::awsapi
