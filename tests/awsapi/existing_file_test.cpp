#include "awsapi/existing_file.h"
#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <tuple>

namespace qf::awsapi {
namespace {

const QByteArray kOld = "{\"accessToken\": \"OLD\", \"refreshToken\": \"a longer old content\"}";
const QByteArray kNew = "{\"accessToken\": \"NEW\"}";

struct ReplaceCase {
    const char* name;
    // Prepares the folder; gives the path to replace.
    std::function<QString(const QDir& folder)> arrange;
    bool replaced;
    QStringList files; // the folder's entries afterwards
    int mode;          // of "token.json" afterwards
};

void PrintTo(const ReplaceCase& c, std::ostream* out) {
    *out << c.name;
}

QString existing(const QDir& folder, QFile::Permissions permissions) {
    const QString path = folder.filePath(QStringLiteral("token.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kOld);
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return path;
}

const QFile::Permissions kOwner = QFile::ReadOwner | QFile::WriteOwner;

const ReplaceCase kCases[] = {
    {"a_0600_file_stays_0600",
     [](const QDir& folder) { return existing(folder, kOwner); },
     true,
     {"token.json"},
     0600},
    {"a_0644_file_keeps_its_mode",
     [](const QDir& folder) {
         return existing(folder, kOwner | QFile::ReadGroup | QFile::ReadOther);
     },
     true,
     {"token.json"},
     0644},
    {"a_missing_file_is_not_made",
     [](const QDir& folder) { return folder.filePath(QStringLiteral("token.json")); },
     false,
     {},
     -1},
    {"a_missing_folder_is_not_made",
     [](const QDir& folder) { return folder.filePath(QStringLiteral("sso/cache/token.json")); },
     false,
     {},
     -1},
    {"a_link_stays_and_its_target_is_replaced",
     [](const QDir& folder) {
         existing(folder, kOwner);
         const QString link = folder.filePath(QStringLiteral("link.json"));
         EXPECT_TRUE(QFile::link(QStringLiteral("token.json"), link));
         return link;
     },
     true,
     {"link.json", "token.json"},
     0600},
};

class ReplaceExistingFileTest
    : public testing::TestWithParam<std::tuple<Replacement, ReplaceCase>> {};

// The file holds secrets: under the usual umask 022 no file readable by others appears, and
// only a file that is there is written.
TEST_P(ReplaceExistingFileTest, WritesOnlyAnExistingFileAndKeepsItsMode) {
    const auto& [how, c] = GetParam();
    const test::ScopedUmask umask(022);
    const QTemporaryDir folder;
    const QString path = c.arrange(QDir(folder.path()));

    EXPECT_EQ(replaceExistingFile(path, kNew, how), c.replaced);

    const QDir after(folder.path());
    EXPECT_EQ(
        after.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        c.files);
    const QString token = after.filePath(QStringLiteral("token.json"));
    EXPECT_EQ(test::modeOf(token), c.mode);
    if (c.replaced) {
        QFile file(token);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kNew);
        EXPECT_EQ(QFileInfo(path).isSymLink(), path != token);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceExistingFileTest,
    testing::Combine(testing::Values(Replacement::swap, Replacement::rewrite),
                     testing::ValuesIn(kCases)),
    [](const testing::TestParamInfo<ReplaceExistingFileTest::ParamType>& info) {
        return std::string(std::get<0>(info.param) == Replacement::swap ? "swap_" : "rewrite_") +
               std::get<1>(info.param).name;
    });

} // namespace
} // namespace qf::awsapi
