#pragma once

#include "awsapi/service_client.h"
#include "awsapi/xml_document.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qf::awsapi {

// The form fields of a query-protocol request, in the order added: Action and Version first,
// then the operation's members.
class QueryParameters {
public:
    QueryParameters(const QString& action, const QString& version);

    void add(const QString& name, const QString& value);
    void add(const QString& name, const std::optional<QString>& value);
    void add(const QString& name, const std::optional<int>& value);
    // Name.member.1=a&Name.member.2=b; nothing for an empty list.
    void addList(const QString& name, const std::vector<QString>& values);

    const std::vector<std::pair<QString, QString>>& fields() const { return fields_; }
    // application/x-www-form-urlencoded: UTF-8, every byte but A-Z a-z 0-9 - . _ ~ as %XX.
    QByteArray encoded() const;

private:
    std::vector<std::pair<QString, QString>> fields_;
};

// POST / with the form body and its Content-Type, to the client's endpoint.
HTTPRequest makeQueryRequest(const ServiceClient& client, const QueryParameters& parameters);

// Typed reading of the members of one element of a query answer. A missing element is an
// absent member; a present one that does not read as its type is a decoding error.
class XmlFields {
public:
    XmlFields(XmlElement element, const ServiceClient* client, QString operation)
        : element_(element)
        , client_(client)
        , operation_(std::move(operation)) {}

    std::optional<QString> text(const char* name) const;
    std::optional<qint64> integer(const char* name) const;
    std::optional<bool> boolean(const char* name) const;
    std::optional<QDateTime> timestamp(const char* name) const; // ISO 8601
    std::optional<XmlFields> structure(const char* name) const;
    // A list <Name><member>...</member>...</Name>; absent gives an empty list.
    std::vector<XmlFields> structures(const char* name) const;
    std::vector<QString> texts(const char* name) const;

private:
    [[noreturn]] void fail(const char* name, const char* type) const;
    XmlElement element_;
    const ServiceClient* client_;
    QString operation_;
};

// The answer document <OperationResponse>; its <OperationResult> when the operation has one.
class QueryAnswer {
public:
    QueryAnswer(const ServiceClient& client, const QString& operation, const HTTPAnswer& answer);
    // Its fields point into this answer, so it must outlive them.
    XmlFields result() const&;
    XmlFields result() const&& = delete;

private:
    const ServiceClient* client_;
    QString operation_;
    std::unique_ptr<XmlDocument> document_;
};

// Sends a query request and checks that the answer is the operation's response document.
QueryAnswer callQuery(const ServiceClient& client, const QueryParameters& parameters,
                      std::stop_token stop, CallKind kind = CallKind::repeatable);

} // namespace qf::awsapi
