#include "scaffold/git_process.h"

#include "model/errors.h"
#include "scaffold/strict_utf8.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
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

enum class ReadResult { data, wouldBlock, end };

// Appends one chunk of what the pipe holds.
ReadResult readSome(int fd, QByteArray& into) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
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

// Waits for the child; returns its status, or nothing when it is still running.
std::optional<int> reap(pid_t pid, bool block) {
    int status = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return 0; // Not our child any more (cannot happen); treat as finished.
        }
    }
}

// Asks the child to end, gives it a moment to clean up, then kills it.
void terminate(pid_t pid, int pidFd) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 40; ++waited) { // up to two seconds
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                break;
            }
        } else {
            if (reap(pid, false)) {
                return;
            }
            ::usleep(50'000);
        }
    }
    if (!reap(pid, false)) {
        ::kill(pid, SIGKILL);
        reap(pid, true);
    }
}

QString errorDetail(const QByteArray& output, int exitCode) {
    if (const auto text = strictUtf8(output)) {
        return text->trimmed();
    }
    return QStringLiteral("exit ") + QString::number(exitCode);
}

} // namespace

void runGitProcess(const QStringList& arguments, const QString& directory, std::stop_token stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }

    std::vector<std::string> argumentBytes{"/usr/bin/env", "git"};
    for (const QString& argument : arguments) {
        argumentBytes.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& argument : argumentBytes) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const QByteArray workingDirectory = QFile::encodeName(directory);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throwErrno(errno, "Couldn't start git");
    }
    Fd errRead(pipeFds[0]);
    Fd errWrite(pipeFds[1]);
    Fd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopFd.get() < 0) {
        throwErrno(errno, "Couldn't start git");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    if (!workingDirectory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
    }
    // The child starts with default signal handling, whatever this process ignores or blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        throwErrno(spawnError, "Couldn't start git");
    }
    errWrite.reset();
    Fd pidFd(openPidFd(pid));

    // Wakes the loop below when a stop is requested; destroyed before stopFd is closed.
    std::stop_callback onStop(stop, [fd = stopFd.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });

    // Collect standard error while the child runs, so a child that writes more than the pipe
    // holds never blocks. The child's exit ends the wait even when a process it started still
    // holds the pipe open.
    QByteArray errorOutput;
    std::optional<int> status;
    while (!status) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {stopFd.get(), POLLIN, 0};
        const int errIndex = errRead.get() >= 0 ? static_cast<int>(count) : -1;
        if (errIndex >= 0) {
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        const int pidIndex = pidFd.get() >= 0 ? static_cast<int>(count) : -1;
        if (pidIndex >= 0) {
            fds[count++] = {pidFd.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, count, pidIndex >= 0 ? -1 : 50);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            terminate(pid, pidFd.get());
            throwErrno(error, "Couldn't wait for git");
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            terminate(pid, pidFd.get());
            throw CancellationError();
        }
        if (errIndex >= 0 && fds[errIndex].revents != 0 &&
            readSome(errRead.get(), errorOutput) == ReadResult::end) {
            errRead.reset();
        }
        if (pidIndex < 0 || (ready > 0 && fds[pidIndex].revents != 0)) {
            status = reap(pid, pidIndex >= 0);
        }
    }

    // What the child wrote just before it exited; a process it left behind may keep the pipe
    // open, so take only what is there now.
    if (errRead.get() >= 0) {
        ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
        while (readSome(errRead.get(), errorOutput) == ReadResult::data) {
        }
    }

    const int exitCode = WIFEXITED(*status)     ? WEXITSTATUS(*status)
                         : WIFSIGNALED(*status) ? 128 + WTERMSIG(*status)
                                                : 1;
    if (exitCode == 0) {
        return;
    }
    throw ScaffoldError::gitFailed(arguments.isEmpty() ? QStringLiteral("?") : arguments.first(),
                                   errorDetail(errorOutput, exitCode));
}

} // namespace qf
