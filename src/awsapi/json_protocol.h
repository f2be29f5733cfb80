#pragma once

#include "awsapi/service_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace qf::awsapi {

// Typed reading of the members of a JSON object in an answer. A missing or null member is
// absent; one of the wrong JSON type is a decoding error.
class JsonFields {
public:
    JsonFields(QJsonObject object, const ServiceClient* client, QString operation)
        : object_(std::move(object))
        , client_(client)
        , operation_(std::move(operation)) {}

    // The answer body as an object; an empty body reads as {}.
    static JsonFields parse(const ServiceClient& client, const QString& operation,
                            const QByteArray& body);

    std::optional<QString> text(const char* name) const;
    std::optional<qint64> integer(const char* name) const;
    // Epoch seconds, possibly fractional (1.631121728678E9).
    std::optional<QDateTime> epochSeconds(const char* name) const;
    std::optional<QDateTime> epochMilliseconds(const char* name) const;
    std::optional<JsonFields> structure(const char* name) const;
    std::vector<JsonFields> structures(const char* name) const; // absent: empty
    std::vector<QString> texts(const char* name) const;         // absent: empty

private:
    std::optional<QJsonValue> member(const char* name) const;
    std::optional<double> number(const char* name) const;
    [[noreturn]] void fail(const char* name, const char* type) const;
    QJsonObject object_;
    const ServiceClient* client_;
    QString operation_;
};

// JSON 1.1: POST / with X-Amz-Target "<targetPrefix>.<operation>" and the members as a JSON
// object; the answer's JSON object.
HTTPRequest makeJson11Request(const ServiceClient& client, const QString& targetPrefix,
                              const QString& operation, const QJsonObject& members);
JsonFields callJson11(const ServiceClient& client, const QString& targetPrefix,
                      const QString& operation, const QJsonObject& members, std::stop_token stop,
                      CallKind kind = CallKind::repeatable);

// REST-JSON: the operation's method and path; query members as percent-encoded parameters in
// the order given, header members as headers, the rest as a JSON body (none when absent).
struct RestJsonCall {
    QString method;
    QString path;
    std::vector<std::pair<QString, QString>> query;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QJsonObject> body;
};
HTTPRequest makeRestJsonRequest(const ServiceClient& client, const RestJsonCall& call);
JsonFields callRestJson(const ServiceClient& client, const QString& operation,
                        const RestJsonCall& call, std::stop_token stop);

} // namespace qf::awsapi
