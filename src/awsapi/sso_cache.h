#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace qf::awsapi {

// An IAM Identity Center access token as the AWS CLI caches it after "aws sso login".
struct SSOCachedToken {
    QString accessToken;
    QDateTime expiresAt; // UTC
};

// The cache file's name for a key (the sso-session name, or the start URL of a profile in
// the older form): the lower-case hex SHA-1 of the key's UTF-8 bytes, then ".json".
QString ssoCacheFileName(const QString& key);

// The token cached in `cacheDirectory` (normally ~/.aws/sso/cache) for `key`; nullopt when the
// file is missing, unreadable, or lacks accessToken or a valid expiresAt. Expiry is the
// caller's to judge.
std::optional<SSOCachedToken> readCachedSSOToken(const QString& cacheDirectory, const QString& key);

} // namespace qf::awsapi
