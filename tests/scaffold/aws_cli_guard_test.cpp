// The profiles and the guard a project gets, run by Debian's AWS CLI against the fake AWS under
// the real host names. The fake program serves on port 443 in a private network and mount
// namespace whose /etc/hosts sends the AWS names to loopback; every command enters that
// namespace, so the generated files are used exactly as written and nothing leaves the machine.

#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include <unistd.h>

namespace qf {
namespace {

using test::readBytes;
using test::writeBytes;

const QString kManagement = "100000000001";
const QString kDev = "200000000002";
const QString kProd = "300000000003";
const QString kElsewhere = "400000000004";
const QString kOrganization = "o-q1f2e3r4n5";
const QString kAdminKey = "AKIAFAKEADMIN0000001";
const QString kAdminSecret = "admin/secret+key/0000000000000000000000";

QString accessRole(const QString& accountId) {
    return "arn:aws:iam::" + accountId + ":role/OrganizationAccountAccessRole";
}

// A management account whose IAM user key is the profiles' source, and the project's two member
// accounts with the access role AWS gives them, trusting the management account.
QJsonObject seed() {
    const auto member = [](const QString& id, const QString& name) {
        const QString trust =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
            R"({"AWS":"arn:aws:iam::)" +
            kManagement + R"(:root"},"Action":"sts:AssumeRole"}]})";
        return QJsonObject{
            {"id", id},
            {"name", name},
            {"email", name + "@example.com"},
            {"organizationId", kOrganization},
            {"roles",
             QJsonArray{QJsonObject{{"name", "OrganizationAccountAccessRole"},
                                    {"assumeRolePolicyDocument", trust},
                                    {"attachedPolicyArns",
                                     QJsonArray{"arn:aws:iam::aws:policy/AdministratorAccess"}}}}}};
    };
    return {
        {"accounts", QJsonArray{QJsonObject{{"id", kManagement},
                                            {"name", "Management"},
                                            {"email", "root@example.com"},
                                            {"organizationId", kOrganization}},
                                member(kDev, "demo-dev"), member(kProd, "demo-prod")}},
        {"organizations",
         QJsonArray{QJsonObject{{"id", kOrganization}, {"managementAccountId", kManagement}}}},
        {"accessKeys",
         QJsonArray{QJsonObject{{"accessKeyId", kAdminKey},
                                {"secretAccessKey", kAdminSecret},
                                {"accountId", kManagement},
                                {"arn", "arn:aws:iam::" + kManagement + ":user/admin"}}}},
    };
}

bool canMakeNamespaces() {
    static const bool can = ::geteuid() == 0 && QProcess::execute("unshare", {"-mn", "true"}) == 0;
    return can;
}

class AwsCliGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canMakeNamespaces()) {
            GTEST_SKIP() << "needs root and a private network and mount namespace (unshare -mn) "
                            "to serve the AWS host names on loopback";
        }
        if (!QFileInfo("/usr/bin/aws").isExecutable()) {
            GTEST_SKIP() << "needs Debian's AWS CLI at /usr/bin/aws (package awscli)";
        }
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(home() + "/.aws"));
        ASSERT_TRUE(writeBytes(home() + "/.aws/credentials",
                               ("[default]\naws_access_key_id = " + kAdminKey +
                                "\naws_secret_access_key = " + kAdminSecret + "\n")
                                   .toUtf8()));
        ScaffoldInput input = test::demoInput(tmp.filePath("work"), "Demo", "");
        input.devAccountId = kDev;
        input.prodAccountId = kProd;
        const FileScaffolder scaffolder(home() + "/.aws/config");
        scaffolder.writeAWSProfiles(input, {});
        project = scaffolder.scaffold(input, {});
        startFake();
    }

    void TearDown() override {
        if (fake.state() != QProcess::NotRunning) {
            fake.terminate();
            fake.waitForFinished(30'000);
        }
    }

    QString home() const { return tmp.filePath("home"); }
    QString caPath() const { return tmp.filePath("ca.pem"); }

    void startFake() {
        // The CLI asks STS in the profiles' region for roles and identities.
        ASSERT_TRUE(writeBytes(tmp.filePath("hosts"),
                               "127.0.0.1 localhost\n"
                               "127.0.0.1 sts.us-east-1.amazonaws.com sts.amazonaws.com\n"));
        ASSERT_TRUE(writeBytes(tmp.filePath("seed.json"), QJsonDocument(seed()).toJson()));
        // A second loopback address: with 127.0.0.1 alone, lookups of names from /etc/hosts
        // that ask for configured addresses come back empty.
        const QString script = R"(set -e
ip link set lo up
ip addr add 127.0.1.1/8 dev lo
mount --bind "$1" /etc/hosts
exec "$2" --port 443 --seed "$3" --ca-out "$4")";
        fake.start("unshare", {"-mn", "bash", "-c", script, "_", tmp.filePath("hosts"),
                               FAKE_AWS_SERVER_PATH, tmp.filePath("seed.json"), caPath()});
        ASSERT_TRUE(fake.waitForStarted());
        QByteArray output;
        while (!output.contains("listening on") && fake.waitForReadyRead(60'000)) {
            output += fake.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains("listening on https://127.0.0.1:443"))
            << output.toStdString() << fake.readAllStandardError().toStdString();
    }

    // Runs a program inside the fake's namespace with exactly this environment.
    test::ProcessResult inNamespace(const QString& directory, const QStringList& command,
                                    const std::map<QString, QString>& environment) {
        QStringList arguments = {"-t",     QString::number(fake.processId()),
                                 "-n",     "-m",
                                 "--",     "/usr/bin/env",
                                 "-i",     "-C",
                                 directory};
        for (const auto& [name, value] : environment) {
            arguments << name + '=' + value;
        }
        return test::runProgram("nsenter", arguments + command);
    }

    // The user's shell in the project: the temporary HOME with the written profiles, Debian's
    // AWS CLI first on the path, the test CA, and no instance metadata lookups.
    test::ProcessResult guard(const QStringList& arguments,
                              std::map<QString, QString> environment = {}) {
        environment.insert({{"HOME", home()},
                            {"PATH", "/usr/bin:/bin"},
                            {"AWS_CA_BUNDLE", caPath()},
                            {"AWS_EC2_METADATA_DISABLED", "true"}});
        return inNamespace(project + "/Code", QStringList{project + "/bin/aws"} + arguments,
                           environment);
    }

    QJsonArray recordedRequests() {
        const auto result = inNamespace(tmp.path(),
                                        {"/usr/bin/curl", "-sS", "--fail", "--cacert", caPath(),
                                         "https://sts.amazonaws.com/_fake/requests"},
                                        {{"PATH", "/usr/bin:/bin"}});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QJsonDocument::fromJson(result.out).array();
    }

    QTemporaryDir tmp;
    QString project;
    QProcess fake;
};

TEST_F(AwsCliGuardTest, TheGuardRunsTheRealCliThroughTheProjectProfiles) {
    const QStringList identity = {"sts", "get-caller-identity"};
    struct Case {
        const char* name;
        const char* activeEnv;
        QStringList arguments;
        std::map<QString, QString> environment;
        bool accountsNameAnotherDevAccount;
        int exitCode;
        QString account; // the identity the CLI printed, when it ran
        QString out;     // the guard's refusal, when it refused
    };
    const Case cases[] = {
        {"dev, the right account", "dev", identity, {}, false, 0, kDev, {}},
        {"a profile override",
         "dev",
         identity + QStringList{"--profile", "demo-prod"},
         {},
         false,
         1,
         {},
         "aws-safe: refusing to run with credential/profile override flags inside a project.\n"},
        {"prod without confirmation",
         "prod",
         identity,
         {},
         false,
         1,
         {},
         "aws-safe: Prod guardrail triggered. Set CONFIRM_PROD=YES to run prod commands.\n"},
        {"prod confirmed", "prod", identity, {{"CONFIRM_PROD", "YES"}}, false, 0, kProd, {}},
        {"accounts.json names another account",
         "dev",
         identity,
         {},
         true,
         1,
         {},
         "aws-safe: WRONG ACCOUNT\n  expected: " + kElsewhere + "\n  actual:   " + kDev +
             "\n  profile:  demo-dev\n"},
    };
    const QString accountsPath = project + "/.aws/accounts.json";
    const QByteArray accounts = readBytes(accountsPath);
    ASSERT_TRUE(accounts.contains(kDev.toUtf8()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(project + "/.aws/active-env", QByteArray(c.activeEnv) + '\n'));
        ASSERT_TRUE(writeBytes(
            accountsPath, c.accountsNameAnotherDevAccount
                              ? QByteArray(accounts).replace(kDev.toUtf8(), kElsewhere.toUtf8())
                              : accounts));
        const auto result = guard(c.arguments, c.environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << (result.out + result.err).toStdString();
        if (c.account.isEmpty()) {
            EXPECT_EQ(result.out, c.out.toUtf8());
            continue;
        }
        // The identity of the role the profile names, taken with the source profile's key.
        const QJsonObject caller = QJsonDocument::fromJson(result.out).object();
        EXPECT_EQ(caller.value("Account").toString(), c.account) << result.out.toStdString();
        EXPECT_TRUE(caller.value("Arn").toString().startsWith(
            "arn:aws:sts::" + c.account + ":assumed-role/OrganizationAccountAccessRole/"))
            << result.out.toStdString();
    }

    // Both profiles took their roles with the management user's key, and every identity
    // question was asked with a role's credentials.
    std::set<QString> assumed;
    for (const QJsonValue& value : recordedRequests()) {
        const QJsonObject request = value.toObject();
        const QString operation = request.value("operation").toString();
        SCOPED_TRACE(operation.toStdString());
        EXPECT_EQ(request.value("status").toInt(), 200);
        if (operation == "AssumeRole") {
            EXPECT_EQ(request.value("accessKeyId").toString(), kAdminKey);
            assumed.insert(request.value("parameters").toObject().value("RoleArn").toString());
        } else {
            EXPECT_EQ(operation, "GetCallerIdentity");
            EXPECT_NE(request.value("accessKeyId").toString(), kAdminKey);
        }
    }
    EXPECT_EQ(assumed, (std::set<QString>{accessRole(kDev), accessRole(kProd)}));
}

} // namespace
} // namespace qf
