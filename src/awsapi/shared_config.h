#pragma once

#include "awsapi/environment_credential_resolver.h"

#include <QString>
#include <QStringView>

#include <map>
#include <optional>

namespace qf::awsapi {

using IniValues = std::map<QString, QString>;

// The AWS CLI's two files, read into profiles and sso-sessions.
struct SharedConfig {
    std::map<QString, IniValues> configProfiles;      // [default], [profile NAME] of config
    std::map<QString, IniValues> credentialsProfiles; // every [NAME] of credentials
    std::map<QString, IniValues> ssoSessions;         // [sso-session NAME] of config

    bool hasProfile(const QString& name) const;
    // The profile's value for a key: the credentials file's when it sets the key, as the CLI
    // merges the two files, otherwise the config file's.
    std::optional<QString> value(const QString& profile, const QString& key) const;
    // The values of one file's section of the profile (empty when it has none).
    const IniValues& configSection(const QString& profile) const;
    const IniValues& credentialsSection(const QString& profile) const;
};

// In the config file "[default]" and "[profile NAME]" are profiles and "[sso-session NAME]"
// sessions (NAME may be quoted); other sections are not profiles. In the credentials file every
// section is the profile of its name. A section that appears twice adds to the first.
SharedConfig parseSharedConfig(QStringView configText, QStringView credentialsText);

struct SharedConfigPaths {
    QString config;      // AWS_CONFIG_FILE, or ~/.aws/config
    QString credentials; // AWS_SHARED_CREDENTIALS_FILE, or ~/.aws/credentials
    QString ssoCache;    // ~/.aws/sso/cache
};

// "~" is the home folder: HOME, or the user's home when HOME is unset.
SharedConfigPaths sharedConfigPaths(const EnvironmentLookup& environment);

// Reads both files; a missing file counts as empty, one that cannot be read or is not UTF-8
// text throws CredentialsError naming it.
SharedConfig loadSharedConfig(const SharedConfigPaths& paths);

} // namespace qf::awsapi
