#include "model/child_process.h"
#include "model/errors.h"
#include "model/file_descriptor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace qf {
namespace {

ChildOptions shell(const QString& script) {
    ChildOptions options;
    options.command = {QStringLiteral("sh"), QStringLiteral("-c"), script};
    options.collectOutput = true;
    return options;
}

TEST(ChildProcessTest, CollectsBothStreamsInTheChangedEnvironment) {
    ::setenv("QF_CHILD_KEPT", "kept", 1);
    ::setenv("QF_CHILD_REMOVED", "still here", 1);
    ChildOptions options = shell(QStringLiteral(
        "printf '%s|%s|%s' \"$QF_CHILD_KEPT\" \"$QF_CHILD_SET\" \"${QF_CHILD_REMOVED-removed}\"; "
        "echo problem >&2; exit 3"));
    options.environment = {{"QF_CHILD_SET", "set"}, {"QF_CHILD_REMOVED", std::nullopt}};
    const ChildResult result = runChild(options, {});
    ::unsetenv("QF_CHILD_KEPT");
    ::unsetenv("QF_CHILD_REMOVED");

    EXPECT_EQ(result.output.toStdString(), "kept|set|removed");
    EXPECT_EQ(result.errors.toStdString(), "problem\n");
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 3);
    EXPECT_FALSE(result.overLimit);
}

TEST(ChildProcessTest, TheChildsExitEndsTheWaitThoughWhatItStartedHoldsThePipes) {
    const ChildResult result = runChild(shell(QStringLiteral("sleep 600 & echo $!")), {});
    const pid_t left = result.output.trimmed().toInt();
    ASSERT_GT(left, 0) << result.output.toStdString();
    ::kill(left, SIGKILL);
    EXPECT_EQ(result.status, 0);
}

TEST(ChildProcessTest, OutputPastTheLimitStopsTheChild) {
    ChildOptions options = shell(QStringLiteral("exec yes"));
    options.outputLimit = 100'000;
    const ChildResult result = runChild(options, {});
    EXPECT_TRUE(result.overLimit);
    EXPECT_TRUE(WIFSIGNALED(result.status));
}

TEST(ChildProcessTest, AStopEndsTheChildAndWhatItStartedInItsOwnGroup) {
    // What the child starts holds a FIFO open for writing: it reads as ended once that is gone.
    QTemporaryDir tmp;
    const QByteArray fifo = tmp.filePath(QStringLiteral("fifo")).toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    FileDescriptor reader(::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);

    ChildOptions options = shell(QStringLiteral("(echo up; exec sleep 600) > '%1' & wait")
                                     .arg(QString::fromLocal8Bit(fifo)));
    options.ownProcessGroup = true;
    std::stop_source stop;
    std::jthread stopper([&] {
        char buffer[8];
        pollfd p{reader.get(), POLLIN, 0};
        while (::poll(&p, 1, -1) >= 0 && ::read(reader.get(), buffer, sizeof buffer) <= 0) {
        }
        stop.request_stop();
    });
    EXPECT_THROW(runChild(options, stop.get_token()), CancellationError);
    stopper.join();

    // A generous bound, only so that a survivor fails the test instead of hanging it.
    pollfd p{reader.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "what the child started survived";
    char byte;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0);
}

} // namespace
} // namespace qf
