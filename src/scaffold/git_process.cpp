#include "scaffold/git_process.h"

#include "model/errors.h"
#include "scaffold/strict_utf8.h"

#include <algorithm>

#include <sys/wait.h>

namespace qf {

namespace {

QString errorDetail(QByteArray output, bool cut, int exitCode) {
    if (cut) {
        // The kept tail may begin inside a character.
        const auto start = std::find_if(output.cbegin(), output.cend(), [](char byte) {
            return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        });
        output.remove(0, std::min<qsizetype>(start - output.cbegin(), 3));
    }
    if (const auto text = strictUtf8(output)) {
        return text->trimmed();
    }
    return QStringLiteral("exit ") + QString::number(exitCode);
}

QString describeDuration(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    const auto count = [](auto amount, const char* one, const char* many) {
        return amount == 1 ? QStringLiteral("1 ") + QLatin1String(one)
                           : QString::number(amount) + u' ' + QLatin1String(many);
    };
    if (duration % minutes(1) == milliseconds::zero()) {
        return count(duration_cast<minutes>(duration).count(), "minute", "minutes");
    }
    if (duration % seconds(1) == milliseconds::zero()) {
        return count(duration_cast<seconds>(duration).count(), "second", "seconds");
    }
    return count(duration.count(), "millisecond", "milliseconds");
}

bool isSetFor(const char* name, const EnvironmentChanges& environment) {
    for (const EnvironmentChange& change : environment) {
        if (change.name == name) {
            return change.value.has_value();
        }
    }
    return qEnvironmentVariableIsSet(name);
}

// Whether the user's git configuration names an ssh command of its own (say, to pick a key):
// GIT_SSH_COMMAND would override it.
bool configuresSshCommand(const QString& directory, std::chrono::milliseconds timeLimit) {
    ChildOptions options;
    options.command = {QStringLiteral("/usr/bin/env"), QStringLiteral("git"),
                       QStringLiteral("config"), QStringLiteral("--get"),
                       QStringLiteral("core.sshCommand")};
    // The inherited environment alone: the command's own changes (the push's authorization
    // among them) are for that command.
    options.directory = directory;
    options.inputFromNull = true;
    options.collectOutput = true;
    options.ownProcessGroup = true;
    options.outputLimit = 64 * 1024;
    options.errorsKept = 4 * 1024;
    options.timeLimit = timeLimit;
    try {
        const ChildResult result = runChild(options, {});
        return !result.timedOut && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    } catch (const ChildProcessError&) {
        return false; // the command itself then fails to start and says why
    }
}

// ssh (where the user's git reaches GitHub over it) never prompts, and gives up on a server
// that does not answer, unless the user chose their own ssh command.
EnvironmentChanges withBatchSsh(EnvironmentChanges environment, const QString& directory,
                                std::chrono::milliseconds timeLimit) {
    if (!isSetFor("GIT_SSH_COMMAND", environment) && !isSetFor("GIT_SSH", environment) &&
        !configuresSshCommand(directory, timeLimit)) {
        environment.push_back({"GIT_SSH_COMMAND",
                               "ssh -o BatchMode=yes -o ConnectTimeout=30 "
                               "-o ServerAliveInterval=15 -o ServerAliveCountMax=4"});
    }
    return environment;
}

void runGit(const QStringList& arguments, const QString& directory, std::stop_token stop,
            const EnvironmentChanges& environment, const GitTimeLimits& limits) {
    const QString step = arguments.isEmpty() ? QStringLiteral("?") : arguments.first();
    ChildOptions options;
    options.command =
        QStringList{QStringLiteral("/usr/bin/env"), QStringLiteral("git")} + arguments;
    options.directory = directory;
    options.timeLimit = step == QLatin1String("push") ? limits.push : limits.command;
    options.environment = withBatchSsh(environment, directory, limits.command);
    options.inputFromNull = true;
    // Stopping git also ends the ssh, hook or helper it started.
    options.ownProcessGroup = true;
    // Time for git to remove its lock files before it is killed.
    options.stopGrace = std::chrono::seconds(2);
    options.errorsKept = kGitErrorOutputKept;

    ChildResult result;
    try {
        result = runChild(options, std::move(stop));
    } catch (const ChildProcessError& error) {
        throw std::system_error(error.code(), error.stage() == ChildProcessError::Stage::wait
                                                  ? "Couldn't wait for git"
                                                  : "Couldn't start git");
    }
    if (result.timedOut) {
        throw ScaffoldError::gitFailed(step, QStringLiteral("it didn't finish within ") +
                                                 describeDuration(options.timeLimit) +
                                                 QStringLiteral(", so it was stopped."));
    }

    const int status = result.status;
    const int exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : 1;
    if (exitCode == 0) {
        return;
    }
    throw ScaffoldError::gitFailed(
        step, errorDetail(std::move(result.errors), result.errorsCut, exitCode));
}

} // namespace

void runGitProcess(const QStringList& arguments, const QString& directory, std::stop_token stop,
                   const EnvironmentChanges& environment) {
    runGit(arguments, directory, std::move(stop), environment, GitTimeLimits{});
}

GitRunner gitProcessRunner(GitTimeLimits limits) {
    return [limits](const QStringList& arguments, const QString& directory, std::stop_token stop,
                    const EnvironmentChanges& environment) {
        runGit(arguments, directory, std::move(stop), environment, limits);
    };
}

} // namespace qf
