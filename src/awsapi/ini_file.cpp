#include "awsapi/ini_file.h"

#include <QList>

#include <algorithm>

namespace qf::awsapi {

std::vector<IniSection> parseIni(QStringView text) {
    std::vector<IniSection> sections;
    QString currentKey;
    qsizetype keyIndent = 0;
    for (QStringView line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const QStringView stripped = line.trimmed();
        if (stripped.isEmpty() || stripped.startsWith(u'#') || stripped.startsWith(u';')) {
            continue;
        }
        const qsizetype indent = line.indexOf(stripped.front());
        if (!currentKey.isEmpty() && indent > keyIndent) {
            QString& value = sections.back().values[currentKey];
            value.append(u'\n').append(stripped);
            continue;
        }
        currentKey.clear();
        if (stripped.startsWith(u'[')) {
            const qsizetype close = stripped.lastIndexOf(u']');
            if (close > 1) {
                sections.push_back({stripped.mid(1, close - 1).trimmed().toString(), {}});
                continue;
            }
        }
        const qsizetype equals = stripped.indexOf(u'=');
        const qsizetype colon = stripped.indexOf(u':');
        const qsizetype delimiter =
            equals < 0 ? colon : (colon < 0 ? equals : std::min(equals, colon));
        if (sections.empty() || delimiter <= 0) {
            continue;
        }
        const QString key = stripped.left(delimiter).trimmed().toString().toLower();
        if (key.isEmpty()) {
            continue;
        }
        sections.back().values[key] = stripped.mid(delimiter + 1).trimmed().toString();
        currentKey = key;
        keyIndent = indent;
    }
    return sections;
}

} // namespace qf::awsapi
