#include "awsapi/credential_process.h"

#include "awsapi/credentials_error.h"
#include "model/errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qf::awsapi {

std::optional<QStringList> splitShellWords(QStringView text) {
    QStringList words;
    QString word;
    bool inWord = false;
    qsizetype i = 0;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    };
    while (i < text.size()) {
        const QChar c = text[i];
        if (isBlank(c)) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
            ++i;
        } else if (c == u'\\') {
            if (i + 1 >= text.size()) {
                return std::nullopt;
            }
            word.append(text[i + 1]);
            inWord = true;
            i += 2;
        } else if (c == u'\'') {
            const qsizetype close = text.indexOf(u'\'', i + 1);
            if (close < 0) {
                return std::nullopt;
            }
            word.append(text.mid(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
        } else if (c == u'"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const QChar q = text[i];
                if (q == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (q == u'\\' && i + 1 < text.size() &&
                    (text[i + 1] == u'"' || text[i + 1] == u'\\')) {
                    word.append(text[i + 1]);
                    i += 2;
                    continue;
                }
                word.append(q);
                ++i;
            }
            if (!closed) {
                return std::nullopt;
            }
            inWord = true;
        } else {
            word.append(c);
            inWord = true;
            ++i;
        }
    }
    if (inWord) {
        words.append(word);
    }
    return words;
}

namespace {

// Output beyond this is not a credentials document.
constexpr qsizetype kOutputLimit = 1 << 20;

QString subject(const QString& profileName) {
    return QStringLiteral("The credential_process of the AWS profile “%1”").arg(profileName);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

struct PipePair {
    FileDescriptor read;
    FileDescriptor write;
};

void makePipe(PipePair& pipe, const QString& profileName) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw CredentialsError(
            QStringLiteral("%1 could not run: %2.")
                .arg(subject(profileName), QString::fromLocal8Bit(std::strerror(errno))));
    }
    pipe.read.adopt(fds[0]);
    pipe.write.adopt(fds[1]);
}

// Kills the child (when still running) and reaps it, exactly once.
class Child {
public:
    explicit Child(pid_t pid)
        : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Waits for the exit; nullopt when a stop request came first.
    std::optional<int> wait(const std::stop_token& stop) {
        using namespace std::chrono_literals;
        while (!stop.stop_requested()) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            if (done < 0 && errno != EINTR) {
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_;
};

// Reads both pipes to their ends; false when a stop request came first.
bool readAll(PipePair& out, PipePair& err, QByteArray& output, QByteArray& errors,
             const std::stop_token& stop, const QString& profileName) {
    FileDescriptor* sources[2] = {&out.read, &err.read};
    QByteArray* sinks[2] = {&output, &errors};
    while (sources[0]->get() >= 0 || sources[1]->get() >= 0) {
        if (stop.stop_requested()) {
            return false;
        }
        pollfd fds[2];
        int indexOf[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (sources[i]->get() >= 0) {
                fds[count] = {sources[i]->get(), POLLIN, 0};
                indexOf[count++] = i;
            }
        }
        const int ready = ::poll(fds, count, 50);
        if (ready < 0 && errno != EINTR) {
            throw CredentialsError(
                QStringLiteral("%1 could not be read: %2.")
                    .arg(subject(profileName), QString::fromLocal8Bit(std::strerror(errno))));
        }
        for (nfds_t k = 0; ready > 0 && k < count; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            const int i = indexOf[k];
            char buffer[8192];
            const ssize_t got = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, got);
                if (sinks[i]->size() > kOutputLimit) {
                    throw CredentialsError(
                        QStringLiteral("%1 wrote too much output.").arg(subject(profileName)));
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                sources[i]->reset();
            }
        }
    }
    return true;
}

} // namespace

Credentials runCredentialProcess(const QString& commandLine, const QString& profileName,
                                 std::stop_token stop) {
    const std::optional<QStringList> words = splitShellWords(commandLine);
    if (!words || words->isEmpty()) {
        throw CredentialsError(
            QStringLiteral("%1 is not a valid command line.").arg(subject(profileName)));
    }
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    std::vector<QByteArray> arguments;
    for (const QString& word : *words) {
        arguments.push_back(QFile::encodeName(word));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    PipePair out;
    PipePair err;
    makePipe(out, profileName);
    makePipe(err, profileName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    // Nothing of ours (sockets, keychain connections) leaks into the helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own, so that stopping it also ends whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out.write.reset();
    err.write.reset();
    if (spawned != 0) {
        throw CredentialsError(QStringLiteral("%1 could not run “%2”: %3.")
                                   .arg(subject(profileName), words->front(),
                                        QString::fromLocal8Bit(std::strerror(spawned))));
    }

    Child child(pid);
    QByteArray output;
    QByteArray errors;
    if (!readAll(out, err, output, errors, stop, profileName)) {
        throw CancellationError();
    }
    const std::optional<int> status = child.wait(stop);
    if (!status) {
        throw CancellationError();
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        // One arg() pass: a profile name holding "%2" must stay as it is.
        QString message =
            WIFSIGNALED(*status)
                ? QStringLiteral("%1 was ended by signal %2")
                      .arg(subject(profileName), QString::number(WTERMSIG(*status)))
                : QStringLiteral("%1 failed with exit status %2")
                      .arg(subject(profileName),
                           QString::number(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1));
        // Its error output is its own explanation; the standard output may hold secrets.
        const QString detail = QString::fromLocal8Bit(errors).trimmed().left(1000);
        if (!detail.isEmpty()) {
            message += QStringLiteral(": ") + detail;
        }
        if (!message.endsWith(u'.')) {
            message += u'.';
        }
        throw CredentialsError(message);
    }
    return parseCredentialProcessOutput(output, profileName);
}

Credentials parseCredentialProcessOutput(const QByteArray& output, const QString& profileName) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw CredentialsError(
            QStringLiteral("%1 didn’t print a JSON object.").arg(subject(profileName)));
    }
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("Version"));
    if (!version.isDouble() || version.toDouble() != 1) {
        throw CredentialsError(
            QStringLiteral("%1 printed a document without \"Version\": 1, the only version "
                           "supported.")
                .arg(subject(profileName)));
    }
    const auto text = [&](const char* key, bool required) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        const bool absent = value.isUndefined() || value.isNull() ||
                            (value.isString() && value.toString().isEmpty());
        if (value.isString() && !absent) {
            return value.toString();
        }
        if (required || !absent) {
            throw CredentialsError(QStringLiteral("%1 printed no valid %2.")
                                       .arg(subject(profileName), QLatin1String(key)));
        }
        return std::nullopt;
    };
    Credentials credentials;
    credentials.accessKeyId = *text("AccessKeyId", true);
    credentials.secretAccessKey = *text("SecretAccessKey", true);
    credentials.sessionToken = text("SessionToken", false);
    if (const std::optional<QString> expiration = text("Expiration", false)) {
        const QDateTime when = QDateTime::fromString(*expiration, Qt::ISODateWithMs);
        if (!when.isValid()) {
            throw CredentialsError(
                QStringLiteral("%1 printed no valid Expiration.").arg(subject(profileName)));
        }
        credentials.expiration = when.toUTC();
    }
    return credentials;
}

} // namespace qf::awsapi
