#include "scaffold/file_scaffolder.h"

#include "model/errors.h"
#include "qf/config.h"
#include "scaffold/project_templates.h"
#include "scaffold/strict_utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <optional>

namespace qf {

namespace {

// Writes bytes to `path` through a temporary file that then replaces it. An existing file keeps
// its permissions. Returns the error's description on failure.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes,
                                       std::optional<QFile::Permissions> permissions = {}) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (permissions) {
        file.setPermissions(*permissions);
    }
    // commit() misses a failure of the last flush of its buffer (a full disk) and would put the
    // truncated file in place of the old one: flush, and check, first.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

// The file a path finally names when symbolic links are followed (the path itself when it is
// no link). A dangling link gives the path of the missing target, so writing creates it.
QString followLinks(const QString& path) {
    QString current = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink()) {
            return current;
        }
        current = info.symLinkTarget();
    }
    return current; // a loop: let the write report it
}

QString profileSection(const QString& name, const QString& sourceProfile, const QString& accountId,
                       const QString& region) {
    return QStringLiteral("\n[profile ") + name + QStringLiteral("]\nsource_profile = ") +
           sourceProfile + QStringLiteral("\nrole_arn = arn:aws:iam::") + accountId +
           QStringLiteral(":role/OrganizationAccountAccessRole\nregion = ") + region +
           QStringLiteral("\noutput = json\n");
}

// Configuration for the push alone that hands git the token: on a command line every local user
// could read it, and credentials in a remote's address go to the user's credential helper, which
// may store them in plain text. The entries follow those already in the environment, which stay.
EnvironmentChanges tokenEnvironment(const QString& host, const QString& token) {
    bool valid = false;
    const int existing = qgetenv("GIT_CONFIG_COUNT").toInt(&valid, 10);
    const std::pair<QByteArray, QByteArray> settings[] = {
        {"http.https://" + host.toUtf8() + "/.extraHeader",
         "Authorization: Basic " + (QStringLiteral("x-access-token:") + token).toUtf8().toBase64()},
        // Empty values drop the user's credential helpers and askpass program: a refused token
        // fails at once, and nothing is asked for or stored anywhere.
        {"credential.helper", ""},
        {"core.askPass", ""},
        // git waits for a server as long as it takes, and a started push is never stopped: a
        // minute without a byte ends it, so that a stalled server cannot hold the run forever.
        {"http.lowSpeedLimit", "1"},
        {"http.lowSpeedTime", "60"},
    };
    EnvironmentChanges changes;
    int index = valid && existing > 0 ? existing : 0;
    for (const auto& [key, value] : settings) {
        const QByteArray number = QByteArray::number(index++);
        changes.push_back({"GIT_CONFIG_KEY_" + number, key});
        changes.push_back({"GIT_CONFIG_VALUE_" + number, value});
    }
    changes.push_back({"GIT_CONFIG_COUNT", QByteArray::number(index)});
    changes.push_back({"GIT_TERMINAL_PROMPT", "0"});
    changes.push_back({"GIT_ASKPASS", std::nullopt});
    changes.push_back({"SSH_ASKPASS", std::nullopt});
    return changes;
}

// One half of a commit's identity (GIT_AUTHOR or GIT_COMMITTER) through the variables that take
// precedence over git's configuration.
EnvironmentChanges identityEnvironment(const char* half, const GitIdentity& identity) {
    const QByteArray prefix(half);
    return {{prefix + "_NAME", identity.name.toUtf8()},
            {prefix + "_EMAIL", identity.email.toUtf8()}};
}

} // namespace

GitIdentity GitIdentity::gitHubNoReply(const QString& login, std::optional<std::int64_t> id) {
    const QString local = id ? QString::number(*id) + u'+' + login : login;
    return {login,
            local + QStringLiteral("@users.noreply.") + QString::fromUtf8(config::kGitHubWebHost)};
}

FileScaffolder::FileScaffolder(QString awsConfigPath, GitRunner runGit,
                               std::optional<GitIdentity> fallbackIdentity)
    : awsConfigPath_(std::move(awsConfigPath))
    , runGit_(std::move(runGit))
    , fallbackIdentity_(std::move(fallbackIdentity)) {}

QString FileScaffolder::scaffold(const ScaffoldInput& input, std::stop_token) const {
    const QString projectDir = QDir(input.destination).filePath(projectBaseName(input.plan));
    const QDir project(projectDir);

    for (const QString& folder : projectFolders()) {
        // Throws the file system's own error, which is what the user should see.
        std::filesystem::create_directories(
            std::filesystem::path(QFile::encodeName(project.filePath(folder)).toStdString()));
    }

    for (const ProjectFile& file : projectFiles(input)) {
        const QString target = project.filePath(file.relativePath);
        if (const auto error = writeAtomically(target, file.content.toUtf8())) {
            throw ScaffoldError::writeFailed(file.relativePath, *error);
        }
        if (file.executable) {
            // Best effort: the file stays usable with "bash <file>" when this fails.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
        }
    }
    return projectDir;
}

void FileScaffolder::writeAWSProfiles(const ScaffoldInput& input, std::stop_token) const {
    const QString base = projectBaseName(input.plan);
    const QString sourceProfile =
        input.orgProfile.isEmpty() ? QStringLiteral("default") : input.orgProfile;

    // A failure here shows up as a write failure below.
    QDir().mkpath(QFileInfo(awsConfigPath_).absolutePath());

    // Replacing a link with a regular file would detach the user's shared configuration.
    const QString target = followLinks(awsConfigPath_);
    QFile existing(target);
    QByteArray text;
    std::optional<QFile::Permissions> permissions;
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            throw ScaffoldError::writeFailed(awsConfigPath_, existing.errorString());
        }
        text = existing.readAll();
        if (existing.error() != QFileDevice::NoError) {
            throw ScaffoldError::writeFailed(awsConfigPath_, existing.errorString());
        }
        existing.close();
        // Re-encoding text that is not UTF-8 would corrupt the user's other settings.
        if (!strictUtf8(text)) {
            throw ScaffoldError::writeFailed(
                awsConfigPath_,
                QStringLiteral("The file isn't valid UTF-8 text, so it was left unchanged."));
        }
        permissions = existing.permissions();
    }

    const std::pair<QString, QString> environments[] = {
        {QStringLiteral("dev"), input.devAccountId}, {QStringLiteral("prod"), input.prodAccountId}};
    for (const auto& [env, accountId] : environments) {
        const QString name = base + u'-' + env;
        // A plain substring search: a header anywhere, even in a comment, counts as present.
        if (text.contains((QStringLiteral("[profile ") + name + u']').toUtf8())) {
            continue;
        }
        text += profileSection(name, sourceProfile, accountId, input.region).toUtf8();
    }

    if (const auto error = writeAtomically(target, text, permissions)) {
        throw ScaffoldError::writeFailed(awsConfigPath_, *error);
    }
}

void FileScaffolder::pushToGitHub(const QString& directory, const QString& repoSlug,
                                  const QString& token, std::stop_token) const {
    // Once started, the commands run to their end even when the run is stopped: a publish cut
    // off halfway would leave the folder and the repository out of step.
    const std::stop_token runToTheEnd;
    const QString host = QString::fromUtf8(config::kGitHubWebHost);
    const QString publicRemote =
        QStringLiteral("https://") + host + u'/' + repoSlug + QStringLiteral(".git");
    const QStringList commands[] = {
        {QStringLiteral("init")},
        {QStringLiteral("add"), QStringLiteral("-A")},
        {QStringLiteral("commit"), QStringLiteral("-m"), QStringLiteral("Initial scaffold")},
        {QStringLiteral("branch"), QStringLiteral("-M"), QStringLiteral("main")},
        {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), publicRemote},
        {QStringLiteral("push"), QStringLiteral("-u"), QStringLiteral("origin"),
         QStringLiteral("main")},
        {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
         publicRemote},
    };
    const QStringList& commit = commands[2];
    const QStringList& addRemote = commands[4];
    const QStringList& push = commands[5];
    const EnvironmentChanges pushEnvironment = tokenEnvironment(host, token);
    const EnvironmentChanges inherited;
    EnvironmentChanges commitEnvironment;
    // A retry after a failed push finds the commit made and "origin" present: then "commit" has
    // nothing to do and "remote add" cannot add. These fallbacks, tried only after such a
    // failure, let the retry go on; when they fail too, the original failure stands.
    const auto recovers = [&](const QStringList& failed) {
        QStringList fallback;
        if (&failed == &commit) {
            fallback = {QStringLiteral("diff"), QStringLiteral("--cached"),
                        QStringLiteral("--quiet"),
                        QStringLiteral("HEAD")}; // succeeds only when HEAD holds everything added
        } else if (&failed == &addRemote) {
            fallback = {QStringLiteral("remote"), QStringLiteral("set-url"),
                        QStringLiteral("origin"), publicRemote};
        } else {
            return false;
        }
        try {
            runGit_(fallback, directory, runToTheEnd, inherited);
            return true;
        } catch (...) {
            return false;
        }
    };

    // A computer where git was never set up has no identity to commit as (nor, without a
    // domain name, one git could make up). Author and committer are configured apart
    // (author.*, committer.*, their variables), so each half git cannot make, and only that
    // one, is the GitHub user's: a configured half always stands.
    const auto chooseIdentity = [&] {
        if (!fallbackIdentity_) {
            return;
        }
        for (const char* half : {"GIT_AUTHOR", "GIT_COMMITTER"}) {
            try {
                runGit_(
                    {QStringLiteral("var"), QString::fromLatin1(half) + QStringLiteral("_IDENT")},
                    directory, runToTheEnd, inherited);
            } catch (...) {
                const EnvironmentChanges changes = identityEnvironment(half, *fallbackIdentity_);
                commitEnvironment.insert(commitEnvironment.end(), changes.begin(), changes.end());
            }
        }
    };

    for (const QStringList& command : commands) {
        if (&command == &commit) {
            chooseIdentity();
        }
        try {
            try {
                runGit_(command, directory, runToTheEnd,
                        &command == &push     ? pushEnvironment
                        : &command == &commit ? commitEnvironment
                                              : inherited);
            } catch (...) {
                if (!recovers(command)) {
                    throw;
                }
            }
        } catch (const ScaffoldError&) {
            throw;
        } catch (const std::exception& error) {
            throw ScaffoldError::gitFailed(command.value(0, QStringLiteral("?")),
                                           QString::fromUtf8(error.what()));
        } catch (...) {
            throw ScaffoldError::gitFailed(command.value(0, QStringLiteral("?")),
                                           QStringLiteral("An unknown error occurred."));
        }
    }
}

} // namespace qf
