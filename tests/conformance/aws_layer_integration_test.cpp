// This project's AWS layer against the fake AWS over TLS, for what the operation table does
// not reach: a profile's role chain resolved through the fake STS, an IAM Identity Center
// token renewed and shared with the AWS CLI, the retries against injected failures, and a
// stop request while a call waits for its answer.

#include "conformance/aws_world.h"
#include "qt_printers.h"

#include "aws/aws_account_checks.h"
#include "awsapi/aws_error.h"
#include "awsapi/client_factory.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sso_cache.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sts_client.h"
#include "fakes/github/loopback_connect_proxy.h"
#include "http/transport_error.h"
#include "model/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <thread>

namespace qf::fakes {
namespace {

using namespace world;
using namespace std::chrono_literals;

class AwsLayerIntegration : public ::testing::Test {
protected:
    AwsLayerIntegration() { server.start(); }

    // Our clients as the program builds them, but with waits between attempts recorded rather
    // than slept.
    awsapi::ClientOptions options() {
        auto options = clientOptions(server);
        options.retry.sleep = [this](std::chrono::nanoseconds wait, std::stop_token) {
            waits.push_back(wait);
        };
        return options;
    }

    FakeAWSServer server{seed()};
    std::vector<std::chrono::nanoseconds> waits;
};

TEST_F(AwsLayerIntegration, AProfileResolvesThroughARoleChainAtTheFakeSTS) {
    // deploy -> (role in the member account) -> dev -> (access role) -> base (static keys).
    server.aws().modify([](FakeAWSState& state) {
        FakeRole role;
        role.name = QStringLiteral("Deployer");
        role.roleId = QStringLiteral("AROAFAKEDEPLOYER00001");
        role.assumeRolePolicyDocument = accessRoleTrustPolicy(kMember);
        role.createDate = QDateTime::currentDateTimeUtc();
        state.account(kMember)->roles.push_back(role);
    });
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const auto write = [&](const QString& name, const QString& text) {
        QFile file(home.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    write(QStringLiteral("credentials"), QStringLiteral("[base]\naws_access_key_id = %1\n"
                                                        "aws_secret_access_key = %2\n")
                                             .arg(kAdmin.accessKeyId, kAdmin.secretAccessKey));
    write(
        QStringLiteral("config"),
        QStringLiteral("[profile dev]\nrole_arn = arn:aws:iam::%1:role/%2\nsource_profile = base\n"
                       "role_session_name = quillfern-chain\n\n"
                       "[profile deploy]\nrole_arn = arn:aws:iam::%1:role/Deployer\n"
                       "source_profile = dev\nrole_session_name = deployer\nregion = eu-west-1\n")
            .arg(kMember, kAccessRole));
    auto clientOptions = options();
    clientOptions.environment = [&](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("AWS_CONFIG_FILE")) {
            return home.filePath(QStringLiteral("config"));
        }
        if (name == QLatin1String("AWS_SHARED_CREDENTIALS_FILE")) {
            return home.filePath(QStringLiteral("credentials"));
        }
        return std::nullopt;
    };

    const auto resolver = awsapi::makeProfileResolver(QStringLiteral("deploy"), clientOptions);
    const auto identity =
        awsapi::STSClient(QStringLiteral("us-east-1"), resolver, clientOptions).getCallerIdentity();
    EXPECT_EQ(identity.arn, "arn:aws:sts::" + kMember + ":assumed-role/Deployer/deployer");

    const auto chain = server.aws().requests(QStringLiteral("AssumeRole"));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].accessKeyId, kAdmin.accessKeyId);
    EXPECT_EQ(chain[0].parameters.value("RoleSessionName").toString(),
              QStringLiteral("quillfern-chain"));
    EXPECT_TRUE(chain[1].accessKeyId.startsWith(QLatin1String("ASIA")));
    EXPECT_EQ(chain[1].parameters.value("RoleArn").toString(),
              "arn:aws:iam::" + kMember + ":role/Deployer");
    // The profile's region is where its STS calls go.
    EXPECT_EQ(chain[1].host, QStringLiteral("sts.eu-west-1.amazonaws.com"));
    EXPECT_EQ(server.aws().requests(QStringLiteral("GetCallerIdentity")).at(0).accessKeyId,
              server.aws().state().accessKeys.back().accessKeyId);
}

// A user's ~/.aws after "aws sso login" for an sso-session, and Debian's AWS CLI run with it.
// The CLI reaches the fake under the real host names through a CONNECT proxy on loopback that
// tunnels to nothing else.
class SharedSSOLogin {
public:
    explicit SharedSSOLogin(const FakeAWSServer& server)
        : server_(server)
        , proxy_({{"oidc.us-east-1.amazonaws.com:443", server.port()},
                  {"portal.sso.us-east-1.amazonaws.com:443", server.port()}}) {
        QDir().mkpath(cacheDirectory());
        QFile config(home_.filePath(QStringLiteral(".aws/config")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[profile dev]\nsso_session = corp\nsso_account_id = %1\n"
                                    "sso_role_name = %2\n\n[sso-session corp]\n"
                                    "sso_start_url = %3\nsso_region = us-east-1\n"
                                    "sso_registration_scopes = sso:account:access\n")
                         .arg(kManagement, kSSORole, kStartUrl)
                         .toUtf8());
    }

    QString cacheDirectory() const { return home_.filePath(QStringLiteral(".aws/sso/cache")); }
    QString cacheFile() const {
        return cacheDirectory() + u'/' + awsapi::ssoCacheFileName(QStringLiteral("corp"));
    }

    awsapi::ClientOptions options(awsapi::ClientOptions options) const {
        options.environment = [home = home_.path()](const QString& name) {
            return name == u"HOME" ? std::optional(home) : std::nullopt;
        };
        return options;
    }

    QJsonObject cache() const {
        QFile file(cacheFile());
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // `aws configure export-credentials --profile dev`; its exit code.
    int exportCredentials() {
        // The CLI keeps role credentials apart from the token; without them it reads the token.
        QDir(home_.filePath(QStringLiteral(".aws/cli"))).removeRecursively();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
        environment.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("us-east-1"));
        environment.insert(QStringLiteral("AWS_CA_BUNDLE"),
                           QString::fromStdString(server_.caPath()));
        environment.insert(QStringLiteral("HTTPS_PROXY"), QString::fromStdString(proxy_.url()));
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral("/usr/bin/aws"),
                  {QStringLiteral("configure"), QStringLiteral("export-credentials"),
                   QStringLiteral("--profile"), QStringLiteral("dev")});
        cli.closeWriteChannel();
        if (!cli.waitForFinished(120'000)) {
            cli.kill();
            cli.waitForFinished();
        }
        errors = cli.readAllStandardError();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

    QByteArray errors; // of the last CLI run

private:
    const FakeAWSServer& server_;
    QTemporaryDir home_;
    LoopbackConnectProxy proxy_;
};

TEST_F(AwsLayerIntegration, AnExpiredSSOTokenIsRenewedAndStaysSharedWithTheAwsCli) {
    if (!QFileInfo(QStringLiteral("/usr/bin/aws")).isExecutable()) {
        GTEST_SKIP() << "needs Debian's AWS CLI at /usr/bin/aws (package awscli)";
    }
    SharedSSOLogin login(server);
    const awsapi::ClientOptions clientOptions = login.options(options());
    // "aws sso login": a registration with scopes, an approved device code, a refresh token.
    const awsapi::SSOOIDCClient oidc(QStringLiteral("us-east-1"), clientOptions);
    const auto registration = oidc.registerClient({QStringLiteral("botocore-client-corp"),
                                                   QStringLiteral("public"),
                                                   {QStringLiteral("sso:account:access")}});
    const auto device = oidc.startDeviceAuthorization(
        {*registration.clientId, *registration.clientSecret, kStartUrl});
    server.aws().approveDeviceAuthorization(*device.userCode, QStringLiteral("ana"));
    const auto signIn = oidc.createToken(
        {*registration.clientId, *registration.clientSecret,
         QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"), device.deviceCode});
    ASSERT_TRUE(signIn.refreshToken);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const awsapi::SSOCachedToken expired{
        *signIn.accessToken,
        now.addSecs(-3600),
        *signIn.refreshToken,
        *registration.clientId,
        *registration.clientSecret,
        QDateTime::fromSecsSinceEpoch(*registration.clientSecretExpiresAt, Qt::UTC)};
    QFile(login.cacheFile()).open(QIODevice::WriteOnly); // the file "aws sso login" makes
    ASSERT_TRUE(awsapi::writeCachedSSOToken(login.cacheDirectory(), QStringLiteral("corp"),
                                            kStartUrl, QStringLiteral("us-east-1"), expired));
    server.aws().clearRequests();

    // This system renews the token and signs in with it.
    const auto credentials =
        awsapi::makeProfileResolver(QStringLiteral("dev"), clientOptions)->resolve({});
    EXPECT_TRUE(credentials.accessKeyId.startsWith(QLatin1String("ASIA")));
    const auto renewal = server.aws().requests(QStringLiteral("CreateToken"));
    ASSERT_EQ(renewal.size(), 1u);
    EXPECT_EQ(renewal[0].parameters.value("grantType").toString(), QStringLiteral("refresh_token"));
    const QJsonObject renewed = login.cache();
    EXPECT_EQ(renewed.keys(),
              QStringList({"accessToken", "clientId", "clientSecret", "expiresAt", "refreshToken",
                           "region", "registrationExpiresAt", "startUrl"}));
    EXPECT_NE(renewed.value("accessToken").toString(), *signIn.accessToken);
    EXPECT_EQ(server.aws()
                  .requests(QStringLiteral("GetRoleCredentials"))
                  .at(0)
                  .parameters.value("x-amz-sso_bearer_token"),
              renewed.value("accessToken"));

    // The AWS CLI takes the renewed token from the file as it is.
    server.aws().clearRequests();
    ASSERT_EQ(login.exportCredentials(), 0) << login.errors.toStdString();
    EXPECT_TRUE(server.aws().requests(QStringLiteral("CreateToken")).empty());
    EXPECT_EQ(server.aws()
                  .requests(QStringLiteral("GetRoleCredentials"))
                  .at(0)
                  .parameters.value("x-amz-sso_bearer_token"),
              renewed.value("accessToken"));

    // Once that token has expired, the CLI renews it with the refresh token this system left,
    // sending what this system sends, and this system takes the CLI's renewal as it is.
    awsapi::SSOCachedToken lapsed = *awsapi::readCachedSSOToken(login.cacheDirectory(), "corp");
    lapsed.expiresAt = now.addSecs(-60);
    awsapi::writeCachedSSOToken(login.cacheDirectory(), QStringLiteral("corp"), kStartUrl,
                                QStringLiteral("us-east-1"), lapsed);
    server.aws().clearRequests();
    ASSERT_EQ(login.exportCredentials(), 0) << login.errors.toStdString();
    const auto cliRenewal = server.aws().requests(QStringLiteral("CreateToken"));
    ASSERT_EQ(cliRenewal.size(), 1u);
    EXPECT_EQ(cliRenewal[0].status, 200);
    EXPECT_EQ(cliRenewal[0].parameters.keys(), renewal[0].parameters.keys());
    const QJsonObject byTheCli = login.cache();
    EXPECT_EQ(byTheCli.keys(), renewed.keys());
    server.aws().clearRequests();
    awsapi::makeProfileResolver(QStringLiteral("dev"), clientOptions)->resolve({});
    EXPECT_TRUE(server.aws().requests(QStringLiteral("CreateToken")).empty());
    EXPECT_EQ(server.aws()
                  .requests(QStringLiteral("GetRoleCredentials"))
                  .at(0)
                  .parameters.value("x-amz-sso_bearer_token"),
              byTheCli.value("accessToken"));
}

TEST_F(AwsLayerIntegration, RetriesTransientFailuresAndStopsAtTheThirdAttempt) {
    struct Case {
        const char* name;
        const char* operation;
        FakeFault fault;
        int times;
        int attempts;        // requests the fake sees
        const char* failure; // empty: the call succeeds in the end
    };
    const Case cases[] = {
        {"throttled twice", "GetCallerIdentity", FakeFault::throttling(), 2, 3, ""},
        {"throttled throughout", "GetCallerIdentity", FakeFault::throttling(), 3, 3, "Throttling"},
        {"JSON throttling", "DescribeOrganization", FakeFault::throttling(), 1, 2, ""},
        {"unavailable", "DescribeOrganization", FakeFault::serverError(503), 2, 3, ""},
        {"gateway page", "GetCallerIdentity", FakeFault::serverError(502), 1, 2, ""},
        // Twice: libcurl itself tries once more when a kept-alive connection dies before the
        // answer, so the layer's own retry is reached only by a second drop.
        {"connection dropped", "GetCallerIdentity", FakeFault::dropConnection(), 2, 3, ""},
        {"access denied", "DescribeOrganization",
         FakeFault::error(QStringLiteral("AccessDeniedException")), 1, 1, "AccessDeniedException"},
        {"expired credentials", "GetCallerIdentity",
         FakeFault::error(QStringLiteral("ExpiredToken")), 1, 1, "ExpiredToken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.aws().clearRequests();
        server.aws().clearFaults();
        waits.clear();
        server.aws().inject(QLatin1String(c.operation), c.fault, c.times);
        QString failure;
        try {
            if (QLatin1String(c.operation) == QLatin1String("GetCallerIdentity")) {
                EXPECT_EQ(
                    awsapi::STSClient(QStringLiteral("us-east-1"), resolver(kAdmin), options())
                        .getCallerIdentity()
                        .account,
                    kManagement);
            } else {
                EXPECT_EQ(awsapi::OrganizationsClient(QStringLiteral("us-east-1"), resolver(kAdmin),
                                                      options())
                              .describeOrganization()
                              .organization->masterAccountId,
                          kManagement);
            }
        } catch (const awsapi::AWSServiceError& error) {
            failure = error.code();
        }
        EXPECT_EQ(failure, QLatin1String(c.failure));
        EXPECT_EQ(server.aws().requests(QLatin1String(c.operation)).size(),
                  static_cast<size_t>(c.attempts));
        if (c.fault.kind == FakeFault::Kind::dropConnection) {
            EXPECT_GE(waits.size(), 1u);
        } else {
            EXPECT_EQ(waits.size(), static_cast<size_t>(c.attempts - 1));
        }
    }
}

// AWS refuses a request signed more than 15 minutes off its own clock; its refusal carries its
// time, by which the sign-in check corrects the computer's clock.
TEST_F(AwsLayerIntegration, SignInSucceedsWithTheComputersClockAnHourOff) {
    for (const int hours : {-1, 1}) {
        SCOPED_TRACE(hours);
        server.aws().clearRequests();
        waits.clear();
        auto skewed = options();
        skewed.clock = [hours] { return QDateTime::currentDateTimeUtc().addSecs(hours * 3600); };
        skewed.clockSkew = std::make_shared<awsapi::ClockSkew>();

        const auto identity =
            SDKAWSValidator(skewed).validate(resolver(kAdmin), QStringLiteral("us-east-1"), {});
        EXPECT_EQ(identity.accountId, kManagement);
        const auto calls = server.aws().requests(QStringLiteral("GetCallerIdentity"));
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].errorCode, QStringLiteral("SignatureDoesNotMatch"));
        EXPECT_EQ(calls[1].status, 200);
        // The organization check, on a client of its own, is signed right from the start.
        EXPECT_EQ(server.aws().requests(QStringLiteral("DescribeOrganization")).size(), 1u);
        EXPECT_TRUE(waits.empty()) << "the repeat waits for no backoff";
    }
}

TEST_F(AwsLayerIntegration, AStopRequestEndsACallThatWaitsForItsAnswer) {
    server.aws().inject(QStringLiteral("DescribeOrganization"), FakeFault::delay(60s));
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] {
        awsapi::OrganizationsClient(QStringLiteral("us-east-1"), resolver(kAdmin), options())
            .describeOrganization(stop.get_token());
    });
    while (server.aws().requests(QStringLiteral("DescribeOrganization")).empty()) {
        std::this_thread::sleep_for(5ms);
    }
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_EQ(server.aws().requests(QStringLiteral("DescribeOrganization")).size(), 1u);
}

} // namespace
} // namespace qf::fakes
