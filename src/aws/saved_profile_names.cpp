#include "aws/saved_profile_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <set>

namespace qf {

namespace {

// Unicode space separators and the tab; line breaks (a carriage return among them) are not.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

// The header text of every "[...]" line.
std::vector<QStringView> headers(QStringView file) {
    std::vector<QStringView> found;
    for (const QStringView raw : file.tokenize(u'\n', Qt::SkipEmptyParts)) {
        const QStringView line = trimmed(raw);
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            found.push_back(trimmed(line.sliced(1, line.size() - 2)));
        }
    }
    return found;
}

// Reads a regular file as UTF-8; anything else counts as empty.
QString readText(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Code-point order: QString's own comparison orders UTF-16 code units, which puts characters
// beyond U+FFFF before U+E000..U+FFFF.
bool codePointLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

QStringList parseProfileNames(const QString& config, const QString& credentials) {
    static constexpr QStringView kProfilePrefix = u"profile ";
    std::set<QString> names;
    for (const QStringView header : headers(config)) {
        if (header == u"default") {
            names.insert(header.toString());
        } else if (header.startsWith(kProfilePrefix)) {
            names.insert(trimmed(header.sliced(kProfilePrefix.size())).toString());
        }
    }
    for (const QStringView header : headers(credentials)) {
        names.insert(header.toString());
    }
    names.erase(QString());

    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), codePointLess);
    return sorted;
}

QStringList savedProfileNames(const QString& home) {
    const QDir awsFolder(QDir(home).filePath(QStringLiteral(".aws")));
    return parseProfileNames(readText(awsFolder.filePath(QStringLiteral("config"))),
                             readText(awsFolder.filePath(QStringLiteral("credentials"))));
}

} // namespace qf
