#pragma once

#include "model/project_scaffolder.h"
#include "scaffold/git_process.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qf {

// Who a commit is made as.
struct GitIdentity {
    QString name;
    QString email;

    // The GitHub user under GitHub's no-reply address, "<id>+<login>@users.noreply.<web
    // host>" ("<login>@..." when the id is unknown), which GitHub links to the account.
    static GitIdentity gitHubNoReply(const QString& login, std::optional<std::int64_t> id);

    friend bool operator==(const GitIdentity&, const GitIdentity&) = default;
};

// Writes the project folder, adds the project's AWS CLI profiles and pushes the first commit.
class FileScaffolder : public ProjectScaffolder {
public:
    // awsConfigPath: the user's AWS CLI config file (normally ~/.aws/config).
    // fallbackIdentity: who the first commit is made as where git has no identity configured.
    explicit FileScaffolder(QString awsConfigPath, GitRunner runGit = runGitProcess,
                            std::optional<GitIdentity> fallbackIdentity = std::nullopt);

    const QString& awsConfigPath() const { return awsConfigPath_; }

    // Creates destination/<project>/ with its folders and files; an existing folder is reused
    // and its files replaced. A folder that cannot be created fails with the file system's
    // std::filesystem::filesystem_error; a file with ScaffoldError::writeFailed.
    QString scaffold(const ScaffoldInput& input, std::stop_token stop) const override;

    // Appends "[profile <project>-dev]" and "[profile <project>-prod]" sections that are not in
    // the config file yet and writes the file back atomically, keeping its permissions and
    // writing through a symbolic link. Fails with ScaffoldError::writeFailed (the config path).
    void writeAWSProfiles(const ScaffoldInput& input, std::stop_token stop) const override;

    // init, add, commit (the fallback identity stands in for the author or the committer that
    // "git var GIT_AUTHOR_IDENT" or "git var GIT_COMMITTER_IDENT" cannot make), branch -M main,
    // remote add (the public address), push, and remote set-url to the public address. The token
    // reaches the push alone, through its environment (an HTTP authorization header for the GitHub
    // host; no credential helper, askpass program or prompt): never a command line, the
    // repository's configuration or a credential store. Fails with ScaffoldError::gitFailed.
    void pushToGitHub(const QString& directory, const QString& repoSlug, const QString& token,
                      std::stop_token stop) const override;

private:
    QString awsConfigPath_;
    GitRunner runGit_;
    std::optional<GitIdentity> fallbackIdentity_;
};

} // namespace qf
