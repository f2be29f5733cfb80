#include "awsapi/profile_credential_resolver.h"

#include "awsapi/aws_error.h"
#include "awsapi/credential_process.h"
#include "awsapi/credentials_error.h"
#include "awsapi/shared_config.h"
#include "awsapi/sso_cache.h"
#include "model/errors.h"
#include "qf/config.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace qf::awsapi {
namespace {

// Credentials this close to their expiry are resolved afresh.
constexpr auto kRefreshMargin = std::chrono::minutes(5);

// Renewals of one token cache file run one at a time in this process: a resolve that waited
// finds the file renewed and spends the refresh token no second time.
StoppableMutex& renewalMutex(const QString& cacheFile) {
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<StoppableMutex>> mutexes;
    const std::lock_guard lock(guard);
    std::unique_ptr<StoppableMutex>& mutex = mutexes[cacheFile];
    if (!mutex) {
        mutex = std::make_unique<StoppableMutex>();
    }
    return *mutex;
}

QString quoted(const QString& name) {
    return QStringLiteral("“%1”").arg(name);
}

QString profileSubject(const QString& name) {
    return QStringLiteral("The AWS profile %1").arg(quoted(name));
}

// One resolution: the files as read, the profiles visited on the way, the caller's stop token.
class Resolution {
public:
    Resolution(const SharedConfig& config, const SharedConfigPaths& paths,
               const ProfileResolverHooks& hooks, const EnvironmentLookup& environment,
               QDateTime now, std::stop_token stop)
        : config_(config)
        , paths_(paths)
        , hooks_(hooks)
        , environment_(environment)
        , now_(std::move(now))
        , stop_(std::move(stop)) {}

    Credentials resolve(const QString& name) {
        if (!config_.hasProfile(name)) {
            throw CredentialsError(
                QStringLiteral("The AWS profile %1 doesn’t exist in “%2” or “%3”.")
                    .arg(quoted(name), paths_.config, paths_.credentials));
        }
        top_ = name;
        visited_ = {name};
        if (isRoleProfile(name)) {
            return assumeRole(name);
        }
        if (std::optional<Credentials> credentials = fromProviders(name)) {
            return *credentials;
        }
        throw CredentialsError(QStringLiteral("%1 has no credentials: no access keys, role, "
                                              "credential_process or IAM Identity Center "
                                              "settings.")
                                   .arg(profileSubject(name)));
    }

private:
    std::optional<QString> value(const QString& profile, const char* key) const {
        std::optional<QString> found = config_.value(profile, QString::fromLatin1(key));
        if (found && found->isEmpty()) {
            return std::nullopt;
        }
        return found;
    }

    bool has(const QString& profile, const char* key) const {
        return value(profile, key).has_value();
    }

    bool isRoleProfile(const QString& name) const {
        if (has(name, "role_arn") && has(name, "web_identity_token_file")) {
            throw CredentialsError(
                QStringLiteral("%1 uses web_identity_token_file, which isn’t supported here.")
                    .arg(profileSubject(name)));
        }
        return has(name, "role_arn");
    }

    static bool hasKeys(const IniValues& section) {
        return section.contains(QStringLiteral("aws_access_key_id")) ||
               section.contains(QStringLiteral("aws_secret_access_key"));
    }

    bool hasStaticKeys(const QString& name) const {
        return hasKeys(config_.configSection(name)) || hasKeys(config_.credentialsSection(name));
    }

    // The keys of one file's section of the profile, when it has any.
    std::optional<Credentials> staticKeys(const QString& name, const IniValues& section) const {
        if (!hasKeys(section)) {
            return std::nullopt;
        }
        const auto get = [&section](const char* key) {
            const auto it = section.find(QString::fromLatin1(key));
            return it == section.end() ? QString() : it->second;
        };
        Credentials credentials;
        credentials.accessKeyId = get("aws_access_key_id");
        credentials.secretAccessKey = get("aws_secret_access_key");
        if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty()) {
            const char* missing =
                credentials.accessKeyId.isEmpty() ? "aws_access_key_id" : "aws_secret_access_key";
            throw CredentialsError(
                QStringLiteral("%1 has no %2.").arg(profileSubject(name), QLatin1String(missing)));
        }
        if (const QString token = get("aws_session_token"); !token.isEmpty()) {
            credentials.sessionToken = token;
        }
        return credentials;
    }

    // Every way to credentials but a role, in the AWS CLI's order.
    std::optional<Credentials> fromProviders(const QString& name) {
        if (std::optional<Credentials> credentials = fromSSO(name)) {
            return credentials;
        }
        if (std::optional<Credentials> credentials =
                staticKeys(name, config_.credentialsSection(name))) {
            return credentials;
        }
        if (const std::optional<QString> command = value(name, "credential_process")) {
            Credentials credentials = runCredentialProcess(*command, name, stop_);
            if (credentials.expiration && *credentials.expiration <= now_) {
                throw CredentialsError(QStringLiteral("The credential_process of the AWS profile "
                                                      "%1 gave credentials that have already "
                                                      "expired.")
                                           .arg(quoted(name)));
            }
            return credentials;
        }
        return staticKeys(name, config_.configSection(name));
    }

    Credentials assumeRole(const QString& name) {
        const std::optional<QString> sourceProfile = value(name, "source_profile");
        const std::optional<QString> credentialSource = value(name, "credential_source");
        if (sourceProfile && credentialSource) {
            throw CredentialsError(
                QStringLiteral("%1 sets both source_profile and credential_source; keep one.")
                    .arg(profileSubject(name)));
        }
        if (has(name, "mfa_serial")) {
            throw CredentialsError(
                QStringLiteral("%1 needs an MFA code (mfa_serial), which can’t be entered here.")
                    .arg(profileSubject(name)));
        }
        AssumeRoleRequest request;
        request.roleArn = *value(name, "role_arn");
        request.roleSessionName =
            value(name, "role_session_name")
                .value_or(QStringLiteral("quillfern-session-%1").arg(now_.toSecsSinceEpoch()));
        request.externalId = value(name, "external_id");
        if (const std::optional<QString> duration = value(name, "duration_seconds")) {
            bool ok = false;
            const int seconds = duration->toInt(&ok);
            if (!ok || seconds <= 0) {
                throw CredentialsError(QStringLiteral("%1 has an invalid duration_seconds %2.")
                                           .arg(profileSubject(name), quoted(*duration)));
            }
            request.durationSeconds = seconds;
        }
        request.region = region();

        Credentials source;
        if (sourceProfile) {
            source = fromSourceProfile(name, *sourceProfile);
        } else if (credentialSource) {
            source = fromCredentialSource(name, *credentialSource);
        } else {
            throw CredentialsError(QStringLiteral("%1 sets role_arn but neither source_profile nor "
                                                  "credential_source.")
                                       .arg(profileSubject(name)));
        }
        if (stop_.stop_requested()) {
            throw CancellationError();
        }
        if (!hooks_.assumeRole) {
            throw CredentialsError(QStringLiteral("%1 assumes a role, which isn’t available here.")
                                       .arg(profileSubject(name)));
        }
        return hooks_.assumeRole(source, request, stop_);
    }

    Credentials fromSourceProfile(const QString& name, const QString& source) {
        if (!config_.hasProfile(source)) {
            throw CredentialsError(
                QStringLiteral("%1 names the source profile %2, which doesn’t exist.")
                    .arg(profileSubject(name), quoted(source)));
        }
        // A profile may name itself to take its own keys; any other return is a loop.
        const bool seen = std::find(visited_.begin(), visited_.end(), source) != visited_.end();
        if (seen && (source != name || !hasStaticKeys(source))) {
            QStringList chain;
            for (const QString& visited : visited_) {
                chain.append(quoted(visited));
            }
            chain.append(quoted(source));
            throw CredentialsError(
                QStringLiteral("The source profiles of the AWS profile %1 form a loop: %2.")
                    .arg(quoted(top_), chain.join(QStringLiteral(" → "))));
        }
        visited_.push_back(source);
        // Keys in a source profile win over its own role.
        if (isRoleProfile(source) && !hasStaticKeys(source)) {
            return assumeRole(source);
        }
        if (std::optional<Credentials> credentials = fromProviders(source)) {
            return *credentials;
        }
        throw CredentialsError(
            QStringLiteral("The AWS profile %1, the source profile of %2, has no credentials.")
                .arg(quoted(source), quoted(name)));
    }

    Credentials fromCredentialSource(const QString& name, const QString& source) {
        if (source == u"Environment") {
            if (std::optional<Credentials> credentials = credentialsFromEnvironment(environment_)) {
                return *credentials;
            }
            throw CredentialsError(QStringLiteral("%1 takes its credentials from the "
                                                  "environment, but AWS_ACCESS_KEY_ID and "
                                                  "AWS_SECRET_ACCESS_KEY aren’t both set.")
                                       .arg(profileSubject(name)));
        }
        if (source == u"Ec2InstanceMetadata" || source == u"EcsContainer") {
            throw CredentialsError(
                QStringLiteral("%1 takes its credentials from %2, which isn’t available here; "
                               "use source_profile or credential_source = Environment.")
                    .arg(profileSubject(name), source));
        }
        throw CredentialsError(QStringLiteral("%1 has an unknown credential_source %2.")
                                   .arg(profileSubject(name), quoted(source)));
    }

    std::optional<Credentials> fromSSO(const QString& name) {
        static const char* const kKeys[] = {"sso_start_url", "sso_region", "sso_account_id",
                                            "sso_role_name"};
        const std::optional<QString> sessionName = value(name, "sso_session");
        std::map<QString, QString> settings;
        if (sessionName) {
            const auto session = config_.ssoSessions.find(*sessionName);
            if (session == config_.ssoSessions.end()) {
                throw CredentialsError(
                    QStringLiteral("%1 names the sso-session %2, which doesn’t exist.")
                        .arg(profileSubject(name), quoted(*sessionName)));
            }
            for (const char* key : {"sso_start_url", "sso_region"}) {
                const auto it = session->second.find(QString::fromLatin1(key));
                if (it != session->second.end() && !it->second.isEmpty()) {
                    settings[QString::fromLatin1(key)] = it->second;
                }
            }
        }
        for (const char* key : kKeys) {
            const std::optional<QString> own = value(name, key);
            if (!own) {
                continue;
            }
            const QString keyName = QString::fromLatin1(key);
            if (const auto it = settings.find(keyName);
                it != settings.end() && it->second != *own) {
                throw CredentialsError(
                    QStringLiteral("%1 sets %2 differently from its sso-session %3.")
                        .arg(profileSubject(name), keyName, quoted(*sessionName)));
            }
            settings[keyName] = *own;
        }
        if (!sessionName && settings.empty()) {
            return std::nullopt;
        }
        QStringList missing;
        for (const char* key : kKeys) {
            if (!settings.contains(QString::fromLatin1(key))) {
                missing.append(QString::fromLatin1(key));
            }
        }
        if (!missing.isEmpty()) {
            throw CredentialsError(
                QStringLiteral("%1 is set up for IAM Identity Center but lacks %2.")
                    .arg(profileSubject(name), missing.join(QStringLiteral(", "))));
        }

        SSORoleRequest request;
        request.startUrl = settings[QStringLiteral("sso_start_url")];
        request.ssoRegion = settings[QStringLiteral("sso_region")];
        request.accountId = settings[QStringLiteral("sso_account_id")];
        request.roleName = settings[QStringLiteral("sso_role_name")];
        const QString cacheKey = sessionName.value_or(request.startUrl);
        std::optional<SSOCachedToken> token = readCachedSSOToken(paths_.ssoCache, cacheKey);
        // As the AWS CLI, only a token of an sso-session login is renewed.
        if (sessionName && token && needsRenewal(*token)) {
            const StoppableLock lock(
                renewalMutex(paths_.ssoCache + u'/' + ssoCacheFileName(cacheKey)), stop_);
            token = readCachedSSOToken(paths_.ssoCache, cacheKey);
            if (token && needsRenewal(*token)) {
                renew(*token, cacheKey, request.startUrl, request.ssoRegion);
            }
        }
        if (!token || token->expiresAt <= now_) {
            throw CredentialsError(
                QStringLiteral("The IAM Identity Center sign-in of the AWS profile %1 is "
                               "missing or has expired. Run “aws sso login --profile %2”, then "
                               "try again.")
                    .arg(quoted(name), name));
        }
        request.accessToken = token->accessToken;
        if (stop_.stop_requested()) {
            throw CancellationError();
        }
        if (!hooks_.getRoleCredentials) {
            throw CredentialsError(
                QStringLiteral("%1 uses IAM Identity Center, which isn’t available here.")
                    .arg(profileSubject(name)));
        }
        return hooks_.getRoleCredentials(request, stop_);
    }

    bool needsRenewal(const SSOCachedToken& token) const {
        return token.expiresAt <= now_.addSecs(std::chrono::seconds(kRefreshMargin).count());
    }

    // Renews `token` with its refresh token and writes it back to the cache; leaves it as it
    // is when the cache holds no usable refresh token and registration, or AWS refuses them.
    void renew(SSOCachedToken& token, const QString& cacheKey, const QString& startUrl,
               const QString& ssoRegion) {
        if (token.refreshToken.isEmpty() || token.clientId.isEmpty() ||
            token.clientSecret.isEmpty() || !token.registrationExpiresAt.isValid() ||
            token.registrationExpiresAt <= now_ || !hooks_.refreshSSOToken) {
            return;
        }
        if (stop_.stop_requested()) {
            throw CancellationError();
        }
        SSORenewedToken renewed;
        try {
            renewed = hooks_.refreshSSOToken(
                {ssoRegion, token.clientId, token.clientSecret, token.refreshToken}, stop_);
        } catch (const AWSServiceError&) {
            return; // a spent or revoked refresh token: the user signs in again
        }
        token.accessToken = renewed.accessToken;
        // The cache keeps whole seconds.
        token.expiresAt = now_.addSecs(renewed.expiresIn).addMSecs(-now_.time().msec());
        // Without a new refresh token the CLI drops the old one; so does this.
        token.refreshToken = renewed.refreshToken.value_or(QString());
        try {
            writeCachedSSOToken(paths_.ssoCache, cacheKey, startUrl, ssoRegion, token);
        } catch (const CredentialsError&) {
            // A full disk or a read-only folder costs the AWS CLI its renewal, not this sign-in.
        }
    }

    QString region() const {
        for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
            const std::optional<QString> set = environment_(QString::fromLatin1(variable));
            if (set && !set->isEmpty()) {
                return *set;
            }
        }
        return value(top_, "region").value_or(QString::fromLatin1(config::kDefaultRegion));
    }

    const SharedConfig& config_;
    const SharedConfigPaths& paths_;
    const ProfileResolverHooks& hooks_;
    const EnvironmentLookup& environment_;
    const QDateTime now_;
    const std::stop_token stop_;
    QString top_;
    std::vector<QString> visited_;
};

} // namespace

ProfileCredentialResolver::ProfileCredentialResolver(QString profileName,
                                                     ProfileResolverHooks hooks,
                                                     EnvironmentLookup environment, UtcClock clock)
    : profileName_(std::move(profileName))
    , hooks_(std::move(hooks))
    , environment_(std::move(environment))
    , clock_(std::move(clock)) {}

ProfileCredentialResolver::~ProfileCredentialResolver() = default;

Credentials ProfileCredentialResolver::resolve(std::stop_token stop) const {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    const StoppableLock lock(mutex_, stop);
    const QDateTime now = clock_();
    if (cached_ &&
        (!cached_->expiration ||
         now.addSecs(std::chrono::seconds(kRefreshMargin).count()) < *cached_->expiration)) {
        return *cached_;
    }
    const SharedConfigPaths paths = sharedConfigPaths(environment_);
    if (!config_) {
        config_ = std::make_unique<SharedConfig>(loadSharedConfig(paths));
    }
    Credentials credentials =
        Resolution(*config_, paths, hooks_, environment_, now, stop).resolve(profileName_);
    cached_ = credentials;
    return credentials;
}

} // namespace qf::awsapi
