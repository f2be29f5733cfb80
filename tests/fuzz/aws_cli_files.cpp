// The user's AWS CLI files as the program reads them: the profile names offered at sign-in, and
// a profile's credentials resolved from the config and credentials files and the IAM Identity
// Center token cache. The input holds the three files, separated by NUL bytes.

#include "fuzz_support.h"

#include "aws/saved_profile_names.h"
#include "awsapi/aws_error.h"
#include "awsapi/client_factory.h"
#include "awsapi/credentials_error.h"
#include "awsapi/profile_credential_resolver.h"
#include "awsapi/shared_config.h"
#include "awsapi/sso_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUtf8StringView>

#include <algorithm>

namespace {

using namespace qf;
using namespace qf::awsapi;

const QDateTime kNow(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        fuzz::fail("writing a temporary file", qPrintable(path));
    }
}

bool codePointOrdered(const QStringList& names) {
    for (qsizetype i = 1; i < names.size(); ++i) {
        const QList<uint> a = names[i - 1].toUcs4();
        const QList<uint> b = names[i].toUcs4();
        if (!std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) {
            return false;
        }
    }
    return true;
}

void checkProfileNames(const QString& home, const QByteArray& config,
                       const QByteArray& credentials) {
    QStringList fromText;
    fuzz::survives<>("parseProfileNames", [&] {
        fromText = parseProfileNames(QString::fromUtf8(config), QString::fromUtf8(credentials));
    });
    if (fromText.contains(QString()) || !codePointOrdered(fromText)) {
        fuzz::fail("parseProfileNames", "names are empty, repeated or out of order");
    }
    QStringList fromFiles;
    fuzz::survives<>("savedProfileNames", [&] { fromFiles = savedProfileNames(home); });
    const auto plainUtf8 = [](const QByteArray& bytes) {
        return QUtf8StringView(bytes).isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF");
    };
    if (plainUtf8(config) && plainUtf8(credentials) && fromFiles != fromText) {
        fuzz::fail("savedProfileNames", "the files read differently from their text");
    }
}

// Whether resolving could start a credential_process: never from a fuzz input.
bool namesAProcess(const SharedConfig& config) {
    for (const auto* profiles : {&config.configProfiles, &config.credentialsProfiles}) {
        for (const auto& [name, values] : *profiles) {
            if (values.contains(QStringLiteral("credential_process"))) {
                return true;
            }
        }
    }
    return false;
}

void checkCredentials(const QString& profile, const Credentials& credentials) {
    if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty()) {
        fuzz::fail("ProfileCredentialResolver", qPrintable("empty keys for " + profile));
    }
}

// Grants every AssumeRole (STS, XML), GetRoleCredentials (portal, JSON) and token renewal
// (OIDC, JSON).
class RoleGrantingAWS : public HTTPClient {
public:
    static constexpr const char* kRenewedToken = "aoaRENEWED";

    HTTPAnswer send(const HTTPRequest& request, std::stop_token) const override {
        HTTPAnswer answer;
        answer.response.statusCode = 200;
        answer.body =
            request.url.contains(QStringLiteral("portal.sso."))
                ? R"({"roleCredentials":{"accessKeyId":"ASIAROLE","secretAccessKey":"s",)"
                  R"("sessionToken":"t","expiration":1714572000000}})"
            : request.url.contains(QStringLiteral("oidc."))
                ? QByteArray(R"({"accessToken":")") + kRenewedToken +
                      R"(","tokenType":"Bearer","expiresIn":28800,"refreshToken":"aorNEXT"})"
                : "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAROLE"
                  "</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t"
                  "</SessionToken><Expiration>2024-05-01T13:00:00Z</Expiration></Credentials>"
                  "</AssumeRoleResult></AssumeRoleResponse>";
        return answer;
    }
};

void resolveProfiles(const QString& home, const QByteArray& ssoCache) {
    const EnvironmentLookup environment = [home](const QString& name) -> std::optional<QString> {
        if (name == u"HOME") {
            return home;
        }
        return std::nullopt;
    };
    const SharedConfigPaths paths = sharedConfigPaths(environment);
    SharedConfig config;
    if (!fuzz::survives<CredentialsError>("loadSharedConfig",
                                          [&] { config = loadSharedConfig(paths); })) {
        return;
    }
    if (namesAProcess(config)) {
        return;
    }

    // The token cache under every key a profile may look it up by.
    QStringList keys;
    for (const auto& [name, values] : config.ssoSessions) {
        keys.append(name);
    }
    for (const auto& [name, values] : config.configProfiles) {
        if (const auto url = values.find(QStringLiteral("sso_start_url")); url != values.end()) {
            keys.append(url->second);
        }
    }
    QDir().mkpath(paths.ssoCache);
    for (const QString& key : keys.mid(0, 4)) {
        write(paths.ssoCache + u'/' + ssoCacheFileName(key), ssoCache);
        std::optional<SSOCachedToken> token;
        fuzz::survives<>("readCachedSSOToken",
                         [&] { token = readCachedSSOToken(paths.ssoCache, key); });
        if (token && (token->accessToken.isEmpty() || !token->expiresAt.isValid() ||
                      token->expiresAt.timeSpec() != Qt::UTC)) {
            fuzz::fail("readCachedSSOToken", "a token without text or UTC expiry");
        }
    }

    // The real calls a profile may need, to a fake AWS that grants every role.
    const ProfileResolverHooks real =
        profileResolverHooks(fuzz::clientOptions(std::make_shared<RoleGrantingAWS>()));
    ProfileResolverHooks hooks;
    hooks.assumeRole = [&](const Credentials& source, const AssumeRoleRequest& request,
                           std::stop_token stop) {
        checkCredentials(QStringLiteral("a source profile"), source);
        if (request.roleArn.isEmpty()) {
            fuzz::fail("ProfileCredentialResolver", "assumed a role without an ARN");
        }
        return real.assumeRole(source, request, stop);
    };
    hooks.getRoleCredentials = [&](const SSORoleRequest& request, std::stop_token stop) {
        if (request.accessToken.isEmpty()) {
            fuzz::fail("ProfileCredentialResolver", "asked for role credentials without a token");
        }
        return real.getRoleCredentials(request, stop);
    };
    bool renewed = false;
    hooks.refreshSSOToken = [&](const SSOTokenRefreshRequest& request, std::stop_token stop) {
        if (request.clientId.isEmpty() || request.clientSecret.isEmpty() ||
            request.refreshToken.isEmpty()) {
            fuzz::fail("ProfileCredentialResolver", "renewed a token without its registration");
        }
        SSORenewedToken token = real.refreshSSOToken(request, stop);
        renewed = true;
        return token;
    };
    // A renewed token is read back from the cache as it was written.
    const auto checkRenewal = [&] {
        const bool readBack = std::any_of(keys.begin(), keys.end(), [&](const QString& key) {
            const std::optional<SSOCachedToken> token = readCachedSSOToken(paths.ssoCache, key);
            return token && token->accessToken == QLatin1String(RoleGrantingAWS::kRenewedToken) &&
                   token->expiresAt == kNow.addSecs(28800) &&
                   token->refreshToken == QLatin1String("aorNEXT");
        });
        if (!readBack) {
            fuzz::fail("ProfileCredentialResolver", "a renewed token did not read back");
        }
    };
    QStringList profiles{QStringLiteral("missing")};
    for (const auto* section : {&config.configProfiles, &config.credentialsProfiles}) {
        for (const auto& [name, values] : *section) {
            profiles.append(name);
        }
    }
    for (const QString& profile : profiles.mid(0, 8)) {
        const ProfileCredentialResolver resolver(profile, hooks, environment, [] { return kNow; });
        // A region or token from the files that cannot be used fails the client it builds.
        renewed = false;
        fuzz::survives<CredentialsError, AWSConfigurationError>(
            "ProfileCredentialResolver", [&] { checkCredentials(profile, resolver.resolve({})); });
        if (renewed) {
            checkRenewal();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir home;
    if (!home.isValid()) {
        fuzz::fail("creating a temporary home folder");
    }
    const QDir aws(home.filePath(QStringLiteral(".aws")));
    QDir().mkpath(aws.path());
    QDir(aws.filePath(QStringLiteral("sso"))).removeRecursively();

    const auto parts = fuzz::splitParts(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        QByteArray(1, '\0'), 3);
    write(aws.filePath(QStringLiteral("config")), parts[0]);
    write(aws.filePath(QStringLiteral("credentials")), parts[1]);

    checkProfileNames(home.path(), parts[0], parts[1]);
    resolveProfiles(home.path(), parts[2]);
    return 0;
}
