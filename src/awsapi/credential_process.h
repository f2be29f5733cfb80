#pragma once

#include "awsapi/credentials.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace qf::awsapi {

// Splits text into words as a POSIX shell does, without expanding anything: blanks separate
// words, '…' quotes literally, "…" quotes with \" and \\ as escapes, and a backslash outside
// quotes takes the next character literally. Nullopt for an unclosed quote or a trailing
// backslash.
std::optional<QStringList> splitShellWords(QStringView text);

// Runs a profile's credential_process: the command line split into words, the first word looked
// up on PATH, run without a shell, with no standard input; its standard output must be the
// Version 1 JSON document. A stop request kills the process and throws CancellationError.
// Failures (unparsable command line, a program that cannot start, a non-zero exit with its
// standard error, output that is not the document) throw CredentialsError naming the profile.
Credentials runCredentialProcess(const QString& commandLine, const QString& profileName,
                                 std::stop_token stop);

// Reads the Version 1 document: Version 1, AccessKeyId and SecretAccessKey required,
// SessionToken and Expiration (ISO 8601) optional.
Credentials parseCredentialProcessOutput(const QByteArray& output, const QString& profileName);

} // namespace qf::awsapi
