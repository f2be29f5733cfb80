#pragma once

#include "model/errors.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace qf {

// One release offered by the update feed.
struct UpdateOffer {
    QString version; // a plain version (isPlainVersion)
    QString title;
    QUrl downloadPage;    // https only
    QString releaseNotes; // the item's description, as the feed gives it

    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// A feed that cannot be fetched or is not a readable appcast.
class UpdateFeedError : public MessageError {
public:
    explicit UpdateFeedError(QString message)
        : MessageError(std::move(message)) {}
};

// The update feed is an RSS 2.0 channel. Each item names its release with <qf:version> (in the
// namespace kAppcastNamespace), links its download page with <link> and may describe it with
// <description>; the item's <title> names it for people.
inline constexpr char kAppcastNamespace[] = "https://quillfern.dev/xmlns/appcast";

// The newest release of the feed: the item with the highest version among those with a plain
// version (isPlainVersion) and an https download page; nothing when there is none. Throws
// UpdateFeedError when the document is not well-formed XML or not an RSS channel.
std::optional<UpdateOffer> newestOffer(const QByteArray& feed);

// A version as a feed may name one: 1 to 64 ASCII letters, digits and ".+~-". The version is
// shown to the user, so nothing else (markup, spaces, line breaks) gets that far.
bool isPlainVersion(const QString& version);

// Compares two version texts: dot-separated parts compared as numbers (missing parts count as
// 0), and a part with a suffix after its number ("0-beta.1") ranks below the bare number.
// Negative, zero or positive, as a < b, a == b, a > b.
int compareVersions(const QString& a, const QString& b);

} // namespace qf
