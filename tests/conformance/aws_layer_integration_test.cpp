// This project's AWS layer against the fake AWS over TLS, for what the operation table does
// not reach: a profile's role chain resolved through the fake STS, the retries against
// injected failures, and a stop request while a call waits for its answer.

#include "conformance/aws_world.h"
#include "qt_printers.h"

#include "aws/aws_account_checks.h"
#include "awsapi/aws_error.h"
#include "awsapi/client_factory.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sts_client.h"
#include "http/transport_error.h"
#include "model/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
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
