#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

namespace qf {

// One change to the environment a child inherits: a value sets the variable, none removes it.
struct EnvironmentChange {
    QByteArray name;
    std::optional<QByteArray> value;

    friend bool operator==(const EnvironmentChange&, const EnvironmentChange&) = default;
};
using EnvironmentChanges = std::vector<EnvironmentChange>;

struct ChildOptions {
    // The program and its arguments; a program without a '/' is looked up on PATH.
    QStringList command;
    QString directory; // empty: this process's working directory
    EnvironmentChanges environment;
    bool inputFromNull = false; // else this process's standard input
    bool collectOutput = false; // else this process's standard output (errors are always taken)
    // A process group of its own, so that stopping the child also ends whatever it started.
    bool ownProcessGroup = false;
    // How long a stopped child may take to end after SIGTERM before SIGKILL; zero: SIGKILL.
    std::chrono::milliseconds stopGrace{0};
    qsizetype outputLimit = -1; // per collected stream; -1: none
    // Standard error is cut to its last this many bytes as it arrives, and the child goes on
    // (outputLimit then applies to standard output alone); -1: all of it is kept.
    qsizetype errorsKept = -1;
    // How long the child may run before it is stopped (see stopGrace); zero: no limit.
    std::chrono::milliseconds timeLimit{0};
};

struct ChildResult {
    int status = 0; // as waitpid reports it
    QByteArray output;
    QByteArray errors;
    // A stream passed the output limit: the child was stopped then, its output cut there.
    bool overLimit = false;
    // The start of the error output was dropped to keep within errorsKept.
    bool errorsCut = false;
    // The child ran past the time limit and was stopped; the streams hold what came until then.
    bool timedOut = false;
};

// Why a child could not be run.
class ChildProcessError : public std::system_error {
public:
    enum class Stage {
        prepare, // pipes and descriptors for the child
        start,   // the program could not be started (missing, not executable, bad directory)
        wait,    // waiting for the child failed; it has been stopped
    };
    ChildProcessError(Stage stage, int error);
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

// Runs a program to its end without a shell and collects its standard error (and, when asked,
// its standard output) while it runs. The child starts with default signal handling and with
// none of this process's descriptors beyond the standard three. Its exit ends the wait even
// when a process it started still holds a pipe open; what is in the pipes then is taken.
// A stop request, before or during the run, stops the child and throws CancellationError;
// passing the time limit stops it and returns; other failures throw ChildProcessError.
ChildResult runChild(const ChildOptions& options, std::stop_token stop);

} // namespace qf
