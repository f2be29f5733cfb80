/*
 * Builds query-protocol requests and reads their XML answers. QueryParameters collects form fields
 * in order, makeQueryRequest turns them into a POST body, and callQuery sends it through the
 * client and wraps the reply in a QueryAnswer, which checks the document's root element. result()
 * then gives XmlFields that read typed members and report unreadable ones through the client's
 * failDecoding.
 */
#include "awsapi/query_protocol.h"

#include <QUrl>

namespace qf::awsapi {

// Action and Version are added first, so fields().front() is always Action, and callQuery takes
// the operation name from it.
QueryParameters::QueryParameters(const QString& action, const QString& version) {
    add(QStringLiteral("Action"), action);
    add(QStringLiteral("Version"), version);
}

void QueryParameters::add(const QString& name, const QString& value) {
    fields_.emplace_back(name, value);
}

// An absent value adds no field, so the member is left out of the body entirely rather than sent
// empty.
void QueryParameters::add(const QString& name, const std::optional<QString>& value) {
    if (value) {
        add(name, *value);
    }
}

void QueryParameters::add(const QString& name, const std::optional<int>& value) {
    if (value) {
        add(name, QString::number(*value));
    }
}

// Numbering starts at 1: {"a","b"} under "Ids" gives Ids.member.1=a and Ids.member.2=b.
void QueryParameters::addList(const QString& name, const std::vector<QString>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        add(name + QStringLiteral(".member.") + QString::number(i + 1), values[i]);
    }
}

// Fields are joined with & in the order added, and names and values are encoded separately, so an
// & or = inside a value cannot split a field; "a b&c" becomes a%20b%26c.
QByteArray QueryParameters::encoded() const {
    QByteArray body;
    for (const auto& [name, value] : fields_) {
        if (!body.isEmpty()) {
            body.append('&');
        }
        body.append(QUrl::toPercentEncoding(name));
        body.append('=');
        body.append(QUrl::toPercentEncoding(value));
    }
    return body;
}

HTTPRequest makeQueryRequest(const ServiceClient& client, const QueryParameters& parameters) {
    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = client.url(QStringLiteral("/"));
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.body = parameters.encoded();
    return request;
}

void XmlFields::fail(const char* name, const char* type) const {
    client_->failDecoding(
        operation_, QStringLiteral("%1 is not %2").arg(QLatin1String(name), QLatin1String(type)));
}

std::optional<QString> XmlFields::text(const char* name) const {
    if (auto child = element_.child(name)) {
        return child->text();
    }
    return std::nullopt;
}

std::optional<qint64> XmlFields::integer(const char* name) const {
    auto value = text(name);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    // Surrounding whitespace in the element is tolerated; text such as "12x" fails to parse and
    // goes to fail, which does not return.
    const qint64 number = value->trimmed().toLongLong(&ok);
    if (!ok) {
        fail(name, "an integer");
    }
    return number;
}

std::optional<bool> XmlFields::boolean(const char* name) const {
    auto value = text(name);
    if (!value) {
        return std::nullopt;
    }
    const QString trimmed = value->trimmed();
    if (trimmed == QLatin1String("true")) {
        return true;
    }
    if (trimmed == QLatin1String("false")) {
        return false;
    }
    // No return is needed after this call because fail is [[noreturn]].
    fail(name, "a boolean");
}

std::optional<QDateTime> XmlFields::timestamp(const char* name) const {
    auto value = text(name);
    if (!value) {
        return std::nullopt;
    }
    // Fractional seconds are accepted, and the time is converted to UTC whatever offset the text
    // carried.
    QDateTime time = QDateTime::fromString(value->trimmed(), Qt::ISODateWithMs);
    if (!time.isValid()) {
        fail(name, "a timestamp");
    }
    return time.toUTC();
}

std::optional<XmlFields> XmlFields::structure(const char* name) const {
    if (auto child = element_.child(name)) {
        return XmlFields(*child, client_, operation_);
    }
    return std::nullopt;
}

std::vector<XmlFields> XmlFields::structures(const char* name) const {
    std::vector<XmlFields> list;
    if (auto child = element_.child(name)) {
        // Each <member> child becomes one entry, so an element with no members gives the same
        // empty list as a missing one.
        for (const XmlElement& member : child->children("member")) {
            list.emplace_back(member, client_, operation_);
        }
    }
    return list;
}

std::vector<QString> XmlFields::texts(const char* name) const {
    std::vector<QString> list;
    if (auto child = element_.child(name)) {
        for (const XmlElement& member : child->children("member")) {
            list.push_back(member.text());
        }
    }
    return list;
}

QueryAnswer::QueryAnswer(const ServiceClient& client, const QString& operation,
                         const HTTPAnswer& answer)
    : client_(&client)
    , operation_(operation) {
    QString whyNot;
    document_ = XmlDocument::parse(answer.body, &whyNot);
    // failDecoding does not return (fail, declared [[noreturn]], depends on the same), so
    // document_ is non-null past this check.
    if (!document_) {
        client.failDecoding(operation, whyNot);
    }
    // localName ignores any namespace prefix; for AssumeRole the root must be AssumeRoleResponse.
    if (document_->root().localName() != operation + QStringLiteral("Response")) {
        client.failDecoding(operation,
                            QStringLiteral("the document is not a %1Response").arg(operation));
    }
}

XmlFields QueryAnswer::result() const& {
    // child takes a C string, so the name, for example AssumeRoleResult, is converted to UTF-8 and
    // kept alive in name during the lookup.
    const QByteArray name = (operation_ + QStringLiteral("Result")).toUtf8();
    auto element = document_->root().child(name.constData());
    if (!element) {
        client_->failDecoding(operation_, QStringLiteral("%1Result is missing").arg(operation_));
    }
    return XmlFields(*element, client_, operation_);
}

QueryAnswer callQuery(const ServiceClient& client, const QueryParameters& parameters,
                      std::stop_token stop, CallKind kind) {
    // This is the value of the Action field that the QueryParameters constructor always puts
    // first.
    const QString& operation = parameters.fields().front().second;
    return QueryAnswer(
        client, operation,
        client.send(operation, makeQueryRequest(client, parameters), std::move(stop), kind));
}

} // namespace qf::awsapi
