#include "fakes/aws/fake_aws_wire.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamWriter>

namespace qf::fakes::wire {

namespace {

QString decodeComponent(QByteArray part, bool plusIsSpace) {
    if (plusIsSpace) {
        part.replace('+', ' ');
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QString randomFrom(const char* alphabet, int size, int count) {
    QString out;
    out.reserve(count);
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < count; ++i) {
        out.append(QLatin1Char(alphabet[random->bounded(size)]));
    }
    return out;
}

void write(QXmlStreamWriter& writer, const XmlNode& node) {
    writer.writeStartElement(node.name);
    if (!node.text.isEmpty()) {
        writer.writeCharacters(node.text);
    }
    for (const auto& child : node.children) {
        write(writer, child);
    }
    writer.writeEndElement();
}

} // namespace

std::vector<std::pair<QByteArray, QByteArray>> splitPairs(const QByteArray& text) {
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const auto eq = pair.indexOf('=');
        pairs.emplace_back(eq < 0 ? pair : pair.left(eq), eq < 0 ? QByteArray() : pair.mid(eq + 1));
    }
    return pairs;
}

std::map<QString, QString> parseForm(const QByteArray& body) {
    std::map<QString, QString> form;
    for (const auto& [key, value] : splitPairs(body)) {
        form[decodeComponent(key, true)] = decodeComponent(value, true);
    }
    return form;
}

std::vector<std::pair<QString, QString>> parseQuery(const QByteArray& query) {
    std::vector<std::pair<QString, QString>> params;
    for (const auto& [key, value] : splitPairs(query)) {
        params.emplace_back(decodeComponent(key, false), decodeComponent(value, false));
    }
    return params;
}

QStringList formList(const std::map<QString, QString>& form, const QString& name) {
    QStringList items;
    for (int i = 1;; ++i) {
        const auto it = form.find(name + QStringLiteral(".member.") + QString::number(i));
        if (it == form.end()) {
            return items;
        }
        items.append(it->second);
    }
}

QString percentEncode(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString iso8601(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

double epochSeconds(const QDateTime& time) {
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

qint64 epochMillis(const QDateTime& time) {
    return time.toMSecsSinceEpoch();
}

QByteArray httpDate(const QDateTime& time) {
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

QString randomDigits(int count) {
    return randomFrom("0123456789", 10, count);
}

QString randomUpperAlnum(int count) {
    return randomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 36, count);
}

QString randomLowerAlnum(int count) {
    return randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", 36, count);
}

QString randomBase64(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (auto& byte : raw) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(raw.toBase64());
}

QString randomBase64Url(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (auto& byte : raw) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString requestId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray serialize(const XmlNode& root, const QString& xmlNamespace) {
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartElement(root.name);
    writer.writeDefaultNamespace(xmlNamespace);
    if (!root.text.isEmpty()) {
        writer.writeCharacters(root.text);
    }
    for (const auto& child : root.children) {
        write(writer, child);
    }
    writer.writeEndElement();
    out.append('\n');
    return out;
}

} // namespace qf::fakes::wire
