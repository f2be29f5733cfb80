#include "awsapi/sso_cache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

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
    const QString accessToken = object.value(QStringLiteral("accessToken")).toString();
    const QDateTime expiresAt = parseExpiry(object.value(QStringLiteral("expiresAt")).toString());
    if (accessToken.isEmpty() || !expiresAt.isValid()) {
        return std::nullopt;
    }
    return SSOCachedToken{accessToken, expiresAt};
}

} // namespace qf::awsapi
