#include "aws/auth_error.h"
#include "aws/aws_credential_source.h"
#include "aws/saved_profile_names.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(AccessKeySourceTest, SplitsAtTheFirstColonAfterTheId) {
    struct Case {
        const char* stored;
        const char* id;
        const char* secret;
    };
    const Case cases[] = {
        {"AKID:abc", "AKID", "abc"},
        {"AKID:a:b", "AKID", "a:b"},
        {"::AKID:abc", "AKID", "abc"},
        {"AKID::abc", "AKID", ":abc"},
        {"a:b:c", "a", "b:c"}, // an id typed with a colon in it
        {" AKID : abc ", " AKID ", " abc "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const AccessKeyCredentialSource source = accessKeySource(QString::fromUtf8(c.stored));
        EXPECT_EQ(source.accessKeyId(), QString::fromUtf8(c.id));
        EXPECT_EQ(source.secretAccessKey(), QString::fromUtf8(c.secret));

        const awsapi::Credentials credentials = source.resolve({})->resolve({});
        EXPECT_EQ(credentials.accessKeyId, QString::fromUtf8(c.id));
        EXPECT_EQ(credentials.secretAccessKey, QString::fromUtf8(c.secret));
        EXPECT_FALSE(credentials.sessionToken);
        EXPECT_FALSE(credentials.expiration);
    }
}

TEST(AccessKeySourceTest, MalformedPairsAreInvalidCredentials) {
    for (const char* stored : {"", "AKID", "AKID:", ":abc", ":::", "::AKID"}) {
        SCOPED_TRACE(stored);
        try {
            accessKeySource(QString::fromUtf8(stored));
            ADD_FAILURE() << "accepted";
        } catch (const AuthError& error) {
            EXPECT_EQ(error, AuthError::invalidCredentials());
        }
    }
}

TEST(ProfileNamesTest, ParsesHeadersOfBothFiles) {
    struct Case {
        const char* name;
        const char* config;
        const char* credentials;
        QStringList names;
    };
    const Case cases[] = {
        {"both files",
         "[default]\nregion = eu-west-1\n[profile dev]\n[sso-session x]\n",
         "[default]\naws_access_key_id = A\n[prod]\n",
         {"default", "dev", "prod"}},
        {"spaces inside and around headers",
         "  [ profile  qa ]\t\n[profile   dev ]\n",
         "",
         {"dev", "qa"}},
        {"headers without a name", "[profile]\n[profile ]\n[profile\tx]\n", "[]\n[  ]\n", {}},
        {"other config sections",
         "[dev]\n[services s]\n[sso-session corp]\n[default ]\n",
         "",
         {"default"}},
        {"credentials headers taken whole", "", "[profile dev]\n[ a b ]\n", {"a b", "profile dev"}},
        {"code-point order, duplicates once",
         "[profile Zeta]\n[profile alpha]\n",
         "[Beta]\n[alpha]\n",
         {"Beta", "Zeta", "alpha"}},
        {"CR LF line ends do not count", "[default]\r\n[profile dev]\n", "[prod]\r\n", {"dev"}},
        {"not headers", "x = [default]\n[default] # note\n#[profile a]\n[profile b", "", {}},
        {"Unicode space separators trimmed",
         "\u3000[profile \u00a0caf\u00e9\u2003]\n",
         "",
         {"caf\u00e9"}},
        {"beyond the BMP after U+FFFD",
         "[profile \xef\xbf\xbd]\n[profile \xf0\x9f\x8c\xbf]\n",
         "",
         {"\xef\xbf\xbd", "\xf0\x9f\x8c\xbf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseProfileNames(QString::fromUtf8(c.config), QString::fromUtf8(c.credentials)),
                  c.names);
    }
}

TEST(ProfileNamesTest, ReadsTheFilesUnderHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    EXPECT_EQ(savedProfileNames(home.path()), QStringList());

    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".aws/config"))); // a folder, not a file
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(home.filePath(QStringLiteral(".aws/") + QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("credentials", "[prod]\n[default]\n");
    EXPECT_EQ(savedProfileNames(home.path()), QStringList({"default", "prod"}));

    write("credentials", "[prod]\n[caf\xc3"); // cut off inside a character: not UTF-8
    EXPECT_EQ(savedProfileNames(home.path()), QStringList());
}

} // namespace
} // namespace qf
