#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include <unistd.h>

namespace qf {
namespace {

using test::demoInput;
using test::filesBelow;
using test::modeOf;
using test::readBytes;
using test::runProgram;

const QString kExpectedDir = QStringLiteral(QF_SCAFFOLD_EXPECTED_DIR);

class ProjectFolderTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    FileScaffolder scaffolder{tmp.filePath("aws-config")};

    QString scaffoldDemo(const QString& destination) {
        return scaffolder.scaffold(demoInput(destination), {});
    }
};

TEST_F(ProjectFolderTest, WritesEveryFileByteForByteInAMissingDestination) {
    struct Expected {
        const char* path;
        const char* expectedFile; // nullptr: `content` holds the text
        QByteArray content;
        qsizetype size;
        bool executable;
    };
    const Expected files[] = {
        {"README.md", "README.md", {}, 570, false},
        {".gitignore", "gitignore", {}, 62, false},
        {".aws/accounts.json", "accounts.json", {}, 241 + 13 + 9, false},
        {".aws/active-env", nullptr, "dev\n", 4, false},
        {"bin/aws-safe", "aws-safe", {}, 2945, true},
        {"bin/aws", "aws", {}, 104, true},
        {"bin/.aws-real-bin", nullptr, "", 0, false},
        {"scripts/activate.sh", "activate.sh", {}, 461, true},
        {"scripts/use-dev", "use-dev", {}, 162, true},
        {"scripts/use-prod", "use-prod", {}, 210, true},
        {".envrc", "envrc", {}, 494, false},
        {".github/workflows/deploy.yml", "deploy.yml", {}, 851, false},
    };
    const QString destination = tmp.filePath("projects/new");
    const QString projectDir = scaffoldDemo(destination);
    EXPECT_EQ(projectDir, destination + "/demo");

    QStringList expectedPaths;
    for (const Expected& file : files) {
        SCOPED_TRACE(file.path);
        expectedPaths << file.path;
        const QByteArray expected =
            file.expectedFile ? readBytes(kExpectedDir + '/' + file.expectedFile) : file.content;
        const QString path = projectDir + '/' + file.path;
        EXPECT_EQ(readBytes(path), expected);
        EXPECT_EQ(QFileInfo(path).size(), file.size);
        EXPECT_EQ(modeOf(path), file.executable ? 0755 : test::defaultFileMode());
    }
    expectedPaths.sort();
    EXPECT_EQ(filesBelow(projectDir, QDir::Files), expectedPaths);
    EXPECT_EQ(filesBelow(projectDir, QDir::Dirs),
              QStringList({".aws", ".github", ".github/workflows", "Code", "Design", "Various",
                           "bin", "scripts"}));
}

TEST_F(ProjectFolderTest, RunningAgainReplacesItsFilesAndKeepsTheUsers) {
    const QString projectDir = scaffoldDemo(tmp.path());
    const QByteArray readme = readBytes(projectDir + "/README.md");
    ASSERT_TRUE(test::writeBytes(projectDir + "/README.md", "edited"));
    ASSERT_TRUE(test::writeBytes(projectDir + "/Code/main.py", "print(1)\n"));
    ASSERT_TRUE(test::writeBytes(projectDir + "/.aws/active-env", "prod\n"));

    EXPECT_EQ(scaffoldDemo(tmp.path()), projectDir);
    EXPECT_EQ(readBytes(projectDir + "/README.md"), readme);
    EXPECT_EQ(readBytes(projectDir + "/.aws/active-env"), "dev\n");
    EXPECT_EQ(readBytes(projectDir + "/Code/main.py"), "print(1)\n");
}

TEST_F(ProjectFolderTest, AFolderThatCannotBeCreatedFailsBeforeAnyFileIsWritten) {
    struct Case {
        const char* name;
        std::function<void(const QString& destination)> prepare;
    };
    const Case cases[] = {
        {"read-only destination",
         [](const QString& destination) {
             QDir().mkpath(destination);
             QFile::setPermissions(destination, QFile::ReadOwner | QFile::ExeOwner);
         }},
        {"a file where the project folder goes",
         [](const QString& destination) {
             QDir().mkpath(destination);
             test::writeBytes(destination + "/demo", "not a folder");
         }},
        {"a file where Code goes",
         [](const QString& destination) {
             QDir().mkpath(destination + "/demo");
             test::writeBytes(destination + "/demo/Code", "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only destination" && ::geteuid() == 0) {
            continue; // permissions do not bind root
        }
        const QString destination = tmp.filePath(c.name);
        c.prepare(destination);
        try {
            scaffoldDemo(destination);
            ADD_FAILURE() << "scaffold succeeded";
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_NE(error.code().value(), 0);
        }
        EXPECT_FALSE(QFile::exists(destination + "/demo/README.md"));
        QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(ProjectFolderTest, AFileThatCannotBeWrittenStopsTheRestWithItsRelativePath) {
    // A folder where the accounts file goes cannot be replaced by a file, even by root.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("demo/.aws/accounts.json")));
    try {
        scaffoldDemo(tmp.path());
        FAIL() << "scaffold succeeded";
    } catch (const ScaffoldError& error) {
        EXPECT_EQ(error.kind(), ScaffoldError::Kind::writeFailed);
        EXPECT_EQ(error.first(), ".aws/accounts.json");
        EXPECT_FALSE(error.detail().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(tmp.filePath("demo/README.md")));
    EXPECT_TRUE(QFile::exists(tmp.filePath("demo/.gitignore")));
    EXPECT_FALSE(QFile::exists(tmp.filePath("demo/.aws/active-env")));
}

TEST_F(ProjectFolderTest, ANameWithDevKeepsItAndAnEmptySourceProfileStaysEmpty) {
    for (const QString name : {"api-dev", "my-dev-app"}) {
        SCOPED_TRACE(name.toStdString());
        const QString projectDir = scaffolder.scaffold(demoInput(tmp.path(), name, ""), {});
        EXPECT_EQ(QFileInfo(projectDir).fileName(), name);
        EXPECT_TRUE(readBytes(projectDir + "/README.md").startsWith("# " + name.toUtf8() + '\n'));
        const QByteArray accounts = readBytes(projectDir + "/.aws/accounts.json");
        EXPECT_THAT(accounts.toStdString(),
                    ::testing::AllOf(
                        ::testing::HasSubstr("\"project\": \"" + name.toStdString()),
                        ::testing::HasSubstr("\"orgProfile\": \"\","),
                        ::testing::HasSubstr("\"profile\": \"" + name.toStdString() + "-prod\"")));
    }
}

TEST_F(ProjectFolderTest, ScriptsAndWorkflowParse) {
    const QString projectDir = scaffoldDemo(tmp.path());
    const QStringList scripts = {"bin/aws-safe",    "bin/aws",          "scripts/activate.sh",
                                 "scripts/use-dev", "scripts/use-prod", ".envrc"};
    const bool haveShellcheck = QFileInfo::exists("/usr/bin/shellcheck");
    for (const QString& script : scripts) {
        SCOPED_TRACE(script.toStdString());
        const auto syntax = runProgram("bash", {"-n", projectDir + '/' + script});
        EXPECT_EQ(syntax.exitCode, 0) << syntax.err.toStdString();
        if (haveShellcheck) {
            // "Declare and assign separately" and "useless cat" are style choices of the texts.
            const auto lint = runProgram("/usr/bin/shellcheck",
                                         {"-s", "bash", "-e", "SC2155,SC2002", script}, projectDir);
            EXPECT_EQ(lint.exitCode, 0) << lint.out.toStdString();
        }
    }

    const char* check = R"py(
import sys
try:
    import yaml
    doc = yaml.safe_load(open(sys.argv[1]))
except ImportError:
    from ruamel.yaml import YAML  # what the AWS CLI package brings
    doc = YAML(typ="safe").load(open(sys.argv[1]))
jobs = doc["jobs"]
assert sorted(jobs) == ["deploy-dev", "deploy-prod"], jobs
on = doc[True] if True in doc else doc["on"]  # YAML 1.1 reads the key "on" as true
assert on == {"push": {"branches": ["main"], "tags": ["*"]}, "workflow_dispatch": {}}, on
assert doc["permissions"] == {"id-token": "write", "contents": "read"}
for job, account, role, cond in [("deploy-dev", "111111111111", "AppDeployRoleDev", "github.ref == 'refs/heads/main'"),
                                 ("deploy-prod", "222222222222", "AppDeployRoleProd", "startsWith(github.ref, 'refs/tags/')")]:
    j = jobs[job]
    assert j["if"] == cond, j["if"]
    creds = j["steps"][1]["with"]
    assert creds == {"role-to-assume": "arn:aws:iam::%s:role/%s" % (account, role), "aws-region": "us-east-1"}, creds
    assert j["steps"][2] == {"run": "aws sts get-caller-identity"}
print("ok")
)py";
    const auto yaml =
        runProgram("/usr/bin/python3", {"-c", check, projectDir + "/.github/workflows/deploy.yml"});
    if (yaml.err.contains("No module named")) {
        GTEST_SKIP() << "no YAML module for python3";
    }
    EXPECT_EQ(yaml.out, "ok\n") << yaml.err.toStdString();
}

} // namespace
} // namespace qf
