#pragma once

// Looking for secrets where they must not be: in files, in git's objects and in what child
// processes were given. A secret counts as found in any form a program might have written it:
// as itself, percent-encoded, or inside a longer base64 text (an "Authorization: Basic" value).

#include "e2e/keychain_items.h"
#include "fakes/aws/fake_aws_state.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace qf::test {

// A secret and the name a finding reports it by (never its value).
struct Secret {
    QString name;
    QByteArray value;
};

// The byte strings that give `secret` away. Inside a longer base64 text its encoding depends on
// where it starts within a group of three bytes: for each of the three offsets, the characters
// that only the secret's own bytes decide.
inline QList<QByteArray> secretForms(const QByteArray& secret) {
    QList<QByteArray> forms{secret};
    if (const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(secret));
        encoded != secret) {
        forms.append(encoded);
    }
    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        for (int offset = 0; offset < 3; ++offset) {
            QByteArray encoded = (QByteArray(offset, '\0') + secret)
                                     .toBase64(alphabet | QByteArray::OmitTrailingEquals);
            const qsizetype total = offset + secret.size();
            // The first characters mix in the bytes before the secret, the last one (of a group
            // cut short) the bytes after it.
            encoded = encoded.mid(offset == 0 ? 0 : offset + 1);
            if (total % 3 != 0) {
                encoded.chop(1);
            }
            if (!forms.contains(encoded)) {
                forms.append(encoded);
            }
        }
    }
    return forms;
}

// "PLACE: NAME" for each secret that `bytes` holds in any form.
inline QStringList findSecrets(const QByteArray& bytes, const std::vector<Secret>& secrets,
                               const QString& place) {
    QStringList found;
    for (const Secret& secret : secrets) {
        for (const QByteArray& form : secretForms(secret.value)) {
            if (bytes.contains(form)) {
                found.append(place + QStringLiteral(": ") + secret.name);
                break;
            }
        }
    }
    return found;
}

// Every file and link under `folder`, hidden ones and .git included: their names and contents
// (links are not followed).
inline QStringList findSecretsInFolder(const QString& folder, const std::vector<Secret>& secrets) {
    QStringList found;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info = entries.fileInfo();
        QByteArray bytes = path.toUtf8();
        if (info.isSymLink()) {
            bytes += '\n' + info.symLinkTarget().toUtf8();
        } else if (info.isFile()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                found.append(path + QStringLiteral(": unreadable"));
                continue;
            }
            bytes += '\n' + file.readAll();
        }
        found += findSecrets(bytes, secrets, path);
    }
    return found;
}

// The contents of every object of the repository at `folder` (compressed on disk, so a file
// scan cannot see into them).
inline QStringList findSecretsInGitObjects(const QString& folder,
                                           const std::vector<Secret>& secrets) {
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("/usr/bin/git"),
              {QStringLiteral("cat-file"), QStringLiteral("--batch-all-objects"),
               QStringLiteral("--batch")});
    git.closeWriteChannel();
    if (!git.waitForFinished(-1) || git.exitStatus() != QProcess::NormalExit ||
        git.exitCode() != 0) {
        return {folder + QStringLiteral(": git cat-file failed: ") +
                QString::fromUtf8(git.readAllStandardError())};
    }
    return findSecrets(git.readAllStandardOutput(), secrets,
                       folder + QStringLiteral(" (git objects)"));
}

// "keychain item ACCOUNT: NAME" for each secret an item of `service` holds.
inline QStringList findSecretsInKeychain(const QString& service,
                                         const std::vector<Secret>& secrets) {
    QStringList found;
    for (const auto& [account, value] : keychainItems(service)) {
        found += findSecrets(value, secrets, QStringLiteral("keychain item ") + account);
    }
    return found;
}

// Every secret the fake AWS has accepted or issued: secret access keys, session tokens, and IAM
// Identity Center client secrets, access tokens and refresh tokens.
inline std::vector<Secret> awsSecrets(const fakes::FakeAWSState& state) {
    std::vector<Secret> secrets;
    const auto add = [&secrets](const QString& name, const QString& value) {
        if (!value.isEmpty()) {
            secrets.push_back({name, value.toUtf8()});
        }
    };
    for (const fakes::FakeAccessKey& key : state.accessKeys) {
        const QString owner = key.accessKeyId + QStringLiteral(" (") + key.arn + u')';
        add(QStringLiteral("secret access key of ") + owner, key.secretAccessKey);
        add(QStringLiteral("session token of ") + owner, key.sessionToken.value_or(QString()));
    }
    for (const fakes::FakeSSOClient& client : state.ssoClients) {
        add(QStringLiteral("client secret of ") + client.clientId, client.clientSecret);
    }
    for (std::size_t index = 0; index < state.ssoTokens.size(); ++index) {
        const fakes::FakeSSOToken& token = state.ssoTokens[index];
        const QString which = QString::number(index + 1);
        add(QStringLiteral("IAM Identity Center access token ") + which, token.accessToken);
        add(QStringLiteral("IAM Identity Center refresh token ") + which, token.refreshToken);
    }
    return secrets;
}

// One run of a child program, as a recording stand-in saw it.
struct ChildRecord {
    QString folder;
    QList<QByteArray> arguments;
    QList<QByteArray> environment; // NAME=VALUE
};

// A stand-in for `program` that records each run's arguments and environment in a folder of
// its own under `records`, then runs `realProgram` in its place. Returns the folder to put
// first on PATH.
inline QString writeRecordingProgram(const QString& scratch, const QString& program,
                                     const QString& realProgram, const QString& records) {
    const QString bin = QDir(scratch).filePath(QStringLiteral("recording-bin"));
    QDir().mkpath(bin);
    QDir().mkpath(records);
    const QString path = QDir(bin).filePath(program);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) {
        return {};
    }
    script.write("#!/bin/bash\n"
                 "record=$(mktemp -d '" +
                 records.toUtf8() + "/" + program.toUtf8() +
                 ".XXXXXX') || exit 127\n"
                 "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done >\"$record/args\"\n"
                 "env -0 >\"$record/environ\"\n"
                 "exec '" +
                 realProgram.toUtf8() + "' \"$@\"\n");
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bin;
}

inline QList<ChildRecord> readChildRecords(const QString& records) {
    const auto fields = [](const QString& path) {
        QFile file(path);
        QList<QByteArray> parts;
        if (file.open(QIODevice::ReadOnly)) {
            parts = file.readAll().split('\0');
        }
        if (!parts.isEmpty()) {
            parts.removeLast(); // after the last terminator
        }
        return parts;
    };
    QList<ChildRecord> children;
    const QDir folder(records);
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = folder.filePath(name);
        children.append({path, fields(path + QStringLiteral("/args")),
                         fields(path + QStringLiteral("/environ"))});
    }
    return children;
}

} // namespace qf::test
