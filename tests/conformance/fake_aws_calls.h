#pragma once

// Builds requests to the fake AWS in the services' wire formats, signed with SigV4, and reads
// its answers: for tests that talk to FakeAWS directly, without sockets or the client layer.

#include "fakes/aws/fake_aws.h"
#include "fakes/aws/sigv4_verifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <map>
#include <optional>

namespace qf::fakes::probe {

inline QByteArray formEncode(const std::map<QString, QString>& fields) {
    QByteArrayList parts;
    for (const auto& [key, value] : fields) {
        parts.append(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
    }
    return parts.join('&');
}

struct Signing {
    QString region = QStringLiteral("us-east-1");
    QString service;
    QDateTime when = QDateTime::currentDateTimeUtc();
};

// Signs every header the request carries (Host included), as AWS's own tools do.
inline FakeHTTPRequest sign(FakeHTTPRequest request, const FakeKeys& keys, const Signing& signing) {
    const QString amzDate = signing.when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    request.headers.emplace_back("X-Amz-Date", amzDate.toLatin1());
    if (keys.sessionToken) {
        request.headers.emplace_back("X-Amz-Security-Token", keys.sessionToken->toUtf8());
    }
    QStringList names;
    for (const auto& header : request.headers) {
        names.append(QString::fromLatin1(header.first).toLower());
    }
    names.sort();
    names.removeDuplicates();
    sigv4::Authorization authorization{keys.accessKeyId, amzDate.left(8), signing.region,
                                       signing.service,  names,           {}};
    authorization.signature =
        sigv4::expectedSignature(request, authorization, amzDate, keys.secretAccessKey);
    request.headers.emplace_back(
        "Authorization",
        QStringLiteral("AWS4-HMAC-SHA256 Credential=%1/%2/%3/%4/aws4_request, SignedHeaders=%5, "
                       "Signature=%6")
            .arg(keys.accessKeyId, authorization.date, signing.region, signing.service,
                 names.join(QLatin1Char(';')), authorization.signature)
            .toLatin1());
    return request;
}

inline FakeHTTPRequest queryRequest(const QString& host, const QString& action,
                                    const QString& version, std::map<QString, QString> params) {
    params[QStringLiteral("Action")] = action;
    params[QStringLiteral("Version")] = version;
    FakeHTTPRequest request;
    request.headers = {{"Host", host.toLatin1()},
                       {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.body = formEncode(params);
    return request;
}

inline FakeHTTPRequest
stsRequest(const QString& action, std::map<QString, QString> params = {},
           const QString& host = QStringLiteral("sts.us-east-1.amazonaws.com")) {
    return queryRequest(host, action, QStringLiteral("2011-06-15"), std::move(params));
}

inline FakeHTTPRequest iamRequest(const QString& action, std::map<QString, QString> params = {}) {
    return queryRequest(QStringLiteral("iam.amazonaws.com"), action, QStringLiteral("2010-05-08"),
                        std::move(params));
}

inline FakeHTTPRequest organizationsRequest(const QString& operation,
                                            const QJsonObject& body = {}) {
    FakeHTTPRequest request;
    request.headers = {{"Host", "organizations.us-east-1.amazonaws.com"},
                       {"Content-Type", "application/x-amz-json-1.1"},
                       {"X-Amz-Target", "AWSOrganizationsV20161128." + operation.toLatin1()}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

inline FakeHTTPRequest oidcRequest(const QString& path, const QJsonObject& body,
                                   const QString& region = QStringLiteral("us-east-1")) {
    FakeHTTPRequest request;
    request.target = path.toLatin1();
    request.headers = {{"Host", ("oidc." + region + ".amazonaws.com").toLatin1()},
                       {"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

inline FakeHTTPRequest portalRequest(const QString& accessToken, const QString& accountId,
                                     const QString& roleName,
                                     const QString& region = QStringLiteral("us-east-1")) {
    FakeHTTPRequest request;
    request.method = "GET";
    request.target = "/federation/credentials?role_name=" + QUrl::toPercentEncoding(roleName) +
                     "&account_id=" + QUrl::toPercentEncoding(accountId);
    request.headers = {{"Host", ("portal.sso." + region + ".amazonaws.com").toLatin1()},
                       {"x-amz-sso_bearer_token", accessToken.toUtf8()}};
    return request;
}

// The signing name and region each host expects.
inline Signing signingFor(const FakeHTTPRequest& request) {
    const auto host = QString::fromLatin1(request.header("host").value_or(QByteArray()));
    if (host.startsWith(QLatin1String("iam."))) {
        return {QStringLiteral("us-east-1"), QStringLiteral("iam")};
    }
    if (host.startsWith(QLatin1String("organizations."))) {
        return {QStringLiteral("us-east-1"), QStringLiteral("organizations")};
    }
    const auto region = host.section(QLatin1Char('.'), 1, 1);
    return {region == QLatin1String("amazonaws") ? QStringLiteral("us-east-1") : region,
            QStringLiteral("sts")};
}

inline FakeHTTPResponse call(FakeAWS& aws, const FakeHTTPRequest& request, const FakeKeys& keys) {
    return aws.handle(sign(request, keys, signingFor(request)));
}

// The first element of this name in a query-protocol answer.
inline QString xmlText(const FakeHTTPResponse& response, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("<%1>([^<]*)</%1>").arg(name));
    return pattern.match(QString::fromUtf8(response.body)).captured(1);
}

inline QJsonObject jsonOf(const FakeHTTPResponse& response) {
    return QJsonDocument::fromJson(response.body).object();
}

// The error code an AWS SDK reads from the answer, whatever the protocol.
inline QString errorCode(const FakeHTTPResponse& response) {
    if (const auto code = xmlText(response, QStringLiteral("Code")); !code.isEmpty()) {
        return code;
    }
    if (const auto type = response.header("x-amzn-ErrorType")) {
        return QString::fromLatin1(*type).section(QLatin1Char(':'), 0, 0);
    }
    return jsonOf(response).value(QLatin1String("__type")).toString().section(QLatin1Char('#'), -1);
}

inline QString errorMessage(const FakeHTTPResponse& response) {
    if (const auto message = xmlText(response, QStringLiteral("Message")); !message.isEmpty()) {
        return message;
    }
    const auto json = jsonOf(response);
    for (const char* key : {"Message", "message", "error_description"}) {
        if (json.contains(QLatin1String(key))) {
            return json.value(QLatin1String(key)).toString();
        }
    }
    return {};
}

} // namespace qf::fakes::probe
