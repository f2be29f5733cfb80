#pragma once

#include "http/http_client.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>

namespace qf {

// The accounts a repository can be created under: the signed-in user and their organizations.
class GitHubOwnersService {
public:
    explicit GitHubOwnersService(std::shared_ptr<const HTTPClient> http)
        : http_(std::move(http)) {}

    // The user's login, then the organizations' logins in GitHub's order (first page only).
    QStringList listOwners(const QString& token, std::stop_token stop = {}) const;

    QString fetchUserLogin(const QString& token, std::stop_token stop = {}) const;
    QStringList fetchOrgLogins(const QString& token, std::stop_token stop = {}) const;

private:
    std::shared_ptr<const HTTPClient> http_;
};

} // namespace qf
