#include "awsapi/aws_error.h"
#include "awsapi/credential_process.h"
#include "awsapi/credentials_error.h"
#include "awsapi/environment_credential_resolver.h"
#include "awsapi/profile_credential_resolver.h"
#include "awsapi/sso_cache.h"
#include "child_checks.h"
#include "file_modes.h"
#include "model/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mount.h>

namespace qf::awsapi {
namespace {

using Files = std::vector<std::pair<QString, QString>>; // path under HOME, content
using Variables = std::vector<std::pair<QString, QString>>;

const QDateTime kNow(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());

// A home folder of AWS CLI files, a fake environment, a clock, and hooks that record each
// network call and answer with credentials named after the role.
class ProfileFixture {
public:
    ProfileFixture() { environment_[QStringLiteral("HOME")] = home_.path(); }

    QString home() const { return home_.path(); }

    // %HOME% in the content stands for the home folder; *.sh files are made executable.
    void write(const QString& relative, const QString& content) {
        const QString path = home_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QString(content).replace(QStringLiteral("%HOME%"), home()).toUtf8());
        file.close();
        if (relative.endsWith(QStringLiteral(".sh"))) {
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }

    void setVariable(const QString& name, const QString& value) {
        environment_[name] = QString(value).replace(QStringLiteral("%HOME%"), home());
    }

    const std::map<QString, QString>& environment() const { return environment_; }

    std::unique_ptr<ProfileCredentialResolver> resolver(const QString& profile) {
        ProfileResolverHooks hooks;
        hooks.assumeRole = [this](const Credentials& source, const AssumeRoleRequest& request,
                                  std::stop_token) {
            record(QStringLiteral("assume source=%1 arn=%2 session=%3 external=%4 "
                                  "duration=%5 region=%6")
                       .arg(source.accessKeyId, request.roleArn, request.roleSessionName,
                            request.externalId.value_or(QStringLiteral("-")),
                            request.durationSeconds ? QString::number(*request.durationSeconds)
                                                    : QStringLiteral("-"),
                            request.region));
            return named(request.roleArn.section(u'/', -1));
        };
        hooks.getRoleCredentials = [this](const SSORoleRequest& request, std::stop_token) {
            record(QStringLiteral("sso url=%1 region=%2 token=%3 account=%4 role=%5")
                       .arg(request.startUrl, request.ssoRegion, request.accessToken,
                            request.accountId, request.roleName));
            return named(request.roleName);
        };
        // Refresh token "REFUSED" is refused as a spent one is; any other gives TOKENRENEWED.
        hooks.refreshSSOToken = [this](const SSOTokenRefreshRequest& request, std::stop_token) {
            record(QStringLiteral("refresh region=%1 client=%2 secret=%3 refresh=%4")
                       .arg(request.ssoRegion, request.clientId, request.clientSecret,
                            request.refreshToken));
            if (beforeRefresh) {
                beforeRefresh();
            }
            if (request.refreshToken == u"REFUSED") {
                throw AWSServiceError(QStringLiteral("SSO OIDC"), QStringLiteral("CreateToken"),
                                      400, QStringLiteral("InvalidGrantException"),
                                      QStringLiteral("Invalid grant provided"), {});
            }
            return SSORenewedToken{QStringLiteral("TOKENRENEWED"), 28800,
                                   QStringLiteral("REFRESH2")};
        };
        return std::make_unique<ProfileCredentialResolver>(
            profile, hooks,
            [this](const QString& name) -> std::optional<QString> {
                const auto it = environment_.find(name);
                return it == environment_.end() ? std::nullopt : std::optional(it->second);
            },
            [this] {
                if (onClock) {
                    onClock();
                }
                return now;
            });
    }

    static Credentials named(const QString& role) {
        return Credentials{QStringLiteral("assumed-") + role, QStringLiteral("secret-") + role,
                           QStringLiteral("token-") + role, kNow.addSecs(3600)};
    }

    std::vector<QString> calls;
    QDateTime now = kNow;
    std::function<void()> beforeRefresh; // runs inside each refresh call
    std::function<void()> onClock;       // runs when a resolve asks for the time

private:
    void record(const QString& call) {
        const std::lock_guard lock(callsMutex_);
        calls.push_back(call);
    }

    std::mutex callsMutex_;
    QTemporaryDir home_;
    std::map<QString, QString> environment_;
};

struct ResolveCase {
    const char* name;
    Files files;
    Variables variables;
    QString profile;
    // "key|secret|token" (token "-" when absent), or "error: " and a part of the message.
    QString outcome;
    std::vector<QString> calls;
};

void PrintTo(const ResolveCase& c, std::ostream* out) {
    *out << c.name;
}

class ProfileResolutionTest : public testing::TestWithParam<ResolveCase> {};

// The case's files and variables, and its outcome with %HOME% filled in.
QString prepare(ProfileFixture& fixture, const ResolveCase& c) {
    for (const auto& [path, content] : c.files) {
        fixture.write(path, content);
    }
    for (const auto& [name, value] : c.variables) {
        fixture.setVariable(name, value);
    }
    return QString(c.outcome).replace(QStringLiteral("%HOME%"), fixture.home());
}

QString describe(const QString& accessKeyId, const QString& secretAccessKey,
                 const std::optional<QString>& sessionToken) {
    return QStringList({accessKeyId, secretAccessKey, sessionToken.value_or(QStringLiteral("-"))})
        .join(u'|');
}

TEST_P(ProfileResolutionTest, ResolvesAsTheCliDoes) {
    const ResolveCase& c = GetParam();
    ProfileFixture fixture;
    const QString expected = prepare(fixture, c);
    try {
        const Credentials credentials = fixture.resolver(c.profile)->resolve({});
        EXPECT_EQ(describe(credentials.accessKeyId, credentials.secretAccessKey,
                           credentials.sessionToken),
                  expected);
    } catch (const CredentialsError& error) {
        const QString message = error.message();
        EXPECT_TRUE(expected.startsWith(QStringLiteral("error: ")) &&
                    message.contains(expected.mid(7)))
            << "expected " << expected.toStdString() << "\n got " << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("SEKRIT"))) << message.toStdString();
    }
    EXPECT_EQ(fixture.calls, c.calls);
}

const QString kStartUrl = QStringLiteral("https://d-1234567890.awsapps.com/start");
// SHA-1 of "corp" and of the start URL: the names "aws sso login" gives the cache files.
const QString kSessionCache =
    QStringLiteral(".aws/sso/cache/ee0bfd2552fbd840c02cc48b6e823320543c450f.json");
const QString kStartUrlCache =
    QStringLiteral(".aws/sso/cache/7487b5b67d5fa1132cf33fa93ae51ef38cc37752.json");
const QString kSSOProfile =
    QStringLiteral("[profile dev]\n"
                   "sso_session = corp\n"
                   "sso_account_id = 123456789012\n"
                   "sso_role_name = Admin\n"
                   "[sso-session corp]\n"
                   "sso_start_url = https://d-1234567890.awsapps.com/start\n"
                   "sso_region = us-east-2\n");
const QString kSSOCall = QStringLiteral("sso url=https://d-1234567890.awsapps.com/start "
                                        "region=us-east-2 token=TOKENSSO account=123456789012 "
                                        "role=Admin");
const QString kValidToken =
    QStringLiteral(R"({"accessToken": "TOKENSSO", "expiresAt": "2025-06-01T13:00:00Z"})");
// What "aws sso login" caches for an sso-session: the token, the client registration and the
// refresh token (left out when `refreshToken` is empty).
QString ssoSessionCache(const QString& expiresAt, const QString& refreshToken = "REFRESH1",
                        const QString& registrationExpiresAt = "2025-08-30T12:00:00Z") {
    QString text = QStringLiteral(R"({"startUrl": "https://d-1234567890.awsapps.com/start", )"
                                  R"("region": "us-east-2", "accessToken": "TOKENSSO", )"
                                  R"("expiresAt": "%1", "clientId": "CLIENT", )"
                                  R"("clientSecret": "SEKRITCLIENT", )"
                                  R"("registrationExpiresAt": "%2")")
                       .arg(expiresAt, registrationExpiresAt);
    if (!refreshToken.isEmpty()) {
        text += QStringLiteral(R"(, "refreshToken": "%1")").arg(refreshToken);
    }
    return text + u'}';
}
const QString kRefreshCall = QStringLiteral("refresh region=us-east-2 client=CLIENT "
                                            "secret=SEKRITCLIENT refresh=REFRESH1");
const QString kRenewedSSOCall = QString(kSSOCall).replace("TOKENSSO", "TOKENRENEWED");
const QString kCycle = QStringLiteral("[profile a]\nrole_arn = arn:aws:iam::1:role/A\n"
                                      "source_profile = b\n"
                                      "[profile b]\nrole_arn = arn:aws:iam::1:role/B\n"
                                      "source_profile = a\n");
const QString kDefaultSession = QStringLiteral("quillfern-session-1748779200");

// Prints a credentials document made of its arguments: key id, secret, expiry.
const QString kPrintScript =
    QStringLiteral("#!/bin/sh\nprintf '{\"Version\": 1, \"AccessKeyId\": \"%s\", "
                   "\"SecretAccessKey\": \"%s\", \"SessionToken\": \"TOKENPROC\", "
                   "\"Expiration\": \"%s\"}' \"$1\" \"$2\" \"$3\"\n");

std::vector<ResolveCase> resolveCases() {
    const auto config = [](QString text) { return std::pair(QStringLiteral(".aws/config"), text); };
    const auto credentials = [](QString text) {
        return std::pair(QStringLiteral(".aws/credentials"), text);
    };
    return {
        {"static_keys_with_session_token",
         {credentials("[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = SEKRITDEV\n"
                      "aws_session_token = TOKENDEV\n")},
         {},
         "dev",
         "AKIDDEV|SEKRITDEV|TOKENDEV",
         {}},
        {"config_file_syntax",
         {config("# comment\n; comment\n[profile \"my dev\"]\n"
                 "aws_access_key_id: AKIDMYDEV\n"
                 "s3 =\n    max_concurrent_requests = 10\n"
                 "AWS_SECRET_ACCESS_KEY=SEKRITMYDEV\n")},
         {},
         "my dev",
         "AKIDMYDEV|SEKRITMYDEV|-",
         {}},
        {"credentials_file_wins_over_config",
         {config("[default]\naws_access_key_id = AKIDCONFIG\n"
                 "aws_secret_access_key = SEKRITCONFIG\ncredential_process = /nonexistent\n"),
          credentials("[default]\naws_access_key_id = AKIDCRED\n"
                      "aws_secret_access_key = SEKRITCRED\n")},
         {},
         "default",
         "AKIDCRED|SEKRITCRED|-",
         {}},
        {"file_locations_from_environment",
         {std::pair(QStringLiteral("elsewhere/config"),
                    QStringLiteral("[profile dev]\nregion = eu-west-1\n")),
          std::pair(QStringLiteral("elsewhere/credentials"),
                    QStringLiteral("[dev]\naws_access_key_id = AKIDELSEWHERE\n"
                                   "aws_secret_access_key = SEKRITELSEWHERE\n")),
          credentials("[dev]\naws_access_key_id = AKIDDEFAULTPLACE\n"
                      "aws_secret_access_key = SEKRITDEFAULTPLACE\n")},
         {{"AWS_CONFIG_FILE", "~/elsewhere/config"},
          {"AWS_SHARED_CREDENTIALS_FILE", "%HOME%/elsewhere/credentials"}},
         "dev",
         "AKIDELSEWHERE|SEKRITELSEWHERE|-",
         {}},
        {"role_chain_through_source_profiles",
         {config("[profile top]\nrole_arn = arn:aws:iam::111111111111:role/Top\n"
                 "source_profile = mid\nrole_session_name = deploy\nexternal_id = ext-1\n"
                 "duration_seconds = 900\nregion = eu-central-1\n"
                 "[profile mid]\nrole_arn = arn:aws:iam::222222222222:role/Mid\n"
                 "source_profile = base\n"),
          credentials("[base]\naws_access_key_id = AKIDBASE\n"
                      "aws_secret_access_key = SEKRITBASE\n")},
         {},
         "top",
         "assumed-Top|secret-Top|token-Top",
         {"assume source=AKIDBASE arn=arn:aws:iam::222222222222:role/Mid session=" +
              kDefaultSession + " external=- duration=- region=eu-central-1",
          "assume source=assumed-Mid arn=arn:aws:iam::111111111111:role/Top session=deploy "
          "external=ext-1 duration=900 region=eu-central-1"}},
        {"keys_of_a_source_profile_win_over_its_role",
         {config("[profile top]\nrole_arn = arn:aws:iam::1:role/Top\nsource_profile = base\n"
                 "[profile base]\nrole_arn = arn:aws:iam::1:role/Ignored\n"
                 "source_profile = nowhere\n"),
          credentials("[base]\naws_access_key_id = AKIDBASE\n"
                      "aws_secret_access_key = SEKRITBASE\n")},
         {},
         "top",
         "assumed-Top|secret-Top|token-Top",
         {"assume source=AKIDBASE arn=arn:aws:iam::1:role/Top session=" + kDefaultSession +
          " external=- duration=- region=us-east-1"}},
        {"profile_naming_itself_for_its_keys",
         {credentials("[self]\naws_access_key_id = AKIDSELF\naws_secret_access_key = SEKRITSELF\n"
                      "role_arn = arn:aws:iam::1:role/Self\nsource_profile = self\n")},
         {},
         "self",
         "assumed-Self|secret-Self|token-Self",
         {"assume source=AKIDSELF arn=arn:aws:iam::1:role/Self session=" + kDefaultSession +
          " external=- duration=- region=us-east-1"}},
        {"credential_source_environment",
         {config("[profile ci]\nrole_arn = arn:aws:iam::1:role/CI\n"
                 "credential_source = Environment\nregion = eu-west-1\n")},
         {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
          {"AWS_SECRET_ACCESS_KEY", "SEKRITENV"},
          {"AWS_DEFAULT_REGION", "ap-south-1"}},
         "ci",
         "assumed-CI|secret-CI|token-CI",
         {"assume source=AKIDENV arn=arn:aws:iam::1:role/CI session=" + kDefaultSession +
          " external=- duration=- region=ap-south-1"}},
        // Words split as a shell would, but nothing is run through one: ";" and "$" stay text.
        {"credential_process_runs_without_a_shell",
         {config("[profile proc]\ncredential_process = %HOME%/print.sh \"two words\" $HOME;x "
                 "2099-01-01T00:00:00Z\n"),
          std::pair(QStringLiteral("print.sh"), kPrintScript)},
         {},
         "proc",
         "two words|$HOME;x|TOKENPROC",
         {}},
        {"sso_session_with_cached_token",
         {config(kSSOProfile), std::pair(kSessionCache, kValidToken)},
         {},
         "dev",
         "assumed-Admin|secret-Admin|token-Admin",
         {kSSOCall}},
        {"sso_older_form_keyed_by_start_url",
         {config("[profile old]\nsso_start_url = " + kStartUrl +
                 "\nsso_region = us-east-2\nsso_account_id = 123456789012\n"
                 "sso_role_name = Admin\n"),
          std::pair(kStartUrlCache, QStringLiteral(R"({"accessToken": "TOKENSSO", )"
                                                   R"("expiresAt": "2025-06-01T13:00:00UTC"})"))},
         {},
         "old",
         "assumed-Admin|secret-Admin|token-Admin",
         {kSSOCall}},
        {"role_from_an_sso_source_profile",
         {config(kSSOProfile + "[profile deploy]\nrole_arn = arn:aws:iam::1:role/Deploy\n"
                               "source_profile = dev\n"),
          std::pair(kSessionCache, kValidToken)},
         {},
         "deploy",
         "assumed-Deploy|secret-Deploy|token-Deploy",
         {kSSOCall, "assume source=assumed-Admin arn=arn:aws:iam::1:role/Deploy session=" +
                        kDefaultSession + " external=- duration=- region=us-east-1"}},

        {"unknown_profile",
         {config("[profile dev]\nregion = eu-west-1\n")},
         {},
         "nope",
         "error: The AWS profile “nope” doesn’t exist",
         {}},
        {"bare_section_in_config_is_no_profile",
         {config("[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = SEKRITDEV\n")},
         {},
         "dev",
         "error: The AWS profile “dev” doesn’t exist",
         {}},
        {"source_profile_loop",
         {config(kCycle)},
         {},
         "a",
         "error: form a loop: “a” → “b” → “a”",
         {}},
        {"profile_naming_itself_without_keys",
         {config("[profile s]\nrole_arn = arn:aws:iam::1:role/S\nsource_profile = s\n")},
         {},
         "s",
         "error: form a loop: “s” → “s”",
         {}},
        {"missing_source_profile",
         {config("[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = ghost\n")},
         {},
         "a",
         "error: names the source profile “ghost”, which doesn’t exist",
         {}},
        {"two_credential_sources",
         {config("[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = a\n"
                 "credential_source = Environment\n")},
         {},
         "a",
         "error: sets both source_profile and credential_source",
         {}},
        {"environment_source_without_keys",
         {config("[profile ci]\nrole_arn = arn:aws:iam::1:role/CI\n"
                 "credential_source = Environment\n")},
         {{"AWS_ACCESS_KEY_ID", "AKIDENV"}},
         "ci",
         "error: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY aren’t both set",
         {}},
        {"key_id_without_secret",
         {credentials("[dev]\naws_access_key_id = AKIDDEV\n")},
         {},
         "dev",
         "error: The AWS profile “dev” has no aws_secret_access_key",
         {}},
        {"profile_without_credentials",
         {config("[profile dev]\nregion = eu-west-1\n")},
         {},
         "dev",
         "error: The AWS profile “dev” has no credentials",
         {}},
        {"sso_token_expired",
         {config(kSSOProfile),
          std::pair(kSessionCache, QStringLiteral(R"({"accessToken": "TOKENSSO", )"
                                                  R"("expiresAt": "2025-06-01T11:59:59Z"})"))},
         {},
         "dev",
         "error: Run “aws sso login --profile dev”",
         {}},
        {"sso_token_missing",
         {config(kSSOProfile)},
         {},
         "dev",
         "error: Run “aws sso login --profile dev”",
         {}},
        {"sso_expired_token_renewed_with_its_refresh_token",
         {config(kSSOProfile), std::pair(kSessionCache, ssoSessionCache("2025-06-01T11:00:00Z"))},
         {},
         "dev",
         "assumed-Admin|secret-Admin|token-Admin",
         {kRefreshCall, kRenewedSSOCall}},
        {"sso_token_expiring_within_five_minutes_renewed",
         {config(kSSOProfile), std::pair(kSessionCache, ssoSessionCache("2025-06-01T12:04:59Z"))},
         {},
         "dev",
         "assumed-Admin|secret-Admin|token-Admin",
         {kRefreshCall, kRenewedSSOCall}},
        {"sso_token_lasting_longer_kept",
         {config(kSSOProfile), std::pair(kSessionCache, ssoSessionCache("2025-06-01T12:06:00Z"))},
         {},
         "dev",
         "assumed-Admin|secret-Admin|token-Admin",
         {kSSOCall}},
        {"sso_refresh_refused",
         {config(kSSOProfile),
          std::pair(kSessionCache, ssoSessionCache("2025-06-01T11:00:00Z", "REFUSED"))},
         {},
         "dev",
         "error: Run “aws sso login --profile dev”",
         {QString(kRefreshCall).replace("REFRESH1", "REFUSED")}},
        {"sso_refresh_refused_while_the_token_still_holds",
         {config(kSSOProfile),
          std::pair(kSessionCache, ssoSessionCache("2025-06-01T12:03:00Z", "REFUSED"))},
         {},
         "dev",
         "assumed-Admin|secret-Admin|token-Admin",
         {QString(kRefreshCall).replace("REFRESH1", "REFUSED"), kSSOCall}},
        {"sso_expired_token_without_refresh_token",
         {config(kSSOProfile),
          std::pair(kSessionCache, ssoSessionCache("2025-06-01T11:00:00Z", ""))},
         {},
         "dev",
         "error: Run “aws sso login --profile dev”",
         {}},
        {"sso_expired_token_with_an_expired_registration",
         {config(kSSOProfile),
          std::pair(kSessionCache,
                    ssoSessionCache("2025-06-01T11:00:00Z", "REFRESH1", "2025-06-01T11:30:00Z"))},
         {},
         "dev",
         "error: Run “aws sso login --profile dev”",
         {}},
        {"sso_older_form_never_renewed",
         {config("[profile old]\nsso_start_url = " + kStartUrl +
                 "\nsso_region = us-east-2\nsso_account_id = 123456789012\n"
                 "sso_role_name = Admin\n"),
          std::pair(kStartUrlCache, ssoSessionCache("2025-06-01T11:00:00Z"))},
         {},
         "old",
         "error: Run “aws sso login --profile old”",
         {}},
        {"sso_session_missing",
         {config("[profile dev]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n")},
         {},
         "dev",
         "error: names the sso-session “corp”, which doesn’t exist",
         {}},
        {"sso_settings_incomplete",
         {config("[profile dev]\nsso_start_url = " + kStartUrl + "\nsso_region = us-east-2\n")},
         {},
         "dev",
         "error: lacks sso_account_id, sso_role_name",
         {}},
        {"credential_process_failing",
         {config("[profile proc]\ncredential_process = %HOME%/fail.sh\n"),
          std::pair(QStringLiteral("fail.sh"),
                    QStringLiteral("#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"A\", "
                                   "\"SecretAccessKey\": \"SEKRITX\"}'\necho boom >&2\nexit 3\n"))},
         {},
         "proc",
         "error: failed with exit status 3: boom",
         {}},
        {"credential_process_printing_no_json",
         {config("[profile proc]\ncredential_process = %HOME%/text.sh\n"),
          std::pair(QStringLiteral("text.sh"), QStringLiteral("#!/bin/sh\necho SEKRITX\n"))},
         {},
         "proc",
         "error: didn’t print a JSON object",
         {}},
        {"credential_process_other_version",
         {config("[profile proc]\ncredential_process = %HOME%/v2.sh\n"),
          std::pair(QStringLiteral("v2.sh"),
                    QStringLiteral("#!/bin/sh\necho '{\"Version\": 2, \"AccessKeyId\": \"A\", "
                                   "\"SecretAccessKey\": \"SEKRITX\"}'\n"))},
         {},
         "proc",
         "error: \"Version\": 1",
         {}},
        {"credential_process_giving_expired_credentials",
         {config("[profile proc]\ncredential_process = %HOME%/print.sh AKID SEKRITX "
                 "2025-06-01T11:00:00Z\n"),
          std::pair(QStringLiteral("print.sh"), kPrintScript)},
         {},
         "proc",
         "error: gave credentials that have already expired",
         {}},
        {"credential_process_missing_program",
         {config("[profile proc]\ncredential_process = %HOME%/missing.sh --flag\n")},
         {},
         "proc",
         "error: could not run “%HOME%/missing.sh”",
         {}},
        {"credential_process_unclosed_quote",
         {config("[profile proc]\ncredential_process = \"%HOME%/print.sh\n")},
         {},
         "proc",
         "error: is not a valid command line",
         {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileResolutionTest, testing::ValuesIn(resolveCases()),
                         [](const testing::TestParamInfo<ResolveCase>& info) {
                             return std::string(info.param.name);
                         });

bool canIsolateNetwork() {
    static const bool can = QProcess::execute(QStringLiteral("unshare"),
                                              {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
    return can;
}

// The real AWS CLI, given the same files and variables, comes to the same credentials, or fails
// as well. It runs in a private network namespace, so nothing can leave the machine.
class CliAgreementTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(CliAgreementTest, TheAwsCliReadsTheFilesAlike) {
    const ResolveCase& c = GetParam();
    if (!c.calls.empty()) {
        GTEST_SKIP() << "the outcome needs AWS itself";
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/aws")) || !canIsolateNetwork()) {
        GTEST_SKIP() << "needs /usr/bin/aws and a private network namespace (root)";
    }
    ProfileFixture fixture;
    const QString expected = prepare(fixture, c);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    for (const auto& [name, value] : fixture.environment()) {
        environment.insert(name, value);
    }
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral("unshare"),
              {QStringLiteral("-n"), QStringLiteral("/usr/bin/aws"), QStringLiteral("configure"),
               QStringLiteral("export-credentials"), QStringLiteral("--profile"), c.profile});
    ASSERT_TRUE(cli.waitForFinished(120'000));
    const QByteArray output = cli.readAllStandardOutput();
    if (expected.startsWith(QStringLiteral("error: "))) {
        EXPECT_NE(cli.exitCode(), 0) << output.toStdString();
        return;
    }
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const QJsonObject document = QJsonDocument::fromJson(output).object();
    std::optional<QString> token;
    if (document.contains(QStringLiteral("SessionToken"))) {
        token = document.value(QStringLiteral("SessionToken")).toString();
    }
    EXPECT_EQ(describe(document.value(QStringLiteral("AccessKeyId")).toString(),
                       document.value(QStringLiteral("SecretAccessKey")).toString(), token),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CliAgreementTest, testing::ValuesIn(resolveCases()),
                         [](const testing::TestParamInfo<ResolveCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProfileResolverTest, ReadsFilesWhenFirstAskedAndKeepsCredentialsUntilNearExpiry) {
    ProfileFixture fixture;
    const auto resolver = fixture.resolver(QStringLiteral("role"));
    // Built before the files exist: nothing is read until credentials are asked for.
    fixture.write(QStringLiteral(".aws/config"),
                  QStringLiteral("[profile role]\nrole_arn = arn:aws:iam::1:role/R\n"
                                 "source_profile = base\n"));
    fixture.write(QStringLiteral(".aws/credentials"),
                  QStringLiteral("[base]\naws_access_key_id = AKIDBASE\n"
                                 "aws_secret_access_key = SEKRITBASE\n"));

    EXPECT_EQ(resolver->resolve({}).accessKeyId, QStringLiteral("assumed-R"));
    fixture.now = kNow.addSecs(54 * 60); // the role's credentials last an hour
    EXPECT_EQ(resolver->resolve({}).accessKeyId, QStringLiteral("assumed-R"));
    EXPECT_EQ(fixture.calls.size(), 1u);
    fixture.now = kNow.addSecs(56 * 60);
    resolver->resolve({});
    EXPECT_EQ(fixture.calls.size(), 2u);
}

// The AWS CLI reads the renewed token from the same file, written as it writes one itself.
TEST(ProfileResolverTest, RenewalRewritesTheCacheFileAsTheCliDoes) {
    ProfileFixture fixture;
    fixture.write(QStringLiteral(".aws/config"), kSSOProfile);
    fixture.write(kSessionCache, ssoSessionCache(QStringLiteral("2025-06-01T11:00:00Z")));
    const QString path = fixture.home() + u'/' + kSessionCache;
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, mode));
    fixture.now = kNow.addMSecs(250); // the file keeps whole seconds

    fixture.resolver(QStringLiteral("dev"))->resolve({});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              R"({"startUrl": "https://d-1234567890.awsapps.com/start", "region": "us-east-2", )"
              R"("accessToken": "TOKENRENEWED", "expiresAt": "2025-06-01T20:00:00Z", )"
              R"("clientId": "CLIENT", "clientSecret": "SEKRITCLIENT", )"
              R"("registrationExpiresAt": "2025-08-30T12:00:00Z", "refreshToken": "REFRESH2"})");
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(path).fileName()});

    // Another resolver of the session later on takes the renewed token as it is.
    fixture.calls.clear();
    fixture.resolver(QStringLiteral("dev"))->resolve({});
    EXPECT_EQ(fixture.calls, std::vector<QString>{kRenewedSSOCall});
}

// The profiles dev and ops of the sso-session corp, whose cached token expired an hour ago.
void writeTwoProfilesOfAnExpiredSession(ProfileFixture& fixture) {
    fixture.write(QStringLiteral(".aws/config"),
                  kSSOProfile + QStringLiteral("[profile ops]\nsso_session = corp\n"
                                               "sso_account_id = 123456789012\n"
                                               "sso_role_name = Ops\n"));
    fixture.write(kSessionCache, ssoSessionCache(QStringLiteral("2025-06-01T11:00:00Z")));
}

TEST(ProfileResolverTest, ConcurrentResolvesOfOneSessionRenewItOnce) {
    ProfileFixture fixture;
    writeTwoProfilesOfAnExpiredSession(fixture);
    // The first renewal waits for a second one to begin, which only a missing lock allows.
    std::mutex mutex;
    std::condition_variable arrived;
    int refreshes = 0;
    fixture.beforeRefresh = [&] {
        std::unique_lock lock(mutex);
        ++refreshes;
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return refreshes > 1; });
    };
    const auto dev = fixture.resolver(QStringLiteral("dev"));
    const auto ops = fixture.resolver(QStringLiteral("ops"));
    std::thread first([&] { dev->resolve({}); });
    std::thread second([&] { ops->resolve({}); });
    first.join();
    second.join();

    EXPECT_EQ(refreshes, 1);
    std::vector<QString> portalCalls;
    for (const QString& call : fixture.calls) {
        if (call.startsWith(QStringLiteral("sso "))) {
            portalCalls.push_back(call.section(u' ', 3, 3));
        }
    }
    EXPECT_EQ(portalCalls, std::vector<QString>(2, QStringLiteral("token=TOKENRENEWED")));
}

// The token cache holds the refresh token and the client secret: with the usual umask 022 the
// write-back neither widens the file's mode nor makes a file that "aws sso logout" removed.
TEST(ProfileResolverTest, WriteBackKeepsTheCachePrivateAndItsFileRemoved) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> duringRefresh;
        QStringList filesAfter; // the file names left in the cache folder
    };
    const QString fileName = QFileInfo(kSessionCache).fileName();
    const std::vector<Case> cases = {
        {"a 0600 file", [](const QString&) {}, {fileName}},
        {"removed by aws sso logout", [](const QString& path) { QFile::remove(path); }, {}},
    };
    const test::ScopedUmask umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFixture fixture;
        fixture.write(QStringLiteral(".aws/config"), kSSOProfile);
        fixture.write(kSessionCache, ssoSessionCache(QStringLiteral("2025-06-01T11:00:00Z")));
        const QString path = fixture.home() + u'/' + kSessionCache;
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        fixture.beforeRefresh = [&] { c.duringRefresh(path); };

        EXPECT_EQ(fixture.resolver(QStringLiteral("dev"))->resolve({}).accessKeyId,
                  QStringLiteral("assumed-Admin"));
        EXPECT_EQ(fixture.calls, std::vector<QString>({kRefreshCall, kRenewedSSOCall}));
        const QDir cache(QFileInfo(path).path());
        EXPECT_EQ(cache.entryList(QDir::Files | QDir::Hidden), c.filesAfter);
        if (!c.filesAfter.isEmpty()) {
            EXPECT_EQ(test::modeOf(path), 0600);
            EXPECT_EQ(readCachedSSOToken(cache.path(), QStringLiteral("corp"))->accessToken,
                      QStringLiteral("TOKENRENEWED"));
        }
    }
}

// A cache folder that cannot be written (here a read-only mount, which binds root as well)
// costs the AWS CLI the renewal, not this sign-in.
TEST(ProfileResolverTest, AFailedWriteBackStillSignsIn) {
    ProfileFixture fixture;
    fixture.write(QStringLiteral(".aws/config"), kSSOProfile);
    const QString cached = ssoSessionCache(QStringLiteral("2025-06-01T11:00:00Z"));
    fixture.write(kSessionCache, cached);
    const QString cache = QFileInfo(fixture.home() + u'/' + kSessionCache).path();
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("mount"),
                           QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"),
                           cache, cache}) != 0) {
        GTEST_SKIP() << "a mount namespace needs root (or scripts/sealed.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto signIn = [&] {
        const QByteArray folder = QFile::encodeName(cache);
        if (!test::privateMountNamespace() ||
            ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr) != 0) {
            ADD_FAILURE() << "no read-only mount: " << std::strerror(errno);
        } else {
            EXPECT_EQ(fixture.resolver(QStringLiteral("dev"))->resolve({}).accessKeyId,
                      QStringLiteral("assumed-Admin"));
            EXPECT_EQ(fixture.calls, std::vector<QString>({kRefreshCall, kRenewedSSOCall}));
            QFile file(fixture.home() + u'/' + kSessionCache);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()), cached);
        }
        test::exitWithChecks();
    };
    EXPECT_EXIT(signIn(), testing::ExitedWithCode(0), "");
}

// While one resolve renews the token (its network calls blocked until released), another that
// is asked to stop ends with CancellationError instead of waiting for the renewal to end.
TEST(ProfileResolverTest, AStoppedResolveDoesNotWaitForAnotherThreadsRenewal) {
    struct Case {
        const char* name;
        bool sameResolver;
    };
    for (const Case& c :
         {Case{"another resolver of the session", false}, Case{"the same resolver", true}}) {
        SCOPED_TRACE(c.name);
        ProfileFixture fixture;
        writeTwoProfilesOfAnExpiredSession(fixture);
        std::mutex mutex;
        std::condition_variable changed;
        bool renewing = false;
        bool released = false;
        bool waiterStarted = false;
        fixture.beforeRefresh = [&] {
            std::unique_lock lock(mutex);
            renewing = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        };
        const auto dev = fixture.resolver(QStringLiteral("dev"));
        std::thread renewal([&] { dev->resolve({}); });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return renewing; });
        }

        // Another resolver asks for the time after its first look at the stop token, so the
        // stop below comes while it is under way; the same resolver asks only once it holds
        // its lock, so for it the stop may also come before it starts.
        fixture.onClock = [&] {
            const std::lock_guard lock(mutex);
            waiterStarted = true;
            changed.notify_all();
        };
        const auto waiter = c.sameResolver ? nullptr : fixture.resolver(QStringLiteral("ops"));
        std::stop_source stop;
        std::exception_ptr failure;
        std::thread stopped([&] {
            try {
                (waiter ? *waiter : *dev).resolve(stop.get_token());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (!c.sameResolver) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return waiterStarted; });
        }
        stop.request_stop();
        // Joined while the renewal is still blocked: a wait that ignores the stop never ends.
        stopped.join();
        EXPECT_THROW(failure ? std::rethrow_exception(failure) : void(), CancellationError);

        {
            const std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        renewal.join();
        fixture.onClock = nullptr;
        // The lock the stopped resolve gave up serves the next one, which takes the renewal.
        const auto next = fixture.resolver(QStringLiteral("ops"));
        EXPECT_EQ(next->resolve({}).accessKeyId, QStringLiteral("assumed-Ops"));
        std::vector<QString> refreshes;
        std::copy_if(fixture.calls.begin(), fixture.calls.end(), std::back_inserter(refreshes),
                     [](const QString& call) { return call.startsWith(u"refresh "); });
        EXPECT_EQ(refreshes, std::vector<QString>{kRefreshCall});
    }
}

TEST(ProfileResolverTest, StopRequestEndsARunningCredentialProcess) {
    ProfileFixture fixture;
    fixture.write(QStringLiteral("slow.sh"), QStringLiteral("#!/bin/sh\nsleep 600\n"));
    fixture.write(QStringLiteral(".aws/config"),
                  QStringLiteral("[profile slow]\ncredential_process = %HOME%/slow.sh\n"));
    const auto resolver = fixture.resolver(QStringLiteral("slow"));
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_THROW(resolver->resolve(stop.get_token()), CancellationError);
    stopper.join();
    EXPECT_THROW(resolver->resolve(stop.get_token()), CancellationError);
}

struct WordsCase {
    const char* text;
    std::optional<QStringList> words;
};

void PrintTo(const WordsCase& c, std::ostream* out) {
    *out << c.text;
}

class ShellWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(ShellWordsTest, SplitsLikeAPosixShellWithoutExpanding) {
    EXPECT_EQ(splitShellWords(QString::fromUtf8(GetParam().text)), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ShellWordsTest,
    testing::Values(
        WordsCase{"  /bin/tool  --a b\t", QStringList{"/bin/tool", "--a", "b"}},
        WordsCase{R"("two words" 'single $quoted' mixed"in"'side')",
                  QStringList{"two words", "single $quoted", "mixedinside"}},
        WordsCase{R"(a\ b \"c "d\"e\\f\g" '' "")", QStringList{"a b", "\"c", "d\"e\\f\\g", "", ""}},
        WordsCase{"tool $(rm -rf ~);`id`|x", QStringList{"tool", "$(rm", "-rf", "~);`id`|x"}},
        WordsCase{"\"unclosed", std::nullopt}, WordsCase{"it's", std::nullopt},
        WordsCase{"trailing\\", std::nullopt}));

TEST(EnvironmentCredentialResolverTest, TakesBothKeysAndAnOptionalToken) {
    std::map<QString, QString> variables{{"AWS_ACCESS_KEY_ID", "AKIDENV"},
                                         {"AWS_SECRET_ACCESS_KEY", "SEKRITENV"},
                                         {"AWS_SESSION_TOKEN", ""}};
    const EnvironmentCredentialResolver resolver([&variables](const QString& name) {
        const auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    });
    Credentials credentials = resolver.resolve({});
    EXPECT_EQ(credentials.accessKeyId, QStringLiteral("AKIDENV"));
    EXPECT_EQ(credentials.secretAccessKey, QStringLiteral("SEKRITENV"));
    EXPECT_EQ(credentials.sessionToken, std::nullopt);

    variables["AWS_SESSION_TOKEN"] = QStringLiteral("TOKENENV");
    EXPECT_EQ(resolver.resolve({}).sessionToken, QStringLiteral("TOKENENV"));

    variables.erase(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    EXPECT_THROW(resolver.resolve({}), CredentialsError);
}

} // namespace
} // namespace qf::awsapi
