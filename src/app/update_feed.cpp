#include "app/update_feed.h"

#include "model/web_address.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

namespace qf {

namespace {

struct VersionPart {
    qulonglong number = 0;
    QString suffix;
};

VersionPart versionPart(const QString& part) {
    qsizetype digits = 0;
    while (digits < part.size() && part.at(digits).isDigit() && part.at(digits).unicode() < 128) {
        ++digits;
    }
    bool ok = false;
    const qulonglong number = part.left(std::min<qsizetype>(digits, 19)).toULongLong(&ok);
    return {ok ? number : 0, part.mid(digits)};
}

// The text of the element the reader stands on, with its children's text; the reader ends on
// its end tag.
QString elementText(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

std::optional<UpdateOffer> readItem(QXmlStreamReader& xml) {
    UpdateOffer offer;
    QString link;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == QLatin1String(kAppcastNamespace) && xml.name() == u"version") {
            offer.version = elementText(xml);
        } else if (xml.namespaceUri().isEmpty() && xml.name() == u"title") {
            offer.title = elementText(xml);
        } else if (xml.namespaceUri().isEmpty() && xml.name() == u"link") {
            link = elementText(xml);
        } else if (xml.namespaceUri().isEmpty() && xml.name() == u"description") {
            offer.releaseNotes = elementText(xml);
        } else {
            xml.skipCurrentElement();
        }
    }
    const std::optional<QUrl> page = httpsAddress(link);
    if (!isPlainVersion(offer.version) || !page) {
        return std::nullopt;
    }
    offer.downloadPage = *page;
    return offer;
}

} // namespace

bool isPlainVersion(const QString& version) {
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-Za-z.+~-]{1,64}\\z"));
    return pattern.match(version).hasMatch();
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(u'.');
    const QStringList right = b.trimmed().split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const VersionPart l = i < left.size() ? versionPart(left[i]) : VersionPart{};
        const VersionPart r = i < right.size() ? versionPart(right[i]) : VersionPart{};
        if (l.number != r.number) {
            return l.number < r.number ? -1 : 1;
        }
        if (l.suffix != r.suffix) {
            if (l.suffix.isEmpty() || r.suffix.isEmpty()) {
                return l.suffix.isEmpty() ? 1 : -1; // "1.0" is newer than "1.0-beta"
            }
            return l.suffix < r.suffix ? -1 : 1;
        }
    }
    return 0;
}

std::optional<UpdateOffer> newestOffer(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    std::optional<UpdateOffer> newest;
    if (!xml.readNextStartElement() || xml.name() != u"rss") {
        throw UpdateFeedError(QStringLiteral("The update feed is not an RSS document."));
    }
    bool channel = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        channel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            std::optional<UpdateOffer> offer = readItem(xml);
            if (offer && (!newest || compareVersions(offer->version, newest->version) > 0)) {
                newest = std::move(offer);
            }
        }
    }
    while (!xml.atEnd()) { // the rest must be well-formed too
        xml.readNext();
    }
    if (xml.hasError()) {
        throw UpdateFeedError(QStringLiteral("The update feed cannot be read: %1 (line %2).")
                                  .arg(xml.errorString())
                                  .arg(xml.lineNumber()));
    }
    if (!channel) {
        throw UpdateFeedError(QStringLiteral("The update feed has no channel."));
    }
    return newest;
}

} // namespace qf
