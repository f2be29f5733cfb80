#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace qf::awsapi {

// An IAM Identity Center access token as the AWS CLI caches it after "aws sso login".
struct SSOCachedToken {
    QString accessToken;
    QDateTime expiresAt; // UTC
    // What an sso-session login caches beside the token to renew it without a new login; empty
    // (or invalid) when the file lacks them.
    QString refreshToken;
    QString clientId;
    QString clientSecret;
    QDateTime registrationExpiresAt; // UTC
};

// The cache file's name for a key (the sso-session name, or the start URL of a profile in
// the older form): the lower-case hex SHA-1 of the key's UTF-8 bytes, then ".json".
QString ssoCacheFileName(const QString& key);

// The token cached in `cacheDirectory` (normally ~/.aws/sso/cache) for `key`; nullopt when the
// file is missing, unreadable, or lacks accessToken or a valid expiresAt. Expiry is the
// caller's to judge.
std::optional<SSOCachedToken> readCachedSSOToken(const QString& cacheDirectory, const QString& key);

// Replaces the cached token for `key` as the AWS CLI does when it renews one: the members
// startUrl, region, accessToken, expiresAt, clientId, clientSecret, registrationExpiresAt and
// refreshToken (when there is one), in that order, times as "2025-06-01T12:00:00Z". Only a file
// that exists is replaced, whole, and it keeps its mode; false when there is none (signed out
// meanwhile), and nothing is created. Throws CredentialsError naming the file, never its content.
bool writeCachedSSOToken(const QString& cacheDirectory, const QString& key, const QString& startUrl,
                         const QString& region, const SSOCachedToken& token);

} // namespace qf::awsapi
