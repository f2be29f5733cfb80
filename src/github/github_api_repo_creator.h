#pragma once

#include "http/http_client.h"
#include "model/github_repo_creator.h"

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// Finds or creates private repositories through the GitHub REST API.
class GitHubAPIRepoCreator : public GitHubRepoCreator {
public:
    explicit GitHubAPIRepoCreator(std::shared_ptr<const HTTPClient> http)
        : http_(std::move(http)) {}

    // Reuses a repository of that owner and name when one exists; otherwise creates a private
    // one under the user (owner == authenticatedLogin, case-sensitive) or the organization.
    QString createRepo(const QString& owner, const QString& name, const QString& token,
                       const QString& authenticatedLogin, std::stop_token stop) const override;

    // Yes or no for "owner/name"; nothing when GitHub gives no clear answer. Never throws.
    std::optional<bool> repoExists(const QString& slug, const QString& token,
                                   std::stop_token stop = {}) const;

    // The web address of an existing repository; nothing when it cannot be found. Never throws.
    std::optional<QString> existingRepoURL(const QString& owner, const QString& name,
                                           const QString& token, std::stop_token stop = {}) const;

private:
    std::shared_ptr<const HTTPClient> http_;
};

} // namespace qf
