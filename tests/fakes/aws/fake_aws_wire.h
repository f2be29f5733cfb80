#pragma once

// Wire-format pieces of the fake AWS: form decoding, a small XML tree for query-protocol
// answers, AWS's time formats and the random identifiers AWS hands out.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace qf::fakes::wire {

// "a=1&b&c=" as raw (still encoded) key/value pairs, in order; empty parts skipped.
std::vector<std::pair<QByteArray, QByteArray>> splitPairs(const QByteArray& text);

// application/x-www-form-urlencoded: "+" is a space, %XX a byte; later duplicates win.
std::map<QString, QString> parseForm(const QByteArray& body);
// A query string's parameters (no "+" rule), in order, duplicates kept.
std::vector<std::pair<QString, QString>> parseQuery(const QByteArray& query);

// Query-protocol lists: Name.member.1, Name.member.2, ... in order (empty when absent).
QStringList formList(const std::map<QString, QString>& form, const QString& name);

// RFC 3986 percent-encoding of everything but the unreserved characters, as IAM returns
// policy documents.
QString percentEncode(const QString& text);

QString iso8601(const QDateTime& time);     // 2024-05-01T12:00:00Z
double epochSeconds(const QDateTime& time); // with milliseconds as the fraction
qint64 epochMillis(const QDateTime& time);
QByteArray httpDate(const QDateTime& time); // Wed, 01 May 2024 12:00:00 GMT

// Random identifiers in AWS's shapes.
QString randomDigits(int count);
QString randomUpperAlnum(int count); // A-Z, 0-9
QString randomLowerAlnum(int count); // a-z, 0-9
QString randomBase64(int bytes);     // standard alphabet, with + and /
QString randomBase64Url(int bytes);  // no padding
QString requestId();                 // UUID

// A small XML tree that serializes with proper escaping.
struct XmlNode {
    QString name;
    QString text;
    std::vector<XmlNode> children;

    XmlNode(QString name, QString text = {})
        : name(std::move(name))
        , text(std::move(text)) {}
    XmlNode(QString name, std::vector<XmlNode> children)
        : name(std::move(name))
        , children(std::move(children)) {}

    XmlNode& add(XmlNode child) {
        children.push_back(std::move(child));
        return children.back();
    }
};

// <Root xmlns="namespace">children</Root>, UTF-8.
QByteArray serialize(const XmlNode& root, const QString& xmlNamespace);

} // namespace qf::fakes::wire
