#pragma once

#include <QString>
#include <QStringView>

#include <map>
#include <vector>

namespace qf::awsapi {

struct IniSection {
    QString name;                      // the text between the brackets, trimmed
    std::map<QString, QString> values; // keys lower-cased, keys and values trimmed
};

// Reads INI text the way the AWS CLI does: "[name]" headers, "key = value" or "key: value"
// lines, whole-line comments starting with '#' or ';' (there are no inline comments: text after
// a value belongs to it), and lines indented deeper than their key continuing its value.
// Lines before the first header and lines without a delimiter are ignored. Sections come in
// file order; a name that appears twice gives two sections.
std::vector<IniSection> parseIni(QStringView text);

} // namespace qf::awsapi
