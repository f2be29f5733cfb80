#pragma once

#include "model/child_process.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace qf {

// Runs one git command (arguments without the program name) in a folder, with changes to the
// environment it inherits for that command alone.
using GitRunner = std::function<void(const QStringList& arguments, const QString& directory,
                                     std::stop_token stop, const EnvironmentChanges& environment)>;

// Runs "/usr/bin/env git <arguments>" in `directory` as a child process that inherits the
// application's environment (with `environment` applied), standard input and standard output.
// Standard error is collected while the child runs. Fails with ScaffoldError::gitFailed (step:
// the first argument, "?" when there is none; detail: the trimmed error output, or "exit N"
// when it is not UTF-8) for a non-zero exit, with std::system_error when the child cannot be
// started, and with CancellationError after terminating the child when `stop` is requested.
void runGitProcess(const QStringList& arguments, const QString& directory, std::stop_token stop,
                   const EnvironmentChanges& environment = {});

} // namespace qf
