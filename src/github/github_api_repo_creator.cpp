#include "github/github_api_repo_creator.h"

#include "github/github_requests.h"
#include "github/json_reader.h"
#include "model/errors.h"
#include "qf/config.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qf {

namespace {

// The answer to a repository lookup, or nothing when the transport failed or answered
// without HTTP.
std::optional<HTTPAnswer> lookUp(const HTTPClient& http, const QString& slug, const QString& token,
                                 const std::stop_token& stop) {
    const auto request = github::makeRepositoryRequest(slug, token);
    if (!request) {
        return std::nullopt;
    }
    try {
        HTTPAnswer answer = http.send(*request, stop);
        if (!answer.response.isHTTP()) {
            return std::nullopt;
        }
        return answer;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> GitHubAPIRepoCreator::repoExists(const QString& slug, const QString& token,
                                                     std::stop_token stop) const {
    const auto answer = lookUp(*http_, slug, token, stop);
    if (!answer) {
        return std::nullopt;
    }
    switch (*answer->response.statusCode) {
    case 200:
        return true;
    case 404:
        return false;
    default:
        return std::nullopt;
    }
}

std::optional<QString> GitHubAPIRepoCreator::existingRepoURL(const QString& owner,
                                                             const QString& name,
                                                             const QString& token,
                                                             std::stop_token stop) const {
    const auto answer = lookUp(*http_, owner + QLatin1Char('/') + name, token, stop);
    if (!answer || *answer->response.statusCode != 200) {
        return std::nullopt;
    }
    try {
        return JSONObjectReader::parse(answer->body).requiredString(QStringLiteral("html_url"));
    } catch (const JSONDecodingError&) {
        return QStringLiteral("https://") + QLatin1String(config::kGitHubWebHost) +
               QLatin1Char('/') + owner + QLatin1Char('/') + name;
    }
}

QString GitHubAPIRepoCreator::createRepo(const QString& owner, const QString& name,
                                         const QString& token, const QString& authenticatedLogin,
                                         std::stop_token stop) const {
    const QString slug = owner + QLatin1Char('/') + name;
    if (!github::isAddressableSlug(slug)) {
        throw ProvisioningError::github(QStringLiteral("creating ") + slug +
                                        QStringLiteral(": not a valid repository name"));
    }
    if (auto existing = existingRepoURL(owner, name, token, stop)) {
        return *existing;
    }

    const QString path = owner == authenticatedLogin
                             ? QStringLiteral("/user/repos")
                             : QStringLiteral("/orgs/") + owner + QStringLiteral("/repos");
    HTTPRequest request = makeAPIRequest(path, token);
    request.method = QStringLiteral("POST");
    request.setHeader("Content-Type", "application/json");
    // Sent once: over a reused connection that died unanswered the transport would send it
    // again, and GitHub would refuse the second as a name already taken.
    request.freshConnection = true;
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                             {QStringLiteral("private"), true}})
                       .toJson(QJsonDocument::Compact);

    const HTTPAnswer answer = http_->send(request, stop);
    const int status = github::requireHTTPStatus(answer);
    if (status < 200 || status > 299) {
        throw ProvisioningError::github(QStringLiteral("creating ") + slug +
                                        QStringLiteral(": HTTP ") + QString::number(status));
    }
    return JSONObjectReader::parse(answer.body).requiredString(QStringLiteral("html_url"));
}

} // namespace qf
