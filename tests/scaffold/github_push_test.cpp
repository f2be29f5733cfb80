// The first push with the default git runner, to a repository on the fake GitHub over HTTPS
// under the real host name (through the fake's loopback proxy), authenticated by the token.

#include "fakes/github/fake_github_server.h"
#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {
namespace {

using test::readBytes;
using test::runProgram;

// The user's git setup at its most dangerous for a token: a credential helper that stores what it
// is given in plain text (already holding another login for the host), askpass programs that
// answer any question, and a recording git first on PATH that logs every command line and the
// project's .git/config after every command. The way to the fake (its proxy) comes through
// GIT_CONFIG_COUNT entries, which the push must keep.
class GitHubPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        github().addUser("octo");
        github().addOrganization("octo-org", {"octo"});
        github().addRepository("octo-org", "demo");

        const QString realGit = QStandardPaths::findExecutable("git");
        ASSERT_FALSE(realGit.isEmpty());
        ASSERT_TRUE(QDir().mkpath(tmp.filePath("bin")));
        writeScript("bin/git", "#!/bin/sh\n"
                               "printf 'command:' >> '" +
                                   log() +
                                   "'\n"
                                   "printf ' %s' \"$@\" >> '" +
                                   log() +
                                   "'\n"
                                   "echo >> '" +
                                   log() +
                                   "'\n"
                                   "'" +
                                   realGit +
                                   "' \"$@\"\n"
                                   "status=$?\n"
                                   "cat .git/config >> '" +
                                   log() +
                                   "' 2>/dev/null\n"
                                   "exit $status\n");
        writeScript("askpass",
                    "#!/bin/sh\ntouch '" + tmp.filePath("asked") + "'\necho stored-secret\n");
        ASSERT_TRUE(test::writeBytes(tmp.filePath(".gitconfig"),
                                     "[credential]\n\thelper = store\n[core]\n\taskPass = " +
                                         tmp.filePath("askpass").toUtf8() + "\n"));
        ASSERT_TRUE(test::writeBytes(credentialStore(), kStoredLogin));

        // git inherits this process's environment: the fake's test CA, and nothing of the
        // developer's own configuration.
        auto variables = test::isolatedGitEnvironment(tmp.path());
        for (const auto& [name, value] : server.gitEnvironment()) {
            variables[name] = value;
        }
        for (const char* name : {"https_proxy", "HTTPS_PROXY"}) {
            variables.insert_or_assign(name, "");
        }
        variables.insert_or_assign("GIT_CONFIG_GLOBAL", tmp.filePath(".gitconfig").toStdString());
        variables.insert_or_assign("GIT_CONFIG_COUNT", "1");
        variables.insert_or_assign("GIT_CONFIG_KEY_0", "http.proxy");
        variables.insert_or_assign("GIT_CONFIG_VALUE_0", server.proxy().url());
        variables.insert_or_assign("GIT_ASKPASS", tmp.filePath("askpass").toStdString());
        variables.insert_or_assign("SSH_ASKPASS", tmp.filePath("askpass").toStdString());
        variables.insert_or_assign("GIT_TERMINAL_PROMPT", "1");
        variables.insert_or_assign("PATH", tmp.filePath("bin").toStdString() + ":" +
                                               qEnvironmentVariable("PATH").toStdString());
        environment.emplace(variables);
        project = scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {});
    }

    fakes::FakeGitHub& github() { return server.github(); }
    QString log() const { return tmp.filePath("git.log"); }
    QString credentialStore() const { return tmp.filePath(".git-credentials"); }

    void writeScript(const QString& relative, const QString& text) {
        ASSERT_TRUE(test::writeBytes(tmp.filePath(relative), text.toUtf8()));
        ASSERT_TRUE(QFile::setPermissions(tmp.filePath(relative),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QByteArray git(const QStringList& arguments) {
        const auto result = runProgram("git", arguments, project);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.out;
    }

    // The detail of the push's failure, which must not quote the token: the message reaches the
    // screen.
    QString refusedPushDetail(const std::string& token) {
        try {
            scaffolder.pushToGitHub(project, "octo-org/demo", QString::fromStdString(token), {});
            ADD_FAILURE() << "the push succeeded";
        } catch (const ScaffoldError& error) {
            EXPECT_EQ(error.kind(), ScaffoldError::Kind::gitFailed);
            EXPECT_EQ(error.first(), "push");
            EXPECT_FALSE(error.message().contains(QString::fromStdString(token))) << error.what();
            return error.detail();
        }
        return {};
    }

    // The token reached no command line, no .git/config at any moment, no credential store, and
    // nobody was asked for a password; the project keeps only the public address.
    void expectNoTokenLeft(const std::string& token) {
        const QByteArray recorded = readBytes(log());
        EXPECT_TRUE(recorded.contains("command: push -u origin main\n")) << recorded.toStdString();
        EXPECT_FALSE(recorded.contains(token.c_str())) << recorded.toStdString();
        EXPECT_EQ(readBytes(credentialStore()), kStoredLogin);
        EXPECT_FALSE(QFile::exists(tmp.filePath("asked")));
        EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}),
                  "https://github.com/octo-org/demo.git\n");
    }

    inline static const QByteArray kStoredLogin = "https://someone:stored-secret@github.com\n";
    QTemporaryDir tmp;
    fakes::FakeGitHubServer server;
    std::optional<test::ScopedEnvironment> environment;
    FileScaffolder scaffolder{tmp.filePath("aws-config")};
    QString project;
};

TEST_F(GitHubPushTest, PushesWithTheTokenAndKeepsOnlyThePublicAddress) {
    const std::string token = github().addToken("octo");
    scaffolder.pushToGitHub(project, "octo-org/demo", QString::fromStdString(token), {});

    const auto repository = github().repository("octo-org", "demo");
    ASSERT_TRUE(repository);
    const QString bare = QString::fromStdString(repository->gitDirectory);
    EXPECT_EQ(git({"--git-dir", bare, "rev-parse", "main"}), git({"rev-parse", "HEAD"}));
    EXPECT_EQ(git({"--git-dir", bare, "show", "main:.github/workflows/deploy.yml"}),
              readBytes(project + "/.github/workflows/deploy.yml"));

    // git answered the fake's challenge with the token as the password.
    bool authenticated = false;
    for (const auto& request : github().requests()) {
        const auto authorization = request.header("Authorization");
        if (authorization &&
            *authorization ==
                "Basic " +
                    QByteArray::fromStdString("x-access-token:" + token).toBase64().toStdString()) {
            authenticated = true;
        }
    }
    EXPECT_TRUE(authenticated);

    expectNoTokenLeft(token);
}

TEST_F(GitHubPushTest, ARefusedPushReportsGitHubsAnswerAndLeavesNoToken) {
    // A token without the workflow scope may not push a workflow file.
    const std::string token = github().addToken("octo", {"repo"});
    const QString detail = refusedPushDetail(token);
    EXPECT_TRUE(detail.contains("without `workflow` scope")) << detail.toStdString();
    expectNoTokenLeft(token);
}

TEST_F(GitHubPushTest, AnUnknownTokenFailsAtOnceWithoutAskingForALogin) {
    const std::string token = "gho_unknown";
    const QString detail = refusedPushDetail(token);
    // Refused, git asked no helper, askpass program or terminal for another login.
    EXPECT_TRUE(detail.contains("terminal prompts disabled")) << detail.toStdString();
    expectNoTokenLeft(token);
}

} // namespace
} // namespace qf
