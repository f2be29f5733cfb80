/*
 * Tests the update feed functions. compareVersions must order versions with numeric parts and put
 * pre-releases below their release. newestOffer must pick the highest-versioned item that has a
 * version and an https page, return nullopt when there is none, and throw UpdateFeedError for a
 * document that is no feed. It must also ignore an item whose version text fails isPlainVersion.
 */
#include "app/update_feed.h"

#include <gtest/gtest.h>

using namespace qf;

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    // Expected sign of compareVersions(a, b): 1, 0 or -1.
    int expected; // sign
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.a << " vs " << c.b;
}

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesPartsAsNumbersAndPreReleasesBelowTheirRelease) {
    // Reduces any return value to -1, 0 or 1, so only the sign is compared.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(compareVersions(GetParam().a, GetParam().b)), GetParam().expected);
    // Swapping the arguments must negate the result, so each case checks both orders.
    EXPECT_EQ(sign(compareVersions(GetParam().b, GetParam().a)), -GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionOrder,
                         ::testing::Values(VersionCase{"0.1.0", "0.1.0", 0},
                                           VersionCase{"0.1", "0.1.0", 0},
                                           VersionCase{"0.10.0", "0.9.9", 1},
                                           VersionCase{"1.0.0", "0.99", 1},
                                           VersionCase{"1.2.0-beta.1", "1.2.0", -1},
                                           VersionCase{"1.2.0-beta.2", "1.2.0-beta.1", 1},
                                           VersionCase{"99999999999999999999", "1", 1}));

// Four items. The third has an http page and the fourth no version, so only 0.2.0 and 0.10.0 can
// be offered. 0.10.0 must win by version order even though 0.2.0 comes first and 9.0.0 is higher.
const char* const kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:qf="https://quillfern.dev/xmlns/appcast">
  <channel>
    <title>Quill Fern</title>
    <item>
      <title>Quill Fern 0.2.0</title>
      <qf:version>0.2.0</qf:version>
      <link>https://quillfern.dev/download/0.2.0</link>
      <description><![CDATA[<p>Faster sign-in.</p>]]></description>
    </item>
    <item>
      <title>Quill Fern 0.10.0</title>
      <qf:version>0.10.0</qf:version>
      <link>https://quillfern.dev/download/0.10.0</link>
      <description>Project templates.</description>
    </item>
    <item>
      <title>Not offered: plain-text download page</title>
      <qf:version>9.0.0</qf:version>
      <link>http://quillfern.dev/download/9.0.0</link>
    </item>
    <item>
      <title>Not offered: no version</title>
      <link>https://quillfern.dev/download/unknown</link>
    </item>
  </channel>
</rss>)";

TEST(UpdateFeedTest, OffersTheNewestItemWithAVersionAndAnHttpsPage) {
    const auto offer = newestOffer(kFeed);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "0.10.0");
    EXPECT_EQ(offer->title, "Quill Fern 0.10.0");
    EXPECT_EQ(offer->downloadPage, QUrl("https://quillfern.dev/download/0.10.0"));
    // The notes come from the chosen item's description.
    EXPECT_EQ(offer->releaseNotes, "Project templates.");

    // A valid feed without items gives no offer rather than an error.
    EXPECT_EQ(newestOffer(R"(<rss version="2.0"><channel><title>x</title></channel></rss>)"),
              std::nullopt);
}

TEST(UpdateFeedTest, ADocumentThatIsNoFeedIsAnError) {
    // Empty input, HTML, unclosed tags, an rss with no channel, and content after the closing rss
    // tag must each throw.
    for (const char* feed :
         {"", "<html><body>Moved</body></html>", "<rss><channel><item>",
          "<rss version=\"2.0\"></rss>", "<rss><channel></channel></rss><extra/>"}) {
        EXPECT_THROW(newestOffer(feed), UpdateFeedError) << feed;
    }
}

struct ItemVersionCase {
    const char* version; // as written in the feed's XML
    bool offered;
};

void PrintTo(const ItemVersionCase& c, std::ostream* os) {
    *os << '"' << c.version << '"';
}

class ItemVersion : public ::testing::TestWithParam<ItemVersionCase> {};

// The version is shown to the user: an item whose version is not a plain version text is
// ignored like one without a version.
TEST_P(ItemVersion, OnlyAPlainVersionIsOffered) {
    // The version text is spliced into the XML as written, so entities and CDATA are decoded by
    // the parser before the version is judged.
    const std::string feed =
        std::string(R"(<rss version="2.0" xmlns:qf="https://quillfern.dev/xmlns/appcast">)"
                    R"(<channel><item><qf:version>)") +
        GetParam().version +
        R"(</qf:version><link>https://quillfern.dev/download</link></item></channel></rss>)";
    const auto offer = newestOffer(QByteArray::fromStdString(feed));
    EXPECT_EQ(offer.has_value(), GetParam().offered);
    if (offer) {
        EXPECT_TRUE(isPlainVersion(offer->version));
    }
}

// A 64-character version is offered and a 65-character one is not. A full-width digit, blanks
// inside the text, an underscore, a slash, or text decoded from entities or CDATA each make the
// item ignored.
INSTANTIATE_TEST_SUITE_P(
    Versions, ItemVersion,
    ::testing::Values(
        ItemVersionCase{"0.2.0", true}, ItemVersionCase{"1.2.0-beta.1", true},
        ItemVersionCase{"2.0.0+build.7", true}, ItemVersionCase{"1.0~rc1", true},
        ItemVersionCase{"  0.2.0\n ", true}, // surrounding blanks are not part of it
        ItemVersionCase{"1234567890123456789012345678901234567890123456789012345678901234", true},
        ItemVersionCase{"12345678901234567890123456789012345678901234567890123456789012345", false},
        ItemVersionCase{"", false},
        ItemVersionCase{"<![CDATA[<a href=\"file:///etc/passwd\">9.0</a>]]>", false},
        ItemVersionCase{"9.0&lt;b&gt;", false}, ItemVersionCase{"9.0 beta", false},
        ItemVersionCase{"9.0\n9.1", false}, ItemVersionCase{"9.0&amp;", false},
        ItemVersionCase{"9.0_1", false}, ItemVersionCase{"9.0/1", false},
        ItemVersionCase{"９.0", false}, // a full-width digit
        ItemVersionCase{"v9.0é", false}));

} // namespace
