#include "secrets/keychain_secret_store.h"

#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <cstdlib>
#include <thread>

static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qf {
namespace {

using testing::UnorderedElementsAre;

const QString kService = QStringLiteral("dev.quillfern.test");

struct ToolResult {
    int exitCode = -1;
    QByteArray out; // standard output
    QByteArray all; // standard output and error
};

// Runs secret-tool, the desktop's own client of the Secret Service.
ToolResult secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60'000);
    ToolResult result{process.exitCode(), process.readAllStandardOutput(), {}};
    result.all = result.out + process.readAllStandardError();
    return result;
}

ToolResult lookUp(const QString& key) {
    return secretTool({"lookup", "service", kService, "account", key});
}

ToolResult searchAll(const QString& key) {
    return secretTool({"search", "--all", "service", kService, "account", key});
}

// One "[path]" header per item in secret-tool's listing.
qsizetype itemCount(const ToolResult& listing) {
    return QString::fromUtf8(listing.all)
        .count(QRegularExpression(QStringLiteral("^\\[/"), QRegularExpression::MultilineOption));
}

QStringList listedAttributes(const ToolResult& listing) {
    QStringList names;
    const QRegularExpression attribute(QStringLiteral("^attribute\\.([^ ]+) = "),
                                       QRegularExpression::MultilineOption);
    for (const auto& match : attribute.globalMatch(QString::fromUtf8(listing.all))) {
        names << match.captured(1);
    }
    return names;
}

// Asks the Secret Service directly with dbus-send; gives the object paths in its answer.
QStringList askSecretService(const QString& method, const QString& argument) {
    QProcess process;
    process.start(QStringLiteral("dbus-send"),
                  {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                   "/org/freedesktop/secrets", "org.freedesktop.Secret.Service." + method,
                   argument});
    process.waitForFinished(60'000);
    QStringList paths;
    const QRegularExpression path(QStringLiteral("object path \"([^\"]+)\""));
    for (const auto& match : path.globalMatch(QString::fromUtf8(process.readAllStandardOutput()))) {
        paths << match.captured(1);
    }
    return paths;
}

QStringList itemPaths(const QString& key) {
    return askSecretService(QStringLiteral("SearchItems"),
                            "dict:string:string:service," + kService + ",account," + key);
}

QString defaultCollection() {
    const QStringList paths =
        askSecretService(QStringLiteral("ReadAlias"), QStringLiteral("string:default"));
    return paths.value(0);
}

TEST(KeychainSecretStoreTest, StoredFormSeenFromOutside) {
    const KeychainSecretStore store(kService);
    const QString key = QStringLiteral("aws-method");
    const QString first = QString::fromUtf16(u"{\"profile\":{\"name\":\"dév\"}}");
    const QString second = QString::fromUtf16(u"päss\0wörd", 9);

    store.set(first, key);
    const ToolResult listing = searchAll(key);
    EXPECT_EQ(itemCount(listing), 1) << listing.all.toStdString();
    EXPECT_THAT(listedAttributes(listing), UnorderedElementsAre("service", "account"));
    EXPECT_THAT(listing.all.toStdString(), testing::HasSubstr("label = Quill Fern: aws-method"));
    EXPECT_EQ(lookUp(key).out, first.toUtf8());

    const QStringList paths = itemPaths(key);
    ASSERT_EQ(paths.size(), 1);
    EXPECT_TRUE(paths.front().startsWith(defaultCollection() + "/")) << paths.front().toStdString();

    store.set(second, key);
    EXPECT_EQ(itemPaths(key), paths) << "replaced in place";
    EXPECT_EQ(lookUp(key).out, second.toUtf8());
}

// Items that another program wrote under the same service and key are this store's items,
// whatever schema name the program used and whatever bytes it stored.
TEST(KeychainSecretStoreTest, ItemsWrittenByAnotherProgram) {
    struct Case {
        const char* name;
        QStringList extraAttributes;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"generic schema", {}, QByteArray("ghp_from tool ✓"), QString::fromUtf8("ghp_from tool ✓")},
        {"another schema name", {"xdg:schema", "org.example.Other"}, "v1", QStringLiteral("v1")},
        {"invalid byte", {}, QByteArray("\xff\xfe", 2), std::nullopt},
        {"truncated sequence", {}, QByteArray("ok\xc3", 3), std::nullopt},
        {"encoded surrogate", {}, QByteArray("\xed\xa0\x80", 3), std::nullopt},
    };
    const KeychainSecretStore store(kService);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromLatin1(c.name);
        const ToolResult stored =
            secretTool(QStringList{"store", "--label=other program"} + c.extraAttributes +
                           QStringList{"service", kService, "account", key},
                       c.bytes);
        ASSERT_EQ(stored.exitCode, 0) << stored.all.toStdString();

        EXPECT_EQ(store.get(key), c.expected);

        store.set(QStringLiteral("replaced"), key);
        EXPECT_EQ(itemCount(searchAll(key)), 1);
        EXPECT_EQ(lookUp(key).out, "replaced");

        store.remove(key);
        EXPECT_EQ(itemCount(searchAll(key)), 0);
        EXPECT_EQ(store.get(key), std::nullopt);
    }
}

TEST(KeychainSecretStoreTest, CallsFromManyThreadsAtOnce) {
    const KeychainSecretStore store(kService);
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&store, &wrong, t] {
                const QString key = QStringLiteral("key-%1").arg(t);
                for (int round = 0; round < 5; ++round) {
                    const QString value = QStringLiteral("value-%1-%2").arg(t).arg(round);
                    store.set(value, key);
                    if (store.get(key) != value) {
                        ++wrong;
                    }
                }
                store.remove(key);
            });
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(KeychainErrorTest, DescriptionCarriesTheCodeInDecimal) {
    const std::pair<int, const char*> cases[] = {
        {-25293, "Keychain error -25293"},
        {0, "Keychain error 0"},
        {2, "Keychain error 2"},
    };
    for (const auto& [code, description] : cases) {
        const KeychainError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_STREQ(error.what(), description);
    }
}

// Every operation against a session bus that does not exist; prints each failure's description
// and exits with 0 when all three failed with the store's error.
[[noreturn]] void useStoreWithoutBus() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillfern-test-bus");
    const KeychainSecretStore store(kService);
    const std::function<void()> calls[] = {
        [&] { store.set(QStringLiteral("v"), QStringLiteral("k")); },
        [&] { (void)store.get(QStringLiteral("k")); },
        [&] { store.remove(QStringLiteral("k")); },
    };
    int failed = 0;
    for (const auto& call : calls) {
        try {
            call();
        } catch (const KeychainError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            ++failed;
        }
    }
    std::fflush(stderr);
    std::_Exit(failed == 3 ? 0 : 1);
}

// The child process starts afresh and has never reached the session bus.
TEST(KeychainSecretStoreDeathTest, WithoutSecretServiceEveryCallFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(useStoreWithoutBus(), testing::ExitedWithCode(0),
                "Keychain error -?[0-9]+\nKeychain error -?[0-9]+\nKeychain error -?[0-9]+\n");
}

} // namespace
} // namespace qf
