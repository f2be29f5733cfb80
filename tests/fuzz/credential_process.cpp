// A profile's credential_process without running anything: the command line as the config file
// gives it, split into words, and the JSON document the process prints.

#include "fuzz_support.h"

#include "awsapi/credential_process.h"
#include "awsapi/credentials_error.h"

#include <QRegularExpression>

namespace {

using namespace qf;
using namespace qf::awsapi;

void readOutput(const QByteArray& output) {
    Credentials credentials;
    try {
        credentials = parseCredentialProcessOutput(output, QStringLiteral("dev"));
    } catch (const CredentialsError& error) {
        // The output holds secrets; the message names the fault only.
        if (output.size() >= 16 && error.message().contains(QString::fromUtf8(output))) {
            fuzz::fail("parseCredentialProcessOutput", "the error quotes the output");
        }
        return;
    } catch (const std::exception& error) {
        fuzz::fail("parseCredentialProcessOutput", error.what());
    }
    if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty() ||
        (credentials.sessionToken && credentials.sessionToken->isEmpty())) {
        fuzz::fail("parseCredentialProcessOutput", "gave empty credentials");
    }
    if (credentials.expiration &&
        (!credentials.expiration->isValid() || credentials.expiration->timeSpec() != Qt::UTC)) {
        fuzz::fail("parseCredentialProcessOutput", "gave an expiration that is not a UTC time");
    }
}

void splitCommandLine(const QString& line) {
    std::optional<QStringList> words;
    fuzz::survives<>("splitShellWords", [&] { words = splitShellWords(line); });
    // Without quotes or backslashes a command line is its blank-separated words.
    static const QRegularExpression special(QStringLiteral("[\\\\'\"]"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r\\n]+"));
    if (!line.contains(special)) {
        if (!words || *words != line.split(blanks, Qt::SkipEmptyParts)) {
            fuzz::fail("splitShellWords", "plain words split differently");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [part, bytes] = fuzz::choose(data, size, 2);
    if (part == 0) {
        readOutput(bytes);
    } else {
        splitCommandLine(QString::fromUtf8(bytes));
    }
    return 0;
}
