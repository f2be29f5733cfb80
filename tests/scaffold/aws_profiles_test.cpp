#include "model/errors.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace qf {
namespace {

using test::modeOf;
using test::readBytes;
using test::writeBytes;

QByteArray section(const QByteArray& name, const QByteArray& source, const QByteArray& id) {
    return "\n[profile " + name + "]\nsource_profile = " + source +
           "\nrole_arn = arn:aws:iam::" + id +
           ":role/OrganizationAccountAccessRole\nregion = us-east-1\noutput = json\n";
}

class AWSProfilesTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString configPath = tmp.filePath("home/.aws/config");

    void writeProfiles(const QString& orgProfile = "org-admin") {
        FileScaffolder(configPath)
            .writeAWSProfiles(test::demoInput(tmp.path(), "Demo", orgProfile), {});
    }
};

TEST_F(AWSProfilesTest, AppendsTheSectionsThatAreMissing) {
    const QByteArray dev = section("demo-dev", "org-admin", "111111111111");
    const QByteArray prod = section("demo-prod", "org-admin", "222222222222");
    struct Case {
        const char* name;
        std::optional<QByteArray> before; // nothing: no file
        const char* orgProfile;
        QByteArray after;
    };
    const QByteArray other = "[default]\nregion = eu-west-1";
    const Case cases[] = {
        {"no file", std::nullopt, "org-admin", dev + prod},
        {"empty source profile means default", std::nullopt, "",
         section("demo-dev", "default", "111111111111") +
             section("demo-prod", "default", "222222222222")},
        {"no final line feed", other, "org-admin", other + dev + prod},
        {"final line feed", other + '\n', "org-admin", other + '\n' + dev + prod},
        {"dev header inside a comment", "# [profile demo-dev] was here\n", "org-admin",
         "# [profile demo-dev] was here\n" + prod},
        {"both present", dev + prod, "other", dev + prod},
        {"another project's profiles", section("demo-devx", "a", "1") + "[profile demo]\n",
         "org-admin", section("demo-devx", "a", "1") + "[profile demo]\n" + dev + prod},
        {"multibyte text kept", "# caf\xc3\xa9 \xf0\x9f\x94\x92\n", "org-admin",
         "# caf\xc3\xa9 \xf0\x9f\x94\x92\n" + dev + prod},
        {"a byte-order mark kept", "\xef\xbb\xbf[default]\n", "org-admin",
         "\xef\xbb\xbf[default]\n" + dev + prod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(configPath);
        if (c.before) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(configPath).path()));
            ASSERT_TRUE(writeBytes(configPath, *c.before));
        }
        writeProfiles(c.orgProfile);
        EXPECT_EQ(readBytes(configPath), c.after);
        writeProfiles(c.orgProfile); // a second run adds nothing
        EXPECT_EQ(readBytes(configPath), c.after);
    }
}

TEST_F(AWSProfilesTest, ReplacingTheFileKeepsItsModeAndItsLinks) {
    // A private config file stays private.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(configPath).path()));
    ASSERT_TRUE(writeBytes(configPath, "[default]\n"));
    ASSERT_TRUE(QFile::setPermissions(configPath, QFile::ReadOwner | QFile::WriteOwner));
    writeProfiles();
    EXPECT_EQ(modeOf(configPath), 0600);
    EXPECT_TRUE(readBytes(configPath).startsWith("[default]\n\n[profile demo-dev]"));

    // A config kept elsewhere behind two links (the second relative) is written in its place.
    const QString shared = tmp.filePath("dotfiles/aws/config");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).path()));
    ASSERT_TRUE(writeBytes(shared, "[default]\n"));
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QFile::link("aws/config", tmp.filePath("dotfiles/config-link")));
    QFile::remove(configPath);
    ASSERT_TRUE(QFile::link(tmp.filePath("dotfiles/config-link"), configPath));
    writeProfiles();
    EXPECT_TRUE(QFileInfo(configPath).isSymLink());
    EXPECT_TRUE(QFileInfo(tmp.filePath("dotfiles/config-link")).isSymLink());
    EXPECT_EQ(readBytes(shared), "[default]\n" + section("demo-dev", "org-admin", "111111111111") +
                                     section("demo-prod", "org-admin", "222222222222"));
    EXPECT_EQ(modeOf(shared), 0600);
}

TEST_F(AWSProfilesTest, FailuresNameTheConfigFileAndLeaveItAlone) {
    struct Case {
        const char* name;
        QString path;
        std::optional<QByteArray> content;
    };
    const Case cases[] = {
        {"not UTF-8", configPath, QByteArray("[default]\nregion = \xff\xfe\n")},
        {"cut inside a character", configPath, QByteArray("# caf\xc3")},
        {"a file where the folder goes", tmp.filePath("plain-file/config"), std::nullopt},
    };
    ASSERT_TRUE(writeBytes(tmp.filePath("plain-file"), "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(c.path).path()));
            ASSERT_TRUE(writeBytes(c.path, *c.content));
        }
        try {
            FileScaffolder(c.path).writeAWSProfiles(test::demoInput(tmp.path()), {});
            ADD_FAILURE() << "writeAWSProfiles succeeded";
        } catch (const ScaffoldError& error) {
            EXPECT_EQ(error.kind(), ScaffoldError::Kind::writeFailed);
            EXPECT_EQ(error.first(), c.path);
            EXPECT_FALSE(error.detail().isEmpty());
        }
        if (c.content) {
            EXPECT_EQ(readBytes(c.path), *c.content);
        }
    }
}

// The AWS CLI itself must read the written profiles as intended.
TEST_F(AWSProfilesTest, TheAwsCliSeesTheProfiles) {
    const QString aws = "/usr/bin/aws";
    if (!QFileInfo(aws).isExecutable()) {
        GTEST_SKIP() << "the AWS CLI is not installed";
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(configPath).path()));
    ASSERT_TRUE(writeBytes(configPath, "[profile org-admin]\nregion = eu-west-1"));
    writeProfiles();

    const std::map<QString, QString> environment = {
        {"AWS_CONFIG_FILE", configPath},
        {"AWS_SHARED_CREDENTIALS_FILE", tmp.filePath("credentials")},
        {"AWS_EC2_METADATA_DISABLED", "true"},
        {"AWS_PROFILE", ""},
        {"AWS_DEFAULT_PROFILE", ""},
        {"HOME", tmp.path()}};
    const auto cli = [&](const QStringList& arguments) {
        const auto result = test::runProgram(aws, arguments, tmp.path(), environment);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.out;
    };
    EXPECT_EQ(cli({"configure", "list-profiles"}), "org-admin\ndemo-dev\ndemo-prod\n");
    const struct {
        const char* profile;
        const char* key;
        QByteArray value;
    } settings[] = {
        {"demo-dev", "source_profile", "org-admin"},
        {"demo-dev", "role_arn", "arn:aws:iam::111111111111:role/OrganizationAccountAccessRole"},
        {"demo-dev", "region", "us-east-1"},
        {"demo-dev", "output", "json"},
        {"demo-prod", "role_arn", "arn:aws:iam::222222222222:role/OrganizationAccountAccessRole"},
        {"org-admin", "region", "eu-west-1"},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(std::string(s.profile) + " " + s.key);
        EXPECT_EQ(cli({"configure", "get", s.key, "--profile", s.profile}), s.value + '\n');
    }
}

} // namespace
} // namespace qf
