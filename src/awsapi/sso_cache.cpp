#include "awsapi/sso_cache.h"

#include "awsapi/credentials_error.h"
#include "awsapi/existing_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <system_error>
#include <utility>
#include <vector>

namespace qf::awsapi {
namespace {

// A token cache file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaximumFileSize = 1 << 20;

// "2024-05-01T10:00:00Z" as the CLI writes it; CLI versions before 2.1.14 wrote "UTC" for "Z".
QDateTime parseExpiry(QString text) {
    if (text.endsWith(QStringLiteral("UTC"))) {
        text.chop(3);
        text.append(u'Z');
    }
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (when.isValid() && when.timeSpec() == Qt::LocalTime) {
        when.setTimeZone(QTimeZone::utc()); // the cache holds UTC times
    }
    return when.isValid() ? when.toUTC() : QDateTime();
}

// The CLI's own form: whole seconds, "Z".
QString formatTime(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// A JSON string literal, quotes included.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString ssoCacheFileName(const QString& key) {
    return QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".json");
}

std::optional<SSOCachedToken> readCachedSSOToken(const QString& cacheDirectory,
                                                 const QString& key) {
    QFile file(cacheDirectory + u'/' + ssoCacheFileName(key));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize) {
        return std::nullopt;
    }
    // read(kMaximumFileSize) would reserve that much memory whatever the file holds.
    const QByteArray bytes = file.isSequential() ? file.read(kMaximumFileSize) : file.readAll();
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto text = [&object](const char* key) {
        return object.value(QLatin1String(key)).toString();
    };
    SSOCachedToken token{text("accessToken"),  parseExpiry(text("expiresAt")),
                         text("refreshToken"), text("clientId"),
                         text("clientSecret"), parseExpiry(text("registrationExpiresAt"))};
    if (token.accessToken.isEmpty() || !token.expiresAt.isValid()) {
        return std::nullopt;
    }
    return token;
}

bool writeCachedSSOToken(const QString& cacheDirectory, const QString& key, const QString& startUrl,
                         const QString& region, const SSOCachedToken& token) {
    // Python's json.dumps of the CLI's dict: its members in insertion order, ", " and ": ".
    std::vector<std::pair<const char*, QString>> members{
        {"startUrl", startUrl},
        {"region", region},
        {"accessToken", token.accessToken},
        {"expiresAt", formatTime(token.expiresAt)},
        {"clientId", token.clientId},
        {"clientSecret", token.clientSecret},
        {"registrationExpiresAt", formatTime(token.registrationExpiresAt)}};
    if (!token.refreshToken.isEmpty()) {
        members.emplace_back("refreshToken", token.refreshToken);
    }
    QByteArray bytes("{");
    for (const auto& [name, value] : members) {
        if (bytes.size() > 1) {
            bytes += ", ";
        }
        bytes += jsonString(QLatin1String(name)) + ": " + jsonString(value);
    }
    bytes += '}';

    // "aws sso logout" removes the file: a renewal that ends after it must not bring it back.
    const QString path = cacheDirectory + u'/' + ssoCacheFileName(key);
    try {
        return replaceExistingFile(path, bytes);
    } catch (const std::system_error& error) {
        throw CredentialsError(
            QStringLiteral("The renewed IAM Identity Center sign-in couldn’t be saved to “%1”: %2.")
                .arg(QDir::toNativeSeparators(path),
                     QString::fromLocal8Bit(error.code().message())));
    }
}

} // namespace qf::awsapi
