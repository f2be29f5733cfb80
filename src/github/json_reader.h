#pragma once

#include "model/errors.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qf {

// An answer body that does not decode into the shape an operation expects.
class JSONDecodingError : public MessageError {
public:
    explicit JSONDecodingError(const QString& detail);
};

// Reads one JSON object strictly: members it is not asked for are ignored; a required member
// that is missing, null or of the wrong type, and an optional member of the wrong type, throw
// JSONDecodingError.
class JSONObjectReader {
public:
    explicit JSONObjectReader(QJsonObject object)
        : object_(std::move(object)) {}

    // Throws JSONDecodingError unless `body` is a JSON object.
    static JSONObjectReader parse(const QByteArray& body);

    QString requiredString(const QString& key) const;
    qint64 requiredInt64(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    std::optional<qint64> optionalInt64(const QString& key) const;

private:
    QJsonObject object_;
};

// Throws JSONDecodingError unless `body` is a JSON array whose elements are all objects.
QJsonArray parseJSONArrayOfObjects(const QByteArray& body);

} // namespace qf
