#include "aws/aws_method.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>

namespace qf {
namespace {

constexpr auto kProfile = QLatin1StringView("profile");
constexpr auto kAccessKeys = QLatin1StringView("accessKeys");
constexpr auto kSSO = QLatin1StringView("sso");

QString requireString(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull()) {
        throw AWSMethodDecodingError(
            QStringLiteral("No value associated with key \"%1\".").arg(name));
    }
    if (!value.isString()) {
        throw AWSMethodDecodingError(
            QStringLiteral("Expected to decode String for key \"%1\".").arg(name));
    }
    return value.toString();
}

} // namespace

QString AWSMethod::toJSON() const {
    QJsonObject object;
    if (const auto* p = std::get_if<Profile>(&value)) {
        object.insert(kProfile, QJsonObject{{"name", p->name}});
    } else if (std::holds_alternative<AccessKeys>(value)) {
        object.insert(kAccessKeys, QJsonObject{});
    } else {
        const SSO& s = std::get<SSO>(value);
        object.insert(kSSO, QJsonObject{{"startURL", s.startURL},
                                        {"region", s.region},
                                        {"accountId", s.accountId},
                                        {"roleName", s.roleName}});
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

AWSMethod AWSMethod::fromJSON(const QString& text) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw AWSMethodDecodingError(parseError.errorString());
    }
    if (!document.isObject()) {
        throw AWSMethodDecodingError(QStringLiteral("Expected to decode a JSON object."));
    }
    const QJsonObject top = document.object();

    // Unknown members are ignored; exactly one known member names the case.
    const std::array<QLatin1StringView, 3> cases = {kProfile, kAccessKeys, kSSO};
    QLatin1StringView found;
    int count = 0;
    for (const QLatin1StringView name : cases) {
        if (top.contains(name)) {
            found = name;
            ++count;
        }
    }
    if (count != 1) {
        throw AWSMethodDecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    }
    const QJsonValue inner = top.value(found);
    if (!inner.isObject()) {
        throw AWSMethodDecodingError(
            QStringLiteral("Expected to decode an object for key \"%1\".").arg(found));
    }
    const QJsonObject body = inner.toObject();
    if (found == kProfile) {
        return profile(requireString(body, QStringLiteral("name")));
    }
    if (found == kAccessKeys) {
        return accessKeys();
    }
    // Read in this order so the first missing field is the one reported.
    QString startURL = requireString(body, QStringLiteral("startURL"));
    QString region = requireString(body, QStringLiteral("region"));
    QString accountId = requireString(body, QStringLiteral("accountId"));
    QString roleName = requireString(body, QStringLiteral("roleName"));
    return sso(std::move(startURL), std::move(region), std::move(accountId), std::move(roleName));
}

} // namespace qf
