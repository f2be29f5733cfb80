// The update feed as any server (or anything between it and us) may send it, and the version
// texts it carries. The first line chooses: "feed" reads the rest as the feed document;
// "versions" reads up to three lines as version texts and checks that they are ordered
// consistently (the updater offers a release only when it compares above the running version).

#include "fuzz_support.h"

#include "app/update_feed.h"
#include "model/web_address.h"

#include <array>

namespace {

using namespace qf;

constexpr std::array<const char*, 2> kCases{"feed", "versions"};

int sign(int value) {
    return (value > 0) - (value < 0);
}

void readFeed(const QByteArray& feed) {
    std::optional<UpdateOffer> offer;
    fuzz::survives<UpdateFeedError>("newestOffer", [&] { offer = newestOffer(feed); });
    if (!offer) {
        return;
    }
    if (!isPlainVersion(offer->version)) {
        fuzz::fail("newestOffer", "offered a release whose version is not a plain version");
    }
    if (!httpsAddress(offer->downloadPage.toString(QUrl::FullyEncoded))) {
        fuzz::fail("newestOffer", "offered a download page that is not an https address");
    }
}

void compare(const QByteArray& input) {
    const std::vector<QByteArray> lines = fuzz::splitParts(input, "\n", 3);
    const QString a = QString::fromUtf8(lines[0]);
    const QString b = QString::fromUtf8(lines[1]);
    const QString c = QString::fromUtf8(lines[2]);
    if (compareVersions(a, a) != 0) {
        fuzz::fail("compareVersions", "a version differs from itself");
    }
    const int ab = sign(compareVersions(a, b));
    const int bc = sign(compareVersions(b, c));
    const int ac = sign(compareVersions(a, c));
    if (ab != -sign(compareVersions(b, a))) {
        fuzz::fail("compareVersions", "the order depends on the side");
    }
    // A total preorder: a <= b <= c gives a <= c, and a == b == c gives a == c.
    if (ab <= 0 && bc <= 0 && ac > 0) {
        fuzz::fail("compareVersions", "not transitive");
    }
    if (ab == 0 && bc == 0 && ac != 0) {
        fuzz::fail("compareVersions", "equality is not transitive");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [which, rest] =
        fuzz::choose(data, size, kCases.size(), [](int i) { return kCases[i]; });
    if (which == 0) {
        readFeed(rest);
    } else {
        compare(rest);
    }
    return 0;
}
