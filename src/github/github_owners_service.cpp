#include "github/github_owners_service.h"

#include "github/github_requests.h"
#include "github/json_reader.h"
#include "model/errors.h"

#include <QJsonArray>

namespace qf {

namespace {

HTTPAnswer getOK(const HTTPClient& http, const QString& path, const QString& token,
                 const std::stop_token& stop) {
    HTTPAnswer answer = http.send(makeAPIRequest(path, token), stop);
    const int status = github::requireHTTPStatus(answer);
    if (status != 200) {
        throw ProvisioningError::github(path + QStringLiteral(" HTTP ") + QString::number(status));
    }
    return answer;
}

} // namespace

QStringList GitHubOwnersService::listOwners(const QString& token, std::stop_token stop) const {
    QStringList owners{fetchUserLogin(token, stop)};
    owners += fetchOrgLogins(token, stop);
    return owners;
}

QString GitHubOwnersService::fetchUserLogin(const QString& token, std::stop_token stop) const {
    const HTTPAnswer answer = getOK(*http_, QStringLiteral("/user"), token, stop);
    return JSONObjectReader::parse(answer.body).requiredString(QStringLiteral("login"));
}

QStringList GitHubOwnersService::fetchOrgLogins(const QString& token, std::stop_token stop) const {
    const HTTPAnswer answer = getOK(*http_, QStringLiteral("/user/orgs"), token, stop);
    QStringList logins;
    for (const auto& org : parseJSONArrayOfObjects(answer.body)) {
        logins.append(JSONObjectReader(org.toObject()).requiredString(QStringLiteral("login")));
    }
    return logins;
}

} // namespace qf
