#include "awsapi/shared_config.h"

#include "awsapi/credential_process.h"
#include "awsapi/credentials_error.h"
#include "awsapi/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace qf::awsapi {
namespace {

// Larger than any hand-written configuration; a bigger file is not one.
constexpr qint64 kMaximumFileSize = 16 << 20;

const IniValues kNoValues;

void mergeInto(std::map<QString, IniValues>& target, const QString& name, const IniValues& values) {
    IniValues& section = target[name];
    for (const auto& [key, value] : values) {
        section[key] = value;
    }
}

// "profile dev" or "profile \"my dev\"" gives the name after the prefix word, when the header
// is exactly two shell words.
std::optional<QString> namedSection(const QString& header, const QString& prefix) {
    const std::optional<QStringList> words = splitShellWords(header);
    if (!words || words->size() != 2 || words->front() != prefix || words->back().isEmpty()) {
        return std::nullopt;
    }
    return words->back();
}

QString readText(const QString& path) {
    QFile file(path);
    if (!QFileInfo::exists(path)) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw CredentialsError(QStringLiteral("The AWS file “%1” can’t be read: %2.")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    if (file.size() > kMaximumFileSize) {
        throw CredentialsError(
            QStringLiteral("The AWS file “%1” is too large.").arg(QDir::toNativeSeparators(path)));
    }
    // read(kMaximumFileSize) reserves that much memory whatever the file holds: a regular file,
    // whose size was checked, is read whole; only a pipe or device is read up to the limit.
    const QByteArray bytes = file.isSequential() ? file.read(kMaximumFileSize) : file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw CredentialsError(QStringLiteral("The AWS file “%1” isn’t UTF-8 text.")
                                   .arg(QDir::toNativeSeparators(path)));
    }
    return text;
}

} // namespace

bool SharedConfig::hasProfile(const QString& name) const {
    return configProfiles.contains(name) || credentialsProfiles.contains(name);
}

std::optional<QString> SharedConfig::value(const QString& profile, const QString& key) const {
    for (const IniValues* section : {&credentialsSection(profile), &configSection(profile)}) {
        if (const auto it = section->find(key); it != section->end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

const IniValues& SharedConfig::configSection(const QString& profile) const {
    const auto it = configProfiles.find(profile);
    return it == configProfiles.end() ? kNoValues : it->second;
}

const IniValues& SharedConfig::credentialsSection(const QString& profile) const {
    const auto it = credentialsProfiles.find(profile);
    return it == credentialsProfiles.end() ? kNoValues : it->second;
}

SharedConfig parseSharedConfig(QStringView configText, QStringView credentialsText) {
    SharedConfig config;
    for (const IniSection& section : parseIni(configText)) {
        if (section.name == u"default") {
            mergeInto(config.configProfiles, section.name, section.values);
        } else if (const auto profile = namedSection(section.name, QStringLiteral("profile"))) {
            mergeInto(config.configProfiles, *profile, section.values);
        } else if (const auto session = namedSection(section.name, QStringLiteral("sso-session"))) {
            mergeInto(config.ssoSessions, *session, section.values);
        }
    }
    for (const IniSection& section : parseIni(credentialsText)) {
        if (!section.name.isEmpty()) {
            mergeInto(config.credentialsProfiles, section.name, section.values);
        }
    }
    return config;
}

SharedConfigPaths sharedConfigPaths(const EnvironmentLookup& environment) {
    std::optional<QString> home = environment(QStringLiteral("HOME"));
    if (!home || home->isEmpty()) {
        home = QDir::homePath();
    }
    const auto expand = [&home](const QString& path) {
        if (path == u"~") {
            return *home;
        }
        if (path.startsWith(QStringLiteral("~/"))) {
            return *home + path.mid(1);
        }
        return path;
    };
    const auto fromEnvironment = [&](const char* name, const char* fallback) {
        const std::optional<QString> value = environment(QString::fromLatin1(name));
        return expand(value && !value->isEmpty() ? *value : QString::fromLatin1(fallback));
    };
    return SharedConfigPaths{
        fromEnvironment("AWS_CONFIG_FILE", "~/.aws/config"),
        fromEnvironment("AWS_SHARED_CREDENTIALS_FILE", "~/.aws/credentials"),
        expand(QStringLiteral("~/.aws/sso/cache")),
    };
}

SharedConfig loadSharedConfig(const SharedConfigPaths& paths) {
    return parseSharedConfig(readText(paths.config), readText(paths.credentials));
}

} // namespace qf::awsapi
