#include "awsapi/json_protocol.h"

#include "awsapi/aws_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <cmath>

namespace qf::awsapi {

namespace {

// Integers travel as JSON numbers (doubles): beyond 2^53 they are no longer exact.
constexpr double kLargestExactInteger = 9007199254740992.0;

std::optional<QDateTime> fromEpochMilliseconds(double milliseconds) {
    // Years 1 to 9999: a wider value is no usable time.
    constexpr double kLimit = 253402300799999.0;
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > kLimit) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(std::llround(milliseconds), Qt::UTC);
}

} // namespace

JsonFields JsonFields::parse(const ServiceClient& client, const QString& operation,
                             const QByteArray& body) {
    if (body.trimmed().isEmpty()) {
        return JsonFields(QJsonObject(), &client, operation);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        client.failDecoding(
            operation, QStringLiteral("the JSON is not well-formed (offset %1)").arg(error.offset));
    }
    if (!document.isObject()) {
        client.failDecoding(operation, QStringLiteral("the JSON is not an object"));
    }
    return JsonFields(document.object(), &client, operation);
}

void JsonFields::fail(const char* name, const char* type) const {
    client_->failDecoding(
        operation_, QStringLiteral("%1 is not %2").arg(QLatin1String(name), QLatin1String(type)));
}

std::optional<QJsonValue> JsonFields::member(const char* name) const {
    const QJsonValue value = object_.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> JsonFields::number(const char* name) const {
    auto value = member(name);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isDouble()) {
        fail(name, "a number");
    }
    return value->toDouble();
}

std::optional<QString> JsonFields::text(const char* name) const {
    auto value = member(name);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isString()) {
        fail(name, "a string");
    }
    return value->toString();
}

std::optional<qint64> JsonFields::integer(const char* name) const {
    auto value = number(name);
    if (!value) {
        return std::nullopt;
    }
    if (!std::isfinite(*value) || std::trunc(*value) != *value ||
        std::fabs(*value) > kLargestExactInteger) {
        fail(name, "an integer");
    }
    return static_cast<qint64>(*value);
}

std::optional<QDateTime> JsonFields::epochSeconds(const char* name) const {
    auto value = number(name);
    if (!value) {
        return std::nullopt;
    }
    auto time = fromEpochMilliseconds(*value * 1000.0);
    if (!time) {
        fail(name, "a timestamp");
    }
    return time;
}

std::optional<QDateTime> JsonFields::epochMilliseconds(const char* name) const {
    auto value = number(name);
    if (!value) {
        return std::nullopt;
    }
    auto time = fromEpochMilliseconds(*value);
    if (!time) {
        fail(name, "a timestamp");
    }
    return time;
}

std::optional<JsonFields> JsonFields::structure(const char* name) const {
    auto value = member(name);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isObject()) {
        fail(name, "an object");
    }
    return JsonFields(value->toObject(), client_, operation_);
}

std::vector<JsonFields> JsonFields::structures(const char* name) const {
    std::vector<JsonFields> list;
    auto value = member(name);
    if (!value) {
        return list;
    }
    if (!value->isArray()) {
        fail(name, "a list");
    }
    for (const QJsonValue& element : value->toArray()) {
        if (!element.isObject()) {
            fail(name, "a list of objects");
        }
        list.emplace_back(element.toObject(), client_, operation_);
    }
    return list;
}

std::vector<QString> JsonFields::texts(const char* name) const {
    std::vector<QString> list;
    auto value = member(name);
    if (!value) {
        return list;
    }
    if (!value->isArray()) {
        fail(name, "a list");
    }
    for (const QJsonValue& element : value->toArray()) {
        if (!element.isString()) {
            fail(name, "a list of strings");
        }
        list.push_back(element.toString());
    }
    return list;
}

HTTPRequest makeJson11Request(const ServiceClient& client, const QString& targetPrefix,
                              const QString& operation, const QJsonObject& members) {
    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = client.url(QStringLiteral("/"));
    request.setHeader("Content-Type", "application/x-amz-json-1.1");
    request.setHeader("X-Amz-Target", (targetPrefix + QLatin1Char('.') + operation).toUtf8());
    request.body = QJsonDocument(members).toJson(QJsonDocument::Compact);
    return request;
}

JsonFields callJson11(const ServiceClient& client, const QString& targetPrefix,
                      const QString& operation, const QJsonObject& members, std::stop_token stop,
                      CallKind kind) {
    const HTTPAnswer answer =
        client.send(operation, makeJson11Request(client, targetPrefix, operation, members),
                    std::move(stop), kind);
    return JsonFields::parse(client, operation, answer.body);
}

HTTPRequest makeRestJsonRequest(const ServiceClient& client, const RestJsonCall& call) {
    QString pathAndQuery = call.path;
    for (std::size_t i = 0; i < call.query.size(); ++i) {
        pathAndQuery += QLatin1Char(i == 0 ? '?' : '&');
        pathAndQuery += QString::fromLatin1(QUrl::toPercentEncoding(call.query[i].first));
        pathAndQuery += QLatin1Char('=');
        pathAndQuery += QString::fromLatin1(QUrl::toPercentEncoding(call.query[i].second));
    }
    HTTPRequest request;
    request.method = call.method;
    request.url = client.url(pathAndQuery);
    if (call.body) {
        request.setHeader("Content-Type", "application/json");
    }
    for (const auto& [name, value] : call.headers) {
        // A header value comes from outside (a cached access token): a line break in it would
        // smuggle further headers into the request.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            throw AWSConfigurationError(QStringLiteral("The %1 header value of %2 is not valid.")
                                            .arg(QString::fromLatin1(name), call.path));
        }
        request.setHeader(name, value);
    }
    if (call.body) {
        request.body = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
    }
    return request;
}

JsonFields callRestJson(const ServiceClient& client, const QString& operation,
                        const RestJsonCall& call, std::stop_token stop) {
    const HTTPAnswer answer =
        client.send(operation, makeRestJsonRequest(client, call), std::move(stop));
    return JsonFields::parse(client, operation, answer.body);
}

} // namespace qf::awsapi
