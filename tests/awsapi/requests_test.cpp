// Each operation's request on the wire, checked against AWS's documented wire format.
#include "awsapi/aws_error.h"
#include "awsapi/iam_client.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"
#include "awsapi/sts_client.h"
#include "fake_transport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace qf::awsapi {
namespace {

using testing::CountingResolver;
using testing::FakeTransport;
using testing::testCredentials;
using testing::testOptions;

using Header = std::pair<QByteArray, QByteArray>;

struct RequestCase {
    const char* label;
    // Calls one operation on clients built for eu-west-1 over the given options.
    std::function<void(const ClientOptions&, std::shared_ptr<const CredentialResolver>)> call;
    const char* answer; // a minimal success answer
    const char* method;
    const char* url;
    std::vector<Header> headers; // the request's own headers, in order, before signing
    std::optional<const char*> body;
    bool json;                // compare bodies as JSON documents (member order is free)
    const char* signingScope; // "REGION/SERVICE" of the credential scope; empty: unsigned
};
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.label;
}

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, MatchesWireFormat) {
    const RequestCase& c = GetParam();
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(200, QByteArray(c.answer));
    c.call(testOptions(transport), std::make_shared<CountingResolver>(testCredentials()));

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    const HTTPRequest& request = requests.front();
    EXPECT_EQ(request.method, QLatin1String(c.method));
    EXPECT_EQ(request.url, QLatin1String(c.url));

    // The operation's own headers come first, in order; the signer's follow.
    ASSERT_GE(request.headers.size(), c.headers.size());
    for (std::size_t i = 0; i < c.headers.size(); ++i) {
        EXPECT_EQ(request.headers[i], c.headers[i]) << "header " << i;
    }
    const HTTPResponse asHeaders{200, request.headers};
    if (*c.signingScope != '\0') {
        const auto authorization = asHeaders.header("Authorization");
        ASSERT_TRUE(authorization.has_value());
        EXPECT_TRUE(authorization->contains(QByteArray("/") + c.signingScope + "/aws4_request"))
            << authorization->constData();
        EXPECT_EQ(asHeaders.header("X-Amz-Security-Token"), QByteArray("session-token-example"));
    } else {
        EXPECT_EQ(request.headers.size(), c.headers.size()) << "unsigned requests carry no more";
    }

    if (!c.body) {
        EXPECT_FALSE(request.body.has_value());
    } else if (c.json) {
        ASSERT_TRUE(request.body.has_value());
        EXPECT_EQ(QJsonDocument::fromJson(*request.body), QJsonDocument::fromJson(*c.body))
            << request.body->constData();
    } else {
        EXPECT_EQ(request.body, QByteArray(*c.body));
    }
}

const Header kForm{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"};
const Header kJson11{"Content-Type", "application/x-amz-json-1.1"};
const Header kJson{"Content-Type", "application/json"};

Header target(const char* operation) {
    return {"X-Amz-Target", QByteArray("AWSOrganizationsV20161128.") + operation};
}

template <typename Client>
Client make(const ClientOptions& options, std::shared_ptr<const CredentialResolver> resolver) {
    if constexpr (std::is_same_v<Client, SSOOIDCClient> ||
                  std::is_same_v<Client, SSOPortalClient>) {
        return Client(QStringLiteral("eu-west-1"), options);
    } else {
        return Client(QStringLiteral("eu-west-1"), std::move(resolver), options);
    }
}

const char kOIDCTokenAnswer[] = R"({"accessToken":"t"})";

INSTANTIATE_TEST_SUITE_P(
    Operations, RequestTest,
    ::testing::Values(
        RequestCase{
            "STSGetCallerIdentity",
            [](auto o, auto r) { make<STSClient>(o, r).getCallerIdentity(); },
            "<GetCallerIdentityResponse><GetCallerIdentityResult/></GetCallerIdentityResponse>",
            "POST",
            "https://sts.eu-west-1.amazonaws.com/",
            {kForm},
            "Action=GetCallerIdentity&Version=2011-06-15",
            false,
            "eu-west-1/sts"},
        RequestCase{
            "STSAssumeRole",
            [](auto o, auto r) {
                make<STSClient>(o, r).assumeRole(
                    {"arn:aws:iam::111122223333:role/OrganizationAccountAccessRole",
                     "quillfern provision", 900, "a+b/c"});
            },
            "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>",
            "POST",
            "https://sts.eu-west-1.amazonaws.com/",
            {kForm},
            "Action=AssumeRole&Version=2011-06-15"
            "&RoleArn=arn%3Aaws%3Aiam%3A%3A111122223333%3Arole%2FOrganizationAccountAccessRole"
            "&RoleSessionName=quillfern%20provision&DurationSeconds=900&ExternalId=a%2Bb%2Fc",
            false,
            "eu-west-1/sts"},
        RequestCase{"IAMCreateOpenIDConnectProvider",
                    [](auto o, auto r) {
                        make<IAMClient>(o, r).createOpenIDConnectProvider(
                            {"https://token.actions.githubusercontent.com",
                             {"sts.amazonaws.com"},
                             {"6938fd4d98bab03faadb97b34396831e3780aea1",
                              "1c58a3a8518e8759bf075b76b750d4f2df264fcd"}});
                    },
                    "<CreateOpenIDConnectProviderResponse><CreateOpenIDConnectProviderResult/>"
                    "</CreateOpenIDConnectProviderResponse>",
                    "POST",
                    "https://iam.amazonaws.com/",
                    {kForm},
                    "Action=CreateOpenIDConnectProvider&Version=2010-05-08"
                    "&Url=https%3A%2F%2Ftoken.actions.githubusercontent.com"
                    "&ClientIDList.member.1=sts.amazonaws.com"
                    "&ThumbprintList.member.1=6938fd4d98bab03faadb97b34396831e3780aea1"
                    "&ThumbprintList.member.2=1c58a3a8518e8759bf075b76b750d4f2df264fcd",
                    false,
                    "us-east-1/iam"},
        RequestCase{"IAMCreateRole",
                    [](auto o, auto r) {
                        make<IAMClient>(o, r).createRole(
                            {"AppDeployRoleDev", R"({"Version": "2012-10-17"})"});
                    },
                    "<CreateRoleResponse><CreateRoleResult/></CreateRoleResponse>",
                    "POST",
                    "https://iam.amazonaws.com/",
                    {kForm},
                    "Action=CreateRole&Version=2010-05-08&RoleName=AppDeployRoleDev"
                    "&AssumeRolePolicyDocument=%7B%22Version%22%3A%20%222012-10-17%22%7D",
                    false,
                    "us-east-1/iam"},
        RequestCase{"IAMListAccountAliasesNextPage",
                    [](auto o, auto r) {
                        make<IAMClient>(o, r).listAccountAliases({"page=2", 10});
                    },
                    "<ListAccountAliasesResponse><ListAccountAliasesResult/>"
                    "</ListAccountAliasesResponse>",
                    "POST",
                    "https://iam.amazonaws.com/",
                    {kForm},
                    "Action=ListAccountAliases&Version=2010-05-08&Marker=page%3D2&MaxItems=10",
                    false,
                    "us-east-1/iam"},
        RequestCase{"IAMAttachRolePolicy",
                    [](auto o, auto r) {
                        make<IAMClient>(o, r).attachRolePolicy(
                            {"AppDeployRoleProd", "arn:aws:iam::aws:policy/AdministratorAccess"});
                    },
                    "<AttachRolePolicyResponse><ResponseMetadata><RequestId>1</RequestId>"
                    "</ResponseMetadata></AttachRolePolicyResponse>",
                    "POST",
                    "https://iam.amazonaws.com/",
                    {kForm},
                    "Action=AttachRolePolicy&Version=2010-05-08&RoleName=AppDeployRoleProd"
                    "&PolicyArn=arn%3Aaws%3Aiam%3A%3Aaws%3Apolicy%2FAdministratorAccess",
                    false,
                    "us-east-1/iam"},
        RequestCase{"OrganizationsDescribeOrganization",
                    [](auto o, auto r) { make<OrganizationsClient>(o, r).describeOrganization(); },
                    "{}",
                    "POST",
                    "https://organizations.us-east-1.amazonaws.com/",
                    {kJson11, target("DescribeOrganization")},
                    "{}",
                    true,
                    "us-east-1/organizations"},
        RequestCase{"OrganizationsListAccountsNextPage",
                    [](auto o, auto r) {
                        make<OrganizationsClient>(o, r).listAccounts({"token/2==", std::nullopt});
                    },
                    R"({"Accounts":[]})",
                    "POST",
                    "https://organizations.us-east-1.amazonaws.com/",
                    {kJson11, target("ListAccounts")},
                    R"({"NextToken":"token/2=="})",
                    true,
                    "us-east-1/organizations"},
        RequestCase{"OrganizationsCreateAccount",
                    [](auto o, auto r) {
                        make<OrganizationsClient>(o, r).createAccount(
                            {"me+shop-dev@example.com", "shop-dev", "OrganizationAccountAccessRole",
                             std::nullopt});
                    },
                    "{}",
                    "POST",
                    "https://organizations.us-east-1.amazonaws.com/",
                    {kJson11, target("CreateAccount")},
                    R"({"Email":"me+shop-dev@example.com","AccountName":"shop-dev",)"
                    R"("RoleName":"OrganizationAccountAccessRole"})",
                    true,
                    "us-east-1/organizations"},
        RequestCase{
            "OrganizationsCreateOrganization",
            [](auto o, auto r) { make<OrganizationsClient>(o, r).createOrganization({"ALL"}); },
            "{}",
            "POST",
            "https://organizations.us-east-1.amazonaws.com/",
            {kJson11, target("CreateOrganization")},
            R"({"FeatureSet":"ALL"})",
            true,
            "us-east-1/organizations"},
        RequestCase{"OIDCRegisterClient",
                    [](auto o, auto r) {
                        make<SSOOIDCClient>(o, r).registerClient({"Quill Fern", "public", {}});
                    },
                    "{}",
                    "POST",
                    "https://oidc.eu-west-1.amazonaws.com/client/register",
                    {kJson},
                    R"({"clientName":"Quill Fern","clientType":"public"})",
                    true,
                    ""},
        RequestCase{"OIDCStartDeviceAuthorization",
                    [](auto o, auto r) {
                        make<SSOOIDCClient>(o, r).startDeviceAuthorization(
                            {"cid", "csecret", "https://d-1234567890.awsapps.com/start"});
                    },
                    "{}",
                    "POST",
                    "https://oidc.eu-west-1.amazonaws.com/device_authorization",
                    {kJson},
                    R"({"clientId":"cid","clientSecret":"csecret",)"
                    R"("startUrl":"https://d-1234567890.awsapps.com/start"})",
                    true,
                    ""},
        RequestCase{
            "OIDCCreateToken",
            [](auto o, auto r) {
                make<SSOOIDCClient>(o, r).createToken(
                    {"cid", "csecret", "urn:ietf:params:oauth:grant-type:device_code", "dcode"});
            },
            kOIDCTokenAnswer,
            "POST",
            "https://oidc.eu-west-1.amazonaws.com/token",
            {kJson},
            R"({"clientId":"cid","clientSecret":"csecret",)"
            R"("grantType":"urn:ietf:params:oauth:grant-type:device_code","deviceCode":"dcode"})",
            true,
            ""},
        RequestCase{"PortalGetRoleCredentials",
                    [](auto o, auto r) {
                        make<SSOPortalClient>(o, r).getRoleCredentials(
                            {"Admin Role", "111122223333", "token+/="});
                    },
                    "{}",
                    "GET",
                    "https://portal.sso.eu-west-1.amazonaws.com/federation/credentials"
                    "?role_name=Admin%20Role&account_id=111122223333",
                    {{"x-amz-sso_bearer_token", "token+/="}},
                    std::nullopt,
                    false,
                    ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RequestOverrideTest, EndpointOverrideKeepsPathAndSigningRegion) {
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(200, "{}");
    transport->reply(200, "<ListOpenIDConnectProvidersResponse><ListOpenIDConnectProvidersResult/>"
                          "</ListOpenIDConnectProvidersResponse>");
    const auto options =
        testOptions(transport, {{"AWS_ENDPOINT_URL", "https://127.0.0.1:4566/aws/"}});
    SSOOIDCClient(QStringLiteral("eu-west-1"), options)
        .registerClient({"Quill Fern", "public", {}});
    IAMClient(QStringLiteral("eu-west-1"), std::make_shared<CountingResolver>(testCredentials()),
              options)
        .listOpenIDConnectProviders();

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, QStringLiteral("https://127.0.0.1:4566/aws/client/register"));
    EXPECT_EQ(requests[1].url, QStringLiteral("https://127.0.0.1:4566/aws/"));
    const auto authorization = HTTPResponse{200, requests[1].headers}.header("Authorization");
    ASSERT_TRUE(authorization.has_value());
    EXPECT_TRUE(authorization->contains("/us-east-1/iam/aws4_request"));
}

TEST(RequestOverrideTest, AccessTokenCannotSmuggleHeaders) {
    auto transport = std::make_shared<FakeTransport>();
    const SSOPortalClient client(QStringLiteral("eu-west-1"), testOptions(transport));
    EXPECT_THROW(client.getRoleCredentials({"Admin", "111122223333", "t\r\nX-Evil: 1"}),
                 AWSConfigurationError);
    EXPECT_TRUE(transport->requests().empty());
}

} // namespace
} // namespace qf::awsapi
