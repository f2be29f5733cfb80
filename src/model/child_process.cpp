#include "model/child_process.h"

#include "model/errors.h"
#include "model/file_descriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qf {

namespace {

const char* describe(ChildProcessError::Stage stage) {
    switch (stage) {
    case ChildProcessError::Stage::prepare:
        return "Couldn't prepare a child process";
    case ChildProcessError::Stage::start:
        return "Couldn't start a child process";
    case ChildProcessError::Stage::wait:
        return "Couldn't wait for a child process";
    }
    return "Child process failed";
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ChildProcessError(ChildProcessError::Stage::prepare, errno);
    }
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// This process's environment with the changes applied.
std::vector<QByteArray> environmentWith(const EnvironmentChanges& changes) {
    std::vector<QByteArray> entries;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArrayView text(*entry);
        const qsizetype equals = text.indexOf('=');
        const QByteArrayView name = equals < 0 ? text : text.first(equals);
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const EnvironmentChange& change) { return change.name == name; })) {
            entries.emplace_back(text.toByteArray());
        }
    }
    for (const EnvironmentChange& change : changes) {
        if (change.value) {
            entries.push_back(change.name + '=' + *change.value);
        }
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<QByteArray>& strings) {
    std::vector<char*> pointers;
    for (QByteArray& string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A descriptor that becomes readable when the child exits; -1 on kernels without pidfd.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// A started child: stopped and reaped when left before it has been reaped, so that no path,
// exceptions included, leaves it running or a zombie.
class RunningChild {
public:
    RunningChild(pid_t pid, const ChildOptions& options)
        : pid_(pid)
        , pidFd_(openPidFd(pid))
        , group_(options.ownProcessGroup)
        , grace_(options.stopGrace) {}
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() {
        if (!reaped_) {
            stop();
        }
    }

    int pidFd() const { return pidFd_.get(); }

    // The child's status once it has exited; nothing while it still runs (when not blocking).
    std::optional<int> reap(bool block) {
        int status = 0;
        while (true) {
            const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return status;
            }
            if (r == 0) {
                return std::nullopt;
            }
            if (errno != EINTR) {
                reaped_ = true; // not our child any more (cannot happen); treat as finished
                return 0;
            }
        }
    }

    // Asks the child to end and gives it the grace period to clean up, then kills it (and its
    // group, which also ends what it left behind); returns its status.
    int stop() {
        using namespace std::chrono;
        const pid_t target = group_ ? -pid_ : pid_;
        if (grace_ > milliseconds::zero()) {
            ::kill(target, SIGTERM);
            const auto deadline = steady_clock::now() + grace_;
            while (!hasExited() && steady_clock::now() < deadline) {
                pollfd p{pidFd_.get(), POLLIN, 0};
                ::poll(&p, pidFd_.get() >= 0 ? 1 : 0, 50);
            }
        }
        // Not yet reaped, so the pid (and the group's id) cannot have been reused.
        ::kill(target, SIGKILL);
        return *reap(true);
    }

private:
    bool hasExited() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return errno != EINTR;
        }
        return info.si_pid == pid_;
    }

    pid_t pid_;
    FileDescriptor pidFd_;
    bool group_;
    std::chrono::milliseconds grace_;
    bool reaped_ = false;
};

struct Stream {
    FileDescriptor fd;
    QByteArray* into;
    qsizetype kept = -1; // the last this many bytes are kept; -1: all
    bool* cut = nullptr; // set when bytes were dropped from the front
};

enum class ReadResult { data, wouldBlock, end };

// Appends one chunk of what the pipe holds.
ReadResult readSome(Stream& stream) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            stream.into->append(buffer, n);
            if (stream.kept >= 0 && stream.into->size() > stream.kept) {
                stream.into->remove(0, stream.into->size() - stream.kept);
                *stream.cut = true;
            }
            return ReadResult::data;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return ReadResult::wouldBlock;
        }
        return ReadResult::end;
    }
}

} // namespace

ChildProcessError::ChildProcessError(Stage stage, int error)
    : std::system_error(error, std::generic_category(), describe(stage))
    , stage_(stage) {}

ChildResult runChild(const ChildOptions& options, std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (options.command.isEmpty()) {
        throw ChildProcessError(ChildProcessError::Stage::start, ENOENT);
    }

    std::vector<QByteArray> arguments;
    for (const QString& argument : options.command) {
        arguments.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<QByteArray> environment;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        environment = environmentWith(options.environment);
        envp = pointersTo(environment);
    }
    const QByteArray directory = QFile::encodeName(options.directory);

    ChildResult result;
    Pipe errorPipe = makePipe();
    Pipe outputPipe;
    if (options.collectOutput) {
        outputPipe = makePipe();
    }
    FileDescriptor stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopFd.get() < 0) {
        throw ChildProcessError(ChildProcessError::Stage::prepare, errno);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.inputFromNull) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.collectOutput) {
        posix_spawn_file_actions_adddup2(&actions, outputPipe.write.get(), STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, errorPipe.write.get(), STDERR_FILENO);
    // Nothing of ours (sockets, keychain connections) leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!directory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    }
    // The child starts with default signal handling, whatever this process ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int spawnError = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(),
                                          envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        throw ChildProcessError(ChildProcessError::Stage::start, spawnError);
    }
    errorPipe.write.reset();
    outputPipe.write.reset();
    RunningChild child(pid, options);

    Stream streams[] = {
        {std::move(outputPipe.read), &result.output},
        {std::move(errorPipe.read), &result.errors, options.errorsKept, &result.errorsCut}};
    const auto overLimit = [&](const Stream& stream) {
        return stream.kept < 0 && options.outputLimit >= 0 &&
               stream.into->size() > options.outputLimit;
    };
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        options.timeLimit > std::chrono::milliseconds::zero()
            ? std::optional(Clock::now() + options.timeLimit)
            : std::nullopt;

    // Wakes the loop below when a stop is requested; destroyed before stopFd is closed.
    std::stop_callback onStop(stop, [fd = stopFd.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });

    // Collect the output while the child runs, so a child that writes more than a pipe holds
    // never blocks. The child's exit ends the wait even when a process it started still holds
    // a pipe open.
    std::optional<int> status;
    while (!status) {
        pollfd fds[4];
        int streamIndex[2] = {-1, -1};
        nfds_t count = 0;
        fds[count++] = {stopFd.get(), POLLIN, 0};
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd.get() >= 0) {
                streamIndex[i] = static_cast<int>(count);
                fds[count++] = {streams[i].fd.get(), POLLIN, 0};
            }
        }
        const int pidIndex = child.pidFd() >= 0 ? static_cast<int>(count) : -1;
        if (pidIndex >= 0) {
            fds[count++] = {child.pidFd(), POLLIN, 0};
        }
        int timeout = pidIndex >= 0 ? -1 : 50;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                result.status = child.stop();
                result.timedOut = true;
                return result;
            }
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                timeout < 0 ? INT_MAX : timeout, left.count()));
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            child.stop();
            throw ChildProcessError(ChildProcessError::Stage::wait, error);
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            child.stop();
            throw CancellationError();
        }
        for (int i = 0; i < 2; ++i) {
            if (ready <= 0 || streamIndex[i] < 0 || fds[streamIndex[i]].revents == 0) {
                continue;
            }
            if (readSome(streams[i]) == ReadResult::end) {
                streams[i].fd.reset();
            }
            if (overLimit(streams[i])) {
                result.status = child.stop();
                result.overLimit = true;
                return result;
            }
        }
        if (pidIndex < 0 || (ready > 0 && fds[pidIndex].revents != 0)) {
            status = child.reap(pidIndex >= 0);
        }
    }
    result.status = *status;

    // What the child wrote just before it exited; a process it left behind may keep a pipe
    // open, so take only what is there now.
    for (Stream& stream : streams) {
        if (stream.fd.get() < 0) {
            continue;
        }
        ::fcntl(stream.fd.get(), F_SETFL, O_NONBLOCK);
        while (readSome(stream) == ReadResult::data) {
            if (overLimit(stream)) {
                result.overLimit = true;
                return result;
            }
        }
    }
    return result;
}

} // namespace qf
