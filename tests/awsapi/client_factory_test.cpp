// The production wiring: profile resolvers whose network calls go through this layer's STS and
// portal clients, and the default transport that trusts AWS_CA_BUNDLE.
#include "awsapi/client_factory.h"
#include "awsapi/credentials_error.h"
#include "awsapi/sts_client.h"
#include "fake_transport.h"
#include "fakes/tls_test_server.h"
#include "http/transport_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace qf::awsapi {
namespace {

using testing::FakeTransport;
using testing::testOptions;

class ProfileWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        write(QStringLiteral(".aws/config"), R"([profile dev]
role_arn = arn:aws:iam::222222222222:role/Dev
source_profile = base
role_session_name = qf-test
external_id = ext+1
duration_seconds = 900
region = eu-west-2

[profile base]
aws_access_key_id = AKIDSOURCE
aws_secret_access_key = sourcesecret

[profile corp]
sso_session = corp
sso_account_id = 333333333333
sso_role_name = Admin Role

[sso-session corp]
sso_start_url = https://d-1234567890.awsapps.com/start
sso_region = eu-central-1
)");
        const QByteArray cacheName =
            QCryptographicHash::hash("corp", QCryptographicHash::Sha1).toHex() + ".json";
        write(QStringLiteral(".aws/sso/cache/") + QString::fromLatin1(cacheName),
              R"({"startUrl":"https://d-1234567890.awsapps.com/start","region":"eu-central-1",
                  "accessToken":"cached-token","expiresAt":"2999-01-01T00:00:00Z"})");
    }

    void write(const QString& relative, const char* content) {
        const QString path = home.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    std::shared_ptr<const CredentialResolver> resolver(const QString& profile) {
        return makeProfileResolver(profile, testOptions(transport, {{"HOME", home.path()}}));
    }

    QTemporaryDir home;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

TEST_F(ProfileWiringTest, RoleProfileAssumesTheRoleThroughSTS) {
    transport->reply(200, R"(<AssumeRoleResponse><AssumeRoleResult><Credentials>
<AccessKeyId>ASIADEV</AccessKeyId><SecretAccessKey>devsecret</SecretAccessKey>
<SessionToken>devtoken</SessionToken><Expiration>2999-01-01T00:00:00Z</Expiration>
</Credentials></AssumeRoleResult></AssumeRoleResponse>)");
    const Credentials credentials = resolver(QStringLiteral("dev"))->resolve({});
    EXPECT_EQ(credentials.accessKeyId, QStringLiteral("ASIADEV"));
    EXPECT_EQ(credentials.secretAccessKey, QStringLiteral("devsecret"));
    EXPECT_EQ(credentials.sessionToken, QStringLiteral("devtoken"));

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, QStringLiteral("https://sts.eu-west-2.amazonaws.com/"));
    EXPECT_EQ(requests[0].body,
              QByteArray("Action=AssumeRole&Version=2011-06-15"
                         "&RoleArn=arn%3Aaws%3Aiam%3A%3A222222222222%3Arole%2FDev"
                         "&RoleSessionName=qf-test&DurationSeconds=900&ExternalId=ext%2B1"));
    const auto authorization = HTTPResponse{200, requests[0].headers}.header("Authorization");
    ASSERT_TRUE(authorization.has_value());
    EXPECT_TRUE(authorization->contains("Credential=AKIDSOURCE/")) << "signed with the source keys";
}

TEST_F(ProfileWiringTest, IdentityCenterProfileAsksThePortalWithTheCachedToken) {
    transport->reply(200,
                     R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"ssosecret",
        "sessionToken":"ssotoken","expiration":32503680000000}})");
    const Credentials credentials = resolver(QStringLiteral("corp"))->resolve({});
    EXPECT_EQ(credentials.accessKeyId, QStringLiteral("ASIASSO"));
    EXPECT_EQ(credentials.sessionToken, QStringLiteral("ssotoken"));

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, QStringLiteral("https://portal.sso.eu-central-1.amazonaws.com/"
                                              "federation/credentials?role_name=Admin%20Role"
                                              "&account_id=333333333333"));
    const HTTPResponse headers{200, requests[0].headers};
    EXPECT_EQ(headers.header("x-amz-sso_bearer_token"), QByteArray("cached-token"));
    EXPECT_FALSE(headers.header("Authorization").has_value());
}

TEST_F(ProfileWiringTest, IncompleteTemporaryCredentialsAreRefused) {
    const struct {
        const char* profile;
        const char* answer;
    } cases[] = {
        {"dev", "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIADEV"
                "</AccessKeyId><SecretAccessKey>devsecret</SecretAccessKey></Credentials>"
                "</AssumeRoleResult></AssumeRoleResponse>"},
        {"dev", "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>"},
        {"corp", R"({"roleCredentials":{"accessKeyId":"ASIASSO","secretAccessKey":"ssosecret"}})"},
        {"corp", "{}"},
    };
    for (const auto& c : cases) {
        transport->reply(200, c.answer);
        try {
            resolver(QString::fromLatin1(c.profile))->resolve({});
            ADD_FAILURE() << c.answer;
        } catch (const CredentialsError& error) {
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String("secret")))
                << error.what();
        }
    }
}

// The default transport is the real libcurl client: it trusts the CA bundle AWS_CA_BUNDLE names
// (a loopback server with a test authority's certificate) and nothing else.
TEST(DefaultOptionsTest, TransportTrustsAWSCABundle) {
    fakes::TLSTestServer server({"127.0.0.1"});
    std::atomic<int> hits{0};
    server.server().Post("/", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("<GetCallerIdentityResponse><GetCallerIdentityResult>"
                             "<Account>123456789012</Account></GetCallerIdentityResult>"
                             "</GetCallerIdentityResponse>",
                             "text/xml");
    });
    server.start();
    const QString endpoint = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    const QString bundle = QString::fromStdString(server.caPath().string());
    const auto environment = [&](bool withBundle) -> EnvironmentLookup {
        return [=](const QString& name) -> std::optional<QString> {
            if (name == QLatin1String("AWS_ENDPOINT_URL_STS")) {
                return endpoint;
            }
            if (withBundle && name == QLatin1String("AWS_CA_BUNDLE")) {
                return bundle;
            }
            return std::nullopt;
        };
    };
    const auto credentials =
        std::make_shared<testing::CountingResolver>(testing::testCredentials());

    const STSClient trusting(QStringLiteral("us-east-1"), credentials,
                             defaultClientOptions(environment(true)));
    EXPECT_EQ(trusting.getCallerIdentity().account, QStringLiteral("123456789012"));
    EXPECT_EQ(hits, 1);

    const STSClient distrusting(QStringLiteral("us-east-1"), credentials,
                                defaultClientOptions(environment(false)));
    EXPECT_THROW(distrusting.getCallerIdentity(), TransportError);
    EXPECT_EQ(hits, 1);
}

} // namespace
} // namespace qf::awsapi
