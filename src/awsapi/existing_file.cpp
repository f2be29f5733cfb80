#include "awsapi/existing_file.h"

#include "model/file_descriptor.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf::awsapi {
namespace {

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category());
}

// The errors that say the file, or a folder on its way, is not there.
bool isGone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                     static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail(written < 0 ? errno : EIO); // a write of nothing would loop for ever
        }
        done += written;
    }
}

// Flushes the file to the disk and closes it; a failed close counts (NFS reports late write
// errors there).
void syncAndClose(FileDescriptor& fd) {
    if (::fsync(fd.get()) != 0) {
        fail(errno);
    }
    if (::close(fd.release()) != 0) {
        fail(errno);
    }
}

// Removes a name when it goes out of scope.
class RemovedAtExit {
public:
    explicit RemovedAtExit(QByteArray path)
        : path_(std::move(path)) {}
    RemovedAtExit(const RemovedAtExit&) = delete;
    RemovedAtExit& operator=(const RemovedAtExit&) = delete;
    ~RemovedAtExit() { ::unlink(path_.constData()); }

private:
    QByteArray path_;
};

bool rewrite(const QByteArray& target, const QByteArray& bytes) {
    FileDescriptor fd(::open(target.constData(), O_WRONLY | O_CLOEXEC)); // never O_CREAT
    if (fd.get() < 0) {
        if (isGone(errno)) {
            return false;
        }
        fail(errno);
    }
    // Where the file system cannot reserve room, the write below reports a full disk instead.
    if (const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes.size()));
        error != 0 && error != EOPNOTSUPP && error != EINVAL) {
        fail(error);
    }
    writeAll(fd.get(), bytes);
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
        fail(errno);
    }
    syncAndClose(fd);
    return true;
}

bool swap(const QByteArray& target, const QByteArray& bytes) {
    struct stat status {};
    if (::stat(target.constData(), &status) != 0) {
        if (isGone(errno)) {
            return false;
        }
        fail(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    // Beside the target, so on its file system. mkostemp creates it 0600, so the content is
    // never readable by others before it takes the target's mode.
    QByteArray temporary = target + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail(errno);
    }
    // Whatever happens, the temporary name goes: after the swap it holds the old content.
    const RemovedAtExit removal(temporary);
    writeAll(fd.get(), bytes);
    if (::fchmod(fd.get(), status.st_mode & 07777) != 0) {
        fail(errno);
    }
    syncAndClose(fd);
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                    RENAME_EXCHANGE) == 0) {
        return true;
    }
    const int error = errno;
    if (isGone(error)) {
        return false; // removed meanwhile: a rename would have made it anew
    }
    if (error == EINVAL || error == ENOSYS || error == EXDEV || error == EBUSY) {
        // A file system (or kernel) that cannot swap, or a file mounted on its own.
        return rewrite(target, bytes);
    }
    fail(error);
}

} // namespace

bool replaceExistingFile(const QString& path, const QByteArray& bytes, Replacement how) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    if (!resolved) {
        if (isGone(errno)) {
            return false;
        }
        fail(errno);
    }
    const QByteArray target(resolved.get());
    return how == Replacement::swap ? swap(target, bytes) : rewrite(target, bytes);
}

} // namespace qf::awsapi
