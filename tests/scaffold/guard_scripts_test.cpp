#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace qf {
namespace {

using test::readBytes;
using test::runProgram;
using test::writeBytes;

// Stands in for the AWS CLI: records its arguments, answers the guard's identity question with
// FAKE_ACCOUNT (failing without one) and otherwise says that it ran.
constexpr char kFakeAws[] = R"(#!/bin/bash
printf '%s\n' "$*" >> "$AWS_CALLS"
if [[ "$*" == *"--output json sts get-caller-identity" ]]; then
  [[ -n "${FAKE_ACCOUNT:-}" ]] || { echo "token expired" >&2; exit 255; }
  printf '{"UserId": "AROA:s", "Account": "%s", "Arn": "arn:aws:sts::%s:assumed-role/r/s"}\n' \
    "$FAKE_ACCOUNT" "$FAKE_ACCOUNT"
  exit 0
fi
echo "real aws ran"
)";

class GuardScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        project = FileScaffolder(tmp.filePath("aws-config"))
                      .scaffold(test::demoInput(tmp.filePath("work")), {});
        ASSERT_TRUE(QDir().mkpath(fakeBin()));
        ASSERT_TRUE(writeBytes(fakeBin() + "/aws", kFakeAws));
        QFile::setPermissions(fakeBin() + "/aws", QFile::ReadOwner | QFile::ExeOwner);
        // Only what the guard needs besides aws, for a machine without any AWS CLI.
        ASSERT_TRUE(QDir().mkpath(tools()));
        for (const char* tool : {"bash", "cat", "dirname", "python3"}) {
            const QString found = systemTool(tool);
            ASSERT_FALSE(found.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(found, tools() + '/' + tool));
        }
    }

    static QString systemTool(const char* tool) {
        for (const char* dir : {"/usr/bin", "/bin"}) {
            const QString path = QString(dir) + '/' + tool;
            if (QFileInfo(path).isExecutable()) {
                return path;
            }
        }
        return {};
    }

    QString fakeBin() const { return tmp.filePath("fake-bin"); }
    QString tools() const { return tmp.filePath("tools"); }
    QString calls() const { return tmp.filePath("calls"); }

    test::ProcessResult run(const QString& program, const QStringList& arguments,
                            std::map<QString, QString> environment) {
        environment.emplace("AWS_CALLS", calls());
        environment.emplace("PATH", project + "/bin:" + fakeBin() + ":/usr/bin:/bin");
        return runProgram(program, arguments, project + "/Code", environment);
    }

    QTemporaryDir tmp;
    QString project;
};

TEST_F(GuardScriptsTest, TheGuardForcesTheProfileAndChecksTheAccount) {
    const QByteArray refused =
        "aws-safe: refusing to run with credential/profile override flags inside a project.\n";
    struct Case {
        const char* name;
        const char* activeEnv;
        QStringList arguments;
        std::map<QString, QString> environment;
        bool realAwsOnlyInHint; // PATH holds no aws; bin/.aws-real-bin names the stand-in
        int exitCode;
        QByteArray out;
        QByteArray calls;
    };
    const QStringList identity = {"sts", "get-caller-identity"};
    const Case cases[] = {
        {"dev, right account",
         "dev\n",
         identity,
         {{"FAKE_ACCOUNT", "111111111111"}},
         false,
         0,
         "real aws ran\n",
         "--profile demo-dev --output json sts get-caller-identity\n"
         "--profile demo-dev sts get-caller-identity\n"},
        {"the real aws named by the hint file",
         "dev\n",
         identity,
         {{"FAKE_ACCOUNT", "111111111111"}},
         true,
         0,
         "real aws ran\n",
         "--profile demo-dev --output json sts get-caller-identity\n"
         "--profile demo-dev sts get-caller-identity\n"},
        {"no active-env file means dev",
         nullptr,
         {"s3", "ls"},
         {{"FAKE_ACCOUNT", "111111111111"}},
         false,
         0,
         "real aws ran\n",
         "--profile demo-dev --output json sts get-caller-identity\n--profile demo-dev s3 ls\n"},
        {"--profile", "dev\n", {"s3", "ls", "--profile", "x"}, {}, false, 1, refused, ""},
        {"--shared-credentials-file",
         "dev\n",
         {"--shared-credentials-file", "/tmp/c", "s3", "ls"},
         {},
         false,
         1,
         refused,
         ""},
        {"prod without confirmation",
         "prod\n",
         identity,
         {{"FAKE_ACCOUNT", "222222222222"}},
         false,
         1,
         "aws-safe: Prod guardrail triggered. Set CONFIRM_PROD=YES to run prod commands.\n",
         ""},
        {"prod confirmed",
         "prod\n",
         identity,
         {{"FAKE_ACCOUNT", "222222222222"}, {"CONFIRM_PROD", "YES"}},
         false,
         0,
         "real aws ran\n",
         "--profile demo-prod --output json sts get-caller-identity\n"
         "--profile demo-prod sts get-caller-identity\n"},
        {"wrong account",
         "dev\n",
         identity,
         {{"FAKE_ACCOUNT", "999999999999"}},
         false,
         1,
         "aws-safe: WRONG ACCOUNT\n  expected: 111111111111\n  actual:   999999999999\n"
         "  profile:  demo-dev\n",
         "--profile demo-dev --output json sts get-caller-identity\n"},
        {"not signed in",
         "dev\n",
         identity,
         {{"AWS_ORG_PROFILE", "org-admin"}},
         false,
         1,
         "aws-safe: not authenticated (SSO expired?)\n"
         "Try: FAKE sso login --profile org-admin\n"
         "Or:  FAKE sso login --profile <your-org-profile>\n",
         "--profile demo-dev --output json sts get-caller-identity\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(calls());
        QFile::remove(project + "/.aws/active-env");
        if (c.activeEnv) {
            ASSERT_TRUE(writeBytes(project + "/.aws/active-env", c.activeEnv));
        }
        ASSERT_TRUE(writeBytes(project + "/bin/.aws-real-bin",
                               c.realAwsOnlyInHint ? (fakeBin() + "/aws").toUtf8() : ""));
        auto environment = c.environment;
        if (c.realAwsOnlyInHint) {
            environment.emplace("PATH", project + "/bin:" + tools());
        }
        const auto result = run(project + "/bin/aws", c.arguments, environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_EQ(result.out, QByteArray(c.out).replace("FAKE", (fakeBin() + "/aws").toUtf8()));
        EXPECT_EQ(readBytes(calls()), c.calls);
    }
}

TEST_F(GuardScriptsTest, WithoutAnAwsProgramTheGuardSaysSo) {
    const auto result =
        run(project + "/bin/aws", {"s3", "ls"}, {{"PATH", project + "/bin:" + tools()}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out,
              "aws-safe: could not locate the real aws binary (is the AWS CLI installed?).\n");
}

TEST_F(GuardScriptsTest, SwitchingAndActivatingTheEnvironment) {
    auto result = run(project + "/scripts/use-prod", {}, {});
    EXPECT_EQ(result.out, "Switched to prod. (Requires CONFIRM_PROD=YES for aws commands.)\n");
    EXPECT_EQ(readBytes(project + "/.aws/active-env"), "prod\n");

    // Sourced from another folder, the activation puts the guard first on the path.
    result = runProgram(
        "bash", {"-c", "source \"$1\" && command -v aws", "_", project + "/scripts/activate.sh"},
        tmp.path(), {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(result.out, "Activated project AWS safety.\n  aws -> " + project.toUtf8() +
                              "/bin/aws (guarded)\n  env -> prod\n" + project.toUtf8() +
                              "/bin/aws\n");

    result = run(project + "/scripts/use-dev", {}, {});
    EXPECT_EQ(result.out, "Switched to dev.\n");
    EXPECT_EQ(readBytes(project + "/.aws/active-env"), "dev\n");
}

} // namespace
} // namespace qf
