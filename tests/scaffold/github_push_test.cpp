// The first push with the default git runner, to a repository on the fake GitHub over HTTPS
// under the real host name (through the fake's loopback proxy), authenticated by the token.

#include "fakes/github/fake_github_server.h"
#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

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

class GitHubPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        github().addUser("octo");
        github().addOrganization("octo-org", {"octo"});
        github().addRepository("octo-org", "demo");
        // git inherits this process's environment: the proxy and CA of the fake, and nothing of
        // the developer's own configuration.
        auto variables = test::isolatedGitEnvironment(tmp.path());
        for (const auto& [name, value] : server.gitEnvironment()) {
            variables[name] = value;
        }
        environment.emplace(variables);
        project = scaffolder.scaffold(test::demoInput(tmp.filePath("work")), {});
    }

    fakes::FakeGitHub& github() { return server.github(); }

    QByteArray git(const QStringList& arguments) {
        const auto result = runProgram("git", arguments, project);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.out;
    }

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

    EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}),
              "https://github.com/octo-org/demo.git\n");
    EXPECT_FALSE(readBytes(project + "/.git/config").contains(token.c_str()));
}

TEST_F(GitHubPushTest, ARefusedPushReportsGitHubsAnswerAndLeavesNoToken) {
    // A token without the workflow scope may not push a workflow file.
    const std::string token = github().addToken("octo", {"repo"});
    try {
        scaffolder.pushToGitHub(project, "octo-org/demo", QString::fromStdString(token), {});
        FAIL() << "the push succeeded";
    } catch (const ScaffoldError& error) {
        EXPECT_EQ(error.kind(), ScaffoldError::Kind::gitFailed);
        EXPECT_EQ(error.first(), "push");
        EXPECT_TRUE(error.detail().contains("without `workflow` scope")) << error.what();
        // The message reaches the screen: git must not have quoted the address with the token.
        EXPECT_FALSE(error.message().contains(QString::fromStdString(token))) << error.what();
    }
    EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}),
              "https://github.com/octo-org/demo.git\n");
    EXPECT_FALSE(readBytes(project + "/.git/config").contains(token.c_str()));
}

} // namespace
} // namespace qf
