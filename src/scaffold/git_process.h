#pragma once

#include "model/child_process.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stop_token>

namespace qf {

// Runs one git command (arguments without the program name) in a folder, with changes to the
// environment it inherits for that command alone.
using GitRunner = std::function<void(const QStringList& arguments, const QString& directory,
                                     std::stop_token stop, const EnvironmentChanges& environment)>;

// How long one git command may run before it is stopped. A user's git setup (a passphrase or
// signing pin asked for, a hook, ssh to a host that does not answer) can otherwise make it wait
// for ever, and a started push is waited for when the application quits. The local commands
// take a moment even with hooks and a signing key; the push also has the network to cross.
struct GitTimeLimits {
    std::chrono::milliseconds command = std::chrono::minutes(2);
    std::chrono::milliseconds push = std::chrono::minutes(10);
};

// The last this many bytes of git's error output are kept for its failure's detail.
inline constexpr qsizetype kGitErrorOutputKept = 64 * 1024;

// Runs "/usr/bin/env git <arguments>" in `directory` as a child process in a process group of
// its own that inherits the application's environment (with `environment` applied) and
// standard output; its standard input is /dev/null. Unless the user chose an ssh command
// (GIT_SSH_COMMAND, GIT_SSH or git's core.sshCommand), ssh runs without prompts and gives up on
// a silent server.
// Standard error is collected while the child runs, its last kGitErrorOutputKept bytes kept.
// Fails with ScaffoldError::gitFailed (step: the first argument, "?" when there is none;
// detail: the trimmed error output, or "exit N" when it is not UTF-8) for a non-zero exit or
// after stopping a command that ran past its time limit, with std::system_error when the child
// cannot be started, and with CancellationError after terminating the child when `stop` is
// requested.
void runGitProcess(const QStringList& arguments, const QString& directory, std::stop_token stop,
                   const EnvironmentChanges& environment = {});

// runGitProcess with other time limits.
GitRunner gitProcessRunner(GitTimeLimits limits);

} // namespace qf
