#include "scaffold/git_process.h"

#include "model/child_process.h"
#include "model/errors.h"
#include "scaffold/strict_utf8.h"

#include <sys/wait.h>

namespace qf {

namespace {

QString errorDetail(const QByteArray& output, int exitCode) {
    if (const auto text = strictUtf8(output)) {
        return text->trimmed();
    }
    return QStringLiteral("exit ") + QString::number(exitCode);
}

} // namespace

void runGitProcess(const QStringList& arguments, const QString& directory, std::stop_token stop,
                   const EnvironmentChanges& environment) {
    ChildOptions options;
    options.command =
        QStringList{QStringLiteral("/usr/bin/env"), QStringLiteral("git")} + arguments;
    options.directory = directory;
    options.environment = environment;
    // Time for git to remove its lock files before it is killed.
    options.stopGrace = std::chrono::seconds(2);

    ChildResult result;
    try {
        result = runChild(options, std::move(stop));
    } catch (const ChildProcessError& error) {
        throw std::system_error(error.code(), error.stage() == ChildProcessError::Stage::wait
                                                  ? "Couldn't wait for git"
                                                  : "Couldn't start git");
    }

    const int status = result.status;
    const int exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : 1;
    if (exitCode == 0) {
        return;
    }
    throw ScaffoldError::gitFailed(arguments.isEmpty() ? QStringLiteral("?") : arguments.first(),
                                   errorDetail(result.errors, exitCode));
}

} // namespace qf
