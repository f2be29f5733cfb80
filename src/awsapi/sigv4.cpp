#include "awsapi/sigv4.h"

#include "awsapi/sigv4_canonical.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace qf::awsapi {
namespace sigv4 {
namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Percent-encodes every byte but the unreserved ones (and '/' when asked), upper-case hex.
QByteArray uriEncode(const QByteArray& bytes, bool keepSlash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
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

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes; a '%' that starts no valid escape stays as it is. '+' is a plus sign.
QByteArray percentDecode(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = hexValue(bytes[i + 1]);
            const int low = hexValue(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return out;
}

struct UrlParts {
    QByteArray scheme; // lower-case
    QByteArray authority;
    QByteArray path;
    QByteArray query;
};

// Splits the URL textually, so the path and query are signed exactly as they will be sent.
UrlParts splitUrl(const QString& url) {
    const QByteArray bytes = url.toUtf8();
    UrlParts parts;
    qsizetype rest = 0;
    const qsizetype schemeEnd = bytes.indexOf("://");
    if (schemeEnd >= 0) {
        parts.scheme = bytes.left(schemeEnd).toLower();
        rest = schemeEnd + 3;
    }
    qsizetype authorityEnd = bytes.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = bytes.indexOf(stop, rest);
        if (at >= 0 && at < authorityEnd) {
            authorityEnd = at;
        }
    }
    parts.authority = bytes.mid(rest, authorityEnd - rest);
    QByteArray target = bytes.mid(authorityEnd);
    if (const qsizetype fragment = target.indexOf('#'); fragment >= 0) {
        target.truncate(fragment);
    }
    const qsizetype question = target.indexOf('?');
    parts.path = question >= 0 ? target.left(question) : target;
    parts.query = question >= 0 ? target.mid(question + 1) : QByteArray();
    return parts;
}

// The Host header value for the URL: without user information, lower-case, and without the
// port when it is the scheme's default.
QByteArray hostOf(const UrlParts& url) {
    QByteArray host = url.authority;
    if (const qsizetype at = host.lastIndexOf('@'); at >= 0) {
        host = host.mid(at + 1);
    }
    host = host.toLower();
    const qsizetype colon = host.lastIndexOf(':');
    const qsizetype bracket = host.lastIndexOf(']');
    if (colon >= 0 && colon > bracket) {
        const QByteArray port = host.mid(colon + 1);
        const bool isDefault = port.isEmpty() || (url.scheme == "https" && port == "443") ||
                               (url.scheme == "http" && port == "80");
        if (isDefault) {
            host.truncate(colon);
        }
    }
    return host;
}

// Resolves "." and ".." and drops empty segments; keeps a trailing slash.
QByteArray normalizePath(const QByteArray& path) {
    std::vector<QByteArray> segments;
    const QList<QByteArray> pieces = path.split('/');
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            continue;
        }
        segments.push_back(piece);
    }
    QByteArray out = "/";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            out.append('/');
        }
        out.append(segments[i]);
    }
    const bool trailingSlash = path.endsWith('/') || path.endsWith("/.") || path.endsWith("/..");
    if (!segments.empty() && trailingSlash) {
        out.append('/');
    }
    return out;
}

QByteArray canonicalQuery(const QByteArray& query) {
    std::vector<std::pair<QByteArray, QByteArray>> parameters;
    for (const QByteArray& piece : query.split('&')) {
        if (piece.isEmpty()) {
            continue;
        }
        const qsizetype equals = piece.indexOf('=');
        const QByteArray name = equals >= 0 ? piece.left(equals) : piece;
        const QByteArray value = equals >= 0 ? piece.mid(equals + 1) : QByteArray();
        parameters.emplace_back(uriEncode(percentDecode(name), false),
                                uriEncode(percentDecode(value), false));
    }
    std::sort(parameters.begin(), parameters.end());
    QByteArray out;
    for (const auto& [name, value] : parameters) {
        if (!out.isEmpty()) {
            out.append('&');
        }
        out.append(name).append('=').append(value);
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims the value and collapses each inner run of white space into one space.
QByteArray canonicalHeaderValue(const QByteArray& value) {
    QByteArray out;
    bool pendingSpace = false;
    for (const char c : value) {
        if (isBlank(c)) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) {
            out.append(' ');
            pendingSpace = false;
        }
        out.append(c);
    }
    return out;
}

QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

} // namespace

CanonicalRequest canonicalRequest(const HTTPRequest& request) {
    const UrlParts url = splitUrl(request.url);

    std::map<QByteArray, QByteArray> headers;
    for (const auto& [name, value] : request.headers) {
        const QByteArray key = name.trimmed().toLower();
        auto [it, inserted] = headers.try_emplace(key, canonicalHeaderValue(value));
        if (!inserted) {
            it->second.append(',').append(canonicalHeaderValue(value));
        }
    }
    headers.try_emplace("host", hostOf(url));

    CanonicalRequest result;
    QByteArray canonicalHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders.append(name).append(':').append(value).append('\n');
        if (!result.signedHeaders.isEmpty()) {
            result.signedHeaders.append(';');
        }
        result.signedHeaders.append(name);
    }

    result.text = request.method.toUtf8().toUpper();
    result.text.append('\n')
        .append(uriEncode(normalizePath(url.path), true))
        .append('\n')
        .append(canonicalQuery(url.query))
        .append('\n')
        .append(canonicalHeaders)
        .append('\n')
        .append(result.signedHeaders)
        .append('\n')
        .append(sha256Hex(request.body.value_or(QByteArray())));
    return result;
}

QByteArray stringToSign(const QByteArray& canonicalRequest, const QByteArray& amzDate,
                        const QByteArray& scope) {
    return "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scope + '\n' + sha256Hex(canonicalRequest);
}

QByteArray signature(const QByteArray& secretAccessKey, const QByteArray& day,
                     const QByteArray& region, const QByteArray& service,
                     const QByteArray& stringToSign) {
    QByteArray key = hmac("AWS4" + secretAccessKey, day);
    key = hmac(key, region);
    key = hmac(key, service);
    key = hmac(key, "aws4_request");
    return hmac(key, stringToSign).toHex();
}

} // namespace sigv4

void signRequest(HTTPRequest& request, const Credentials& credentials, const QString& region,
                 const QString& service, const QDateTime& now) {
    // A request signed before (a retry) is signed afresh.
    std::erase_if(request.headers, [](const auto& header) {
        const QByteArray name = header.first.trimmed().toLower();
        return name == "authorization" || name == "x-amz-date" || name == "x-amz-security-token";
    });

    const QDateTime utc = now.toTimeZone(QTimeZone::utc());
    const QByteArray amzDate = utc.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray day = amzDate.left(8);
    request.setHeader("X-Amz-Date", amzDate);
    if (credentials.sessionToken && !credentials.sessionToken->isEmpty()) {
        request.setHeader("X-Amz-Security-Token", credentials.sessionToken->toUtf8());
    }

    const QByteArray regionBytes = region.toUtf8();
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray scope = day + '/' + regionBytes + '/' + serviceBytes + "/aws4_request";
    const sigv4::CanonicalRequest canonical = sigv4::canonicalRequest(request);
    const QByteArray toSign = sigv4::stringToSign(canonical.text, amzDate, scope);
    const QByteArray signature = sigv4::signature(credentials.secretAccessKey.toUtf8(), day,
                                                  regionBytes, serviceBytes, toSign);
    request.setHeader("Authorization",
                      "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId.toUtf8() + '/' +
                          scope + ", SignedHeaders=" + canonical.signedHeaders +
                          ", Signature=" + signature);
}

} // namespace qf::awsapi
