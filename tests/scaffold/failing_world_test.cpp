// The files and programs around the project failing: a disk that fills up under the project
// folder and the AWS files, and a computer without git.

#include "awsapi/credentials_error.h"
#include "awsapi/sso_cache.h"
#include "child_checks.h"
#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold/project_templates.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace qf {
namespace {

using test::filesBelow;
using test::modeOf;
using test::readBytes;
using testing::HasSubstr;
using testing::IsEmpty;

// Root may make a mount namespace with a tmpfs of its own (so may the mapped root of
// scripts/sealed.sh's namespace).
bool ownTmpfsAvailable() {
    const QTemporaryDir mountPoint;
    return test::runProgram(QStringLiteral("unshare"), {"--mount", "mount", "-t", "tmpfs", "-o",
                                                        "size=4k", "tmpfs", mountPoint.path()})
               .exitCode == 0;
}

// Runs `body` on a 64 KiB tmpfs in a mount namespace of this process alone, then ends the
// process: 0 when every check held. The tmpfs goes with the process.
[[noreturn]] void onASmallDisk(const std::function<void(const QString& root)>& body) {
    {
        const QTemporaryDir mountPoint;
        const QByteArray path = QFile::encodeName(mountPoint.path());
        if (!test::privateMountNamespace() ||
            ::mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k") != 0) {
            ADD_FAILURE() << "no tmpfs of its own: " << std::strerror(errno);
        } else {
            body(mountPoint.path());
            ::umount2(path.constData(), MNT_DETACH);
        }
    }
    test::exitWithChecks();
}

// Takes the last free byte of the file system that holds `folder`.
void fillUp(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

awsapi::SSOCachedToken ssoToken(const QString& accessToken) {
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(1);
    return {accessToken,
            later,
            QStringLiteral("refresh-") + accessToken,
            QStringLiteral("client-id"),
            QStringLiteral("client-secret"),
            later};
}

// Every write of the project folder and of the user's AWS files meets the full disk: each fails
// with the file system's reason, the files that were there keep their bytes and mode, and no
// temporary file stays behind.
void writeToAFullDisk(const QString& root) {
    const QString aws = root + QStringLiteral("/home/.aws");
    const QString cache = aws + QStringLiteral("/sso/cache");
    const QString config = aws + QStringLiteral("/config");
    const QString startUrl = QStringLiteral("https://acme.awsapps.com/start");
    const QString cacheFile = cache + u'/' + awsapi::ssoCacheFileName(QStringLiteral("corp"));
    const QByteArray configText = "[profile org-admin]\nregion = us-east-1\n";
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_TRUE(test::writeBytes(config, configText));
    ASSERT_TRUE(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(test::writeBytes(cacheFile, {})); // as "aws sso login" leaves it
    ASSERT_TRUE(awsapi::writeCachedSSOToken(cache, QStringLiteral("corp"), startUrl,
                                            QStringLiteral("us-east-1"),
                                            ssoToken(QStringLiteral("old"))));
    const QByteArray cacheText = readBytes(cacheFile);
    fillUp(root);

    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const FileScaffolder scaffolder(config);
    const ScaffoldInput input = test::demoInput(root + QStringLiteral("/projects"));

    // Folders take no room on a tmpfs: the project's first file is what fails.
    try {
        scaffolder.scaffold(input, {});
        ADD_FAILURE() << "the project folder was written";
    } catch (const ScaffoldError& error) {
        EXPECT_STREQ(
            error.what(),
            ScaffoldError::writeFailed(projectFiles(input).front().relativePath, noSpace).what());
    }
    try {
        scaffolder.writeAWSProfiles(input, {});
        ADD_FAILURE() << "the profiles were written";
    } catch (const ScaffoldError& error) {
        EXPECT_STREQ(error.what(), ScaffoldError::writeFailed(config, noSpace).what());
    }
    try {
        awsapi::writeCachedSSOToken(cache, QStringLiteral("corp"), startUrl,
                                    QStringLiteral("us-east-1"), ssoToken(QStringLiteral("new")));
        ADD_FAILURE() << "the renewed token was written";
    } catch (const awsapi::CredentialsError& error) {
        EXPECT_THAT(error.what(), HasSubstr(noSpace.toStdString()));
    }

    EXPECT_EQ(readBytes(config), configText);
    EXPECT_EQ(modeOf(config), 0600);
    EXPECT_EQ(readBytes(cacheFile), cacheText);
    EXPECT_EQ(filesBelow(aws, QDir::Files),
              QStringList({QStringLiteral("config"), QDir(aws).relativeFilePath(cacheFile)}));
    EXPECT_THAT(filesBelow(input.destination, QDir::Files), IsEmpty());
}

TEST(FullDiskTest, WritesFailWithTheReasonAndLeaveEveryFileAsItWas) {
    if (!ownTmpfsAvailable()) {
        GTEST_SKIP() << "a tmpfs in a mount namespace needs root (or scripts/sealed.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(onASmallDisk(writeToAFullDisk), testing::ExitedWithCode(0), "");
}

TEST(MissingGitTest, PublishingFailsAtTheFirstCommandAndSaysWhy) {
    const QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("bin")));
    const FileScaffolder scaffolder(tmp.filePath("aws-config"));
    const QString project = scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {});

    // A search path without git, and the system's messages untranslated.
    const test::ScopedEnvironment environment(
        {{"PATH", tmp.filePath("bin").toStdString()}, {"LC_ALL", "C"}});
    try {
        scaffolder.pushToGitHub(project, "octo-org/demo", "gho_secret", {});
        ADD_FAILURE() << "published without git";
    } catch (const ScaffoldError& error) {
        EXPECT_EQ(error.first(), "init");
        EXPECT_THAT(error.what(), HasSubstr("git init failed: "));
        EXPECT_THAT(error.detail().toStdString(), HasSubstr("'git': No such file or directory"));
    }
    EXPECT_FALSE(QFileInfo::exists(project + "/.git"));
}

} // namespace
} // namespace qf
