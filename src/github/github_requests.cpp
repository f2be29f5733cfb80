#include "github/github_requests.h"

#include "aws/auth_error.h"
#include "qf/config.h"

#include <QStringList>

namespace qf {

namespace {

QString hostURL(const char* host, const QString& path) {
    return QStringLiteral("https://") + QLatin1String(host) + path;
}

bool isAddressableName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

HTTPRequest makeAPIRequest(const QString& path, const QString& token) {
    HTTPRequest request;
    request.method = QStringLiteral("GET");
    request.url = hostURL(config::kGitHubAPIHost, path);
    request.setHeader("Authorization", QStringLiteral("Bearer ").append(token).toUtf8());
    request.setHeader("Accept", "application/vnd.github+json");
    return request;
}

namespace github {

HTTPRequest makeWebFormRequest(const QString& path, const QString& body) {
    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = hostURL(config::kGitHubWebHost, path);
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body.toUtf8();
    return request;
}

bool isAddressableSlug(const QString& slug) {
    const QStringList parts = slug.split(QLatin1Char('/'));
    return parts.size() == 2 && isAddressableName(parts[0]) && isAddressableName(parts[1]);
}

std::optional<HTTPRequest> makeRepositoryRequest(const QString& slug, const QString& token) {
    if (!isAddressableSlug(slug)) {
        return std::nullopt;
    }
    return makeAPIRequest(QStringLiteral("/repos/") + slug, token);
}

int requireHTTPStatus(const HTTPAnswer& answer) {
    if (!answer.response.statusCode) {
        throw AuthError::network(QStringLiteral("Non-HTTP response"));
    }
    return *answer.response.statusCode;
}

} // namespace github

} // namespace qf
