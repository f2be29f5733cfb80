#include "github/json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace qf {

namespace {

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

[[noreturn]] void throwMissing(const QString& key) {
    throw JSONDecodingError(QStringLiteral("the value “") + key + QStringLiteral("” is missing."));
}

[[noreturn]] void throwMismatch(const QString& key, const QString& expected,
                                const QJsonValue& found) {
    throw JSONDecodingError(QStringLiteral("the value “") + key + QStringLiteral("” should be ") +
                            expected + QStringLiteral(" but is ") + typeName(found) +
                            QStringLiteral("."));
}

QJsonDocument parseDocument(const QByteArray& body) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JSONDecodingError(QStringLiteral("it isn't valid JSON (") + error.errorString() +
                                QStringLiteral(" at offset ") + QString::number(error.offset) +
                                QStringLiteral(")."));
    }
    return document;
}

QString documentKind(const QJsonDocument& document) {
    if (document.isArray()) {
        return QStringLiteral("an array");
    }
    if (document.isObject()) {
        return QStringLiteral("an object");
    }
    return QStringLiteral("a single value");
}

// An integral JSON number that fits in 64 bits; anything else is not an integer.
std::optional<qint64> toInt64(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        return variant.toLongLong();
    }
    const double number = value.toDouble();
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(number) && std::trunc(number) == number && number >= -limit &&
        number < limit) {
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

} // namespace

JSONDecodingError::JSONDecodingError(const QString& detail)
    : MessageError(QStringLiteral("The answer couldn't be read: ") + detail) {}

JSONObjectReader JSONObjectReader::parse(const QByteArray& body) {
    const QJsonDocument document = parseDocument(body);
    if (!document.isObject()) {
        throw JSONDecodingError(QStringLiteral("expected an object but found ") +
                                documentKind(document) + QStringLiteral("."));
    }
    return JSONObjectReader(document.object());
}

QString JSONObjectReader::requiredString(const QString& key) const {
    if (auto value = optionalString(key)) {
        return *value;
    }
    throwMissing(key);
}

qint64 JSONObjectReader::requiredInt64(const QString& key) const {
    if (auto value = optionalInt64(key)) {
        return *value;
    }
    throwMissing(key);
}

std::optional<QString> JSONObjectReader::optionalString(const QString& key) const {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throwMismatch(key, QStringLiteral("a string"), value);
    }
    return value.toString();
}

std::optional<qint64> JSONObjectReader::optionalInt64(const QString& key) const {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isDouble()) {
        throwMismatch(key, QStringLiteral("an integer"), value);
    }
    if (auto number = toInt64(value)) {
        return number;
    }
    throw JSONDecodingError(QStringLiteral("the value “") + key +
                            QStringLiteral("” is not a 64-bit integer."));
}

QJsonArray parseJSONArrayOfObjects(const QByteArray& body) {
    const QJsonDocument document = parseDocument(body);
    if (!document.isArray()) {
        throw JSONDecodingError(QStringLiteral("expected an array but found ") +
                                documentKind(document) + QStringLiteral("."));
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject()) {
            throw JSONDecodingError(QStringLiteral("element ") + QString::number(i) +
                                    QStringLiteral(" should be an object but is ") +
                                    typeName(array.at(i)) + QStringLiteral("."));
        }
    }
    return array;
}

} // namespace qf
