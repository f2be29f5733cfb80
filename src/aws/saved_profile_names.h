#pragma once

#include <QString>
#include <QStringList>

namespace qf {

// The distinct profile names of the AWS CLI files under `home` (.aws/config and
// .aws/credentials), in code-point order. A missing, unreadable or non-UTF-8 file counts as
// empty; never fails.
QStringList savedProfileNames(const QString& home);

// The same from the two files' texts: [default] and [profile NAME] headers of the config file,
// every header of the credentials file. Lines end at line feeds only, so a header followed by
// a carriage return does not count.
QStringList parseProfileNames(const QString& config, const QString& credentials);

} // namespace qf
