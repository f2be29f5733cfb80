#include "fakes/aws/sigv4_verifier.h"

#include "fakes/aws/fake_aws_wire.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <algorithm>

namespace qf::fakes::sigv4 {

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

QByteArray uriEncode(const QByteArray& bytes, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : bytes) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out.append(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append('%').append(hex[byte >> 4]).append(hex[byte & 0xF]);
        }
    }
    return out;
}

// Every service but S3 normalises the path and encodes the already-encoded path once more.
QByteArray canonicalUri(const QByteArray& path) {
    QList<QByteArray> segments;
    for (const QByteArray& segment : path.split('/')) {
        if (segment.isEmpty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (!segments.isEmpty()) {
                segments.removeLast();
            }
            continue;
        }
        segments.append(segment);
    }
    QByteArray normalized = "/" + segments.join('/');
    if (path.endsWith('/') && normalized != "/") {
        normalized.append('/');
    }
    return uriEncode(normalized, true);
}

QByteArray canonicalQuery(const QByteArray& query) {
    std::vector<std::pair<QByteArray, QByteArray>> params;
    for (const auto& [key, value] : wire::splitPairs(query)) {
        params.emplace_back(uriEncode(QByteArray::fromPercentEncoding(key), false),
                            uriEncode(QByteArray::fromPercentEncoding(value), false));
    }
    std::sort(params.begin(), params.end());
    QByteArrayList parts;
    for (const auto& [key, value] : params) {
        parts.append(key + '=' + value);
    }
    return parts.join('&');
}

QByteArray collapseSpaces(const QByteArray& value) {
    QByteArray out;
    bool space = false;
    for (const char c : value.trimmed()) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space) {
            out.append(' ');
            space = false;
        }
        out.append(c);
    }
    return out;
}

QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

} // namespace

std::optional<Authorization> parseAuthorization(const QByteArray& header) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^AWS4-HMAC-SHA256\s+Credential=([^/,\s]+)/(\d{8})/([^/,\s]+)/([^/,\s]+)/aws4_request\s*,)"
        R"(\s*SignedHeaders=([a-z0-9\-;]+)\s*,\s*Signature=([0-9a-f]{64})\s*$)"));
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return Authorization{match.captured(1),
                         match.captured(2),
                         match.captured(3),
                         match.captured(4),
                         match.captured(5).split(QLatin1Char(';')),
                         match.captured(6)};
}

QByteArray canonicalRequest(const FakeHTTPRequest& request, const QStringList& signedHeaders) {
    QByteArray headerBlock;
    for (const QString& name : signedHeaders) {
        QByteArrayList values;
        for (const auto& [key, value] : request.headers) {
            if (key.compare(name.toLatin1(), Qt::CaseInsensitive) == 0) {
                values.append(collapseSpaces(value));
            }
        }
        headerBlock.append(name.toLatin1() + ':' + values.join(',') + '\n');
    }
    const QByteArray payloadHash =
        request.header("x-amz-content-sha256")
            .value_or(QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex());
    return request.method + '\n' + canonicalUri(request.path()) + '\n' +
           canonicalQuery(request.query()) + '\n' + headerBlock + '\n' +
           signedHeaders.join(QLatin1Char(';')).toLatin1() + '\n' + payloadHash;
}

QString expectedSignature(const FakeHTTPRequest& request, const Authorization& authorization,
                          const QString& amzDate, const QString& secretAccessKey) {
    const QByteArray scope = (authorization.date + '/' + authorization.region + '/' +
                              authorization.service + QStringLiteral("/aws4_request"))
                                 .toUtf8();
    const QByteArray stringToSign =
        "AWS4-HMAC-SHA256\n" + amzDate.toLatin1() + '\n' + scope + '\n' +
        QCryptographicHash::hash(canonicalRequest(request, authorization.signedHeaders),
                                 QCryptographicHash::Sha256)
            .toHex();
    QByteArray key = hmac("AWS4" + secretAccessKey.toUtf8(), authorization.date.toUtf8());
    key = hmac(key, authorization.region.toUtf8());
    key = hmac(key, authorization.service.toUtf8());
    key = hmac(key, "aws4_request");
    return QString::fromLatin1(hmac(key, stringToSign).toHex());
}

} // namespace qf::fakes::sigv4
