#pragma once

#include "model/progress.h"

#include <QString>

#include <stop_token>

namespace qf {

// Writes the project folder, the AWS CLI profiles, and makes the first push.
class ProjectScaffolder {
public:
    virtual ~ProjectScaffolder() = default;

    // Writes the project folder inside input.destination; returns the folder's path.
    virtual QString scaffold(const ScaffoldInput& input, std::stop_token stop) const = 0;
    // Adds profiles for both project accounts to the user's AWS CLI configuration.
    virtual void writeAWSProfiles(const ScaffoldInput& input, std::stop_token stop) const = 0;
    // Makes the folder a git repository and pushes its first commit.
    virtual void pushToGitHub(const QString& directory, const QString& repoSlug,
                              const QString& token, std::stop_token stop) const = 0;
};

} // namespace qf
