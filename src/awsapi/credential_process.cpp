#include "awsapi/credential_process.h"

#include "awsapi/credentials_error.h"
#include "model/child_process.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/wait.h>

namespace qf::awsapi {

std::optional<QStringList> splitShellWords(QStringView text) {
    QStringList words;
    QString word;
    bool inWord = false;
    qsizetype i = 0;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    };
    while (i < text.size()) {
        const QChar c = text[i];
        if (isBlank(c)) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
            ++i;
        } else if (c == u'\\') {
            if (i + 1 >= text.size()) {
                return std::nullopt;
            }
            word.append(text[i + 1]);
            inWord = true;
            i += 2;
        } else if (c == u'\'') {
            const qsizetype close = text.indexOf(u'\'', i + 1);
            if (close < 0) {
                return std::nullopt;
            }
            word.append(text.mid(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
        } else if (c == u'"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const QChar q = text[i];
                if (q == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (q == u'\\' && i + 1 < text.size() &&
                    (text[i + 1] == u'"' || text[i + 1] == u'\\')) {
                    word.append(text[i + 1]);
                    i += 2;
                    continue;
                }
                word.append(q);
                ++i;
            }
            if (!closed) {
                return std::nullopt;
            }
            inWord = true;
        } else {
            word.append(c);
            inWord = true;
            ++i;
        }
    }
    if (inWord) {
        words.append(word);
    }
    return words;
}

namespace {

// Output beyond this is not a credentials document.
constexpr qsizetype kOutputLimit = 1 << 20;

QString subject(const QString& profileName) {
    return QStringLiteral("The credential_process of the AWS profile “%1”").arg(profileName);
}

} // namespace

Credentials runCredentialProcess(const QString& commandLine, const QString& profileName,
                                 std::stop_token stop) {
    const std::optional<QStringList> words = splitShellWords(commandLine);
    if (!words || words->isEmpty()) {
        throw CredentialsError(
            QStringLiteral("%1 is not a valid command line.").arg(subject(profileName)));
    }
    ChildOptions options;
    options.command = *words;
    options.inputFromNull = true;
    options.collectOutput = true;
    options.ownProcessGroup = true;
    options.outputLimit = kOutputLimit;

    ChildResult result;
    try {
        result = runChild(options, std::move(stop));
    } catch (const ChildProcessError& error) {
        const QString reason = QString::fromLocal8Bit(error.code().message());
        switch (error.stage()) {
        case ChildProcessError::Stage::prepare:
            throw CredentialsError(
                QStringLiteral("%1 could not run: %2.").arg(subject(profileName), reason));
        case ChildProcessError::Stage::start:
            throw CredentialsError(QStringLiteral("%1 could not run “%2”: %3.")
                                       .arg(subject(profileName), words->front(), reason));
        case ChildProcessError::Stage::wait:
            throw CredentialsError(
                QStringLiteral("%1 could not be read: %2.").arg(subject(profileName), reason));
        }
        throw;
    }
    if (result.overLimit) {
        throw CredentialsError(
            QStringLiteral("%1 wrote too much output.").arg(subject(profileName)));
    }
    const int status = result.status;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // One arg() pass: a profile name holding "%2" must stay as it is.
        QString message =
            WIFSIGNALED(status)
                ? QStringLiteral("%1 was ended by signal %2")
                      .arg(subject(profileName), QString::number(WTERMSIG(status)))
                : QStringLiteral("%1 failed with exit status %2")
                      .arg(subject(profileName),
                           QString::number(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        // Its error output is its own explanation; the standard output may hold secrets.
        const QString detail = QString::fromLocal8Bit(result.errors).trimmed().left(1000);
        if (!detail.isEmpty()) {
            message += QStringLiteral(": ") + detail;
        }
        if (!message.endsWith(u'.')) {
            message += u'.';
        }
        throw CredentialsError(message);
    }
    return parseCredentialProcessOutput(result.output, profileName);
}

Credentials parseCredentialProcessOutput(const QByteArray& output, const QString& profileName) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw CredentialsError(
            QStringLiteral("%1 didn’t print a JSON object.").arg(subject(profileName)));
    }
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("Version"));
    if (!version.isDouble() || version.toDouble() != 1) {
        throw CredentialsError(
            QStringLiteral("%1 printed a document without \"Version\": 1, the only version "
                           "supported.")
                .arg(subject(profileName)));
    }
    const auto text = [&](const char* key, bool required) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        const bool absent = value.isUndefined() || value.isNull() ||
                            (value.isString() && value.toString().isEmpty());
        if (value.isString() && !absent) {
            return value.toString();
        }
        if (required || !absent) {
            throw CredentialsError(QStringLiteral("%1 printed no valid %2.")
                                       .arg(subject(profileName), QLatin1String(key)));
        }
        return std::nullopt;
    };
    Credentials credentials;
    credentials.accessKeyId = *text("AccessKeyId", true);
    credentials.secretAccessKey = *text("SecretAccessKey", true);
    credentials.sessionToken = text("SessionToken", false);
    if (const std::optional<QString> expiration = text("Expiration", false)) {
        const QDateTime when = QDateTime::fromString(*expiration, Qt::ISODateWithMs);
        if (!when.isValid()) {
            throw CredentialsError(
                QStringLiteral("%1 printed no valid Expiration.").arg(subject(profileName)));
        }
        credentials.expiration = when.toUTC();
    }
    return credentials;
}

} // namespace qf::awsapi
