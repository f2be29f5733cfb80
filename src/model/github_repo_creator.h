#pragma once

#include <QString>

#include <stop_token>

namespace qf {

// Finds or creates the project's private repository.
class GitHubRepoCreator {
public:
    virtual ~GitHubRepoCreator() = default;

    // A private repository `name` exists under `owner` afterwards; returns its web address.
    // `authenticatedLogin` tells whether the owner is the user or an organization.
    virtual QString createRepo(const QString& owner, const QString& name, const QString& token,
                               const QString& authenticatedLogin, std::stop_token stop) const = 0;
};

} // namespace qf
