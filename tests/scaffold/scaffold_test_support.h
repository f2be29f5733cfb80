#pragma once

#include "file_modes.h"
#include "model/progress.h"
#include "model/project_model.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}

namespace qf::test {

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A program at `path` (a script with its #! line), runnable by its owner.
inline bool writeExecutable(const QString& path, const QByteArray& text) {
    return writeBytes(path, text) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The paths below `root` of the given kind (hidden ones included), relative to it and sorted.
inline QStringList filesBelow(const QString& root, QDir::Filters kind) {
    QStringList found;
    QDirIterator it(root, kind | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

// The mode a new file gets from the process's umask.
inline int defaultFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end; `environment` entries are added to (or, when empty, removed from)
// this process's environment.
inline ProcessResult runProgram(const QString& program, const QStringList& arguments,
                                const QString& workingDirectory = {},
                                const std::map<QString, QString>& environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) {
        if (value.isEmpty()) {
            env.remove(name);
        } else {
            env.insert(name, value);
        }
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Sets (and removes) environment variables for the lifetime of the object (children inherit
// them).
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values,
                               const std::vector<std::string>& removed = {}) {
        const auto save = [this](const std::string& name) {
            const char* old = ::getenv(name.c_str());
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        };
        for (const auto& [name, value] : values) {
            save(name);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        for (const std::string& name : removed) {
            save(name);
            ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Environment for git that ignores the developer's configuration and commits as a fixed tester.
inline std::map<std::string, std::string> isolatedGitEnvironment(const QString& home) {
    return {
        {"HOME", home.toStdString()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", "/dev/null"},
        {"GIT_AUTHOR_NAME", "Quill Tester"},
        {"GIT_AUTHOR_EMAIL", "tester@example.com"},
        {"GIT_COMMITTER_NAME", "Quill Tester"},
        {"GIT_COMMITTER_EMAIL", "tester@example.com"},
    };
}

// The variables that give git an identity.
inline const std::vector<std::string> kGitIdentityVariables = {
    "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"};

// Adds one entry to the git configuration that `variables` give through GIT_CONFIG_COUNT.
inline void addGitConfig(std::map<std::string, std::string>& variables, const std::string& key,
                         const std::string& value) {
    const auto count = variables.find("GIT_CONFIG_COUNT");
    const int index = count == variables.end() ? 0 : std::stoi(count->second);
    variables["GIT_CONFIG_KEY_" + std::to_string(index)] = key;
    variables["GIT_CONFIG_VALUE_" + std::to_string(index)] = value;
    variables["GIT_CONFIG_COUNT"] = std::to_string(index + 1);
}

// git as on a computer where it was never set up: no identity in `variables`, and none made up
// from the user and host names (a host name with a domain gives git an address). The process's
// own identity variables go through ScopedEnvironment's `removed` with kGitIdentityVariables.
inline void dropGitIdentity(std::map<std::string, std::string>& variables) {
    for (const std::string& name : kGitIdentityVariables) {
        variables.erase(name);
    }
    addGitConfig(variables, "user.useConfigOnly", "true");
}

// The project used throughout these tests: "demo" with two twelve-digit account ids.
inline ScaffoldInput demoInput(const QString& destination, const QString& projectName = "Demo",
                               const QString& orgProfile = "org-admin") {
    ScaffoldInput input;
    input.plan = derive(projectName, "owner@example.com", QString("octo-org"));
    input.region = "us-east-1";
    input.devAccountId = "111111111111";
    input.prodAccountId = "222222222222";
    input.repoURL = "https://github.com/octo-org/" + normalizedProjectName(projectName);
    input.repoSlug = "octo-org/" + normalizedProjectName(projectName);
    input.destination = destination;
    input.githubToken = "gho_secret";
    input.orgProfile = orgProfile;
    return input;
}

} // namespace qf::test
