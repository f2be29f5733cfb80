// Reading answers and error answers in the formats AWS documents, including absent members.
#include "awsapi/aws_error.h"
#include "awsapi/iam_client.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"
#include "awsapi/sts_client.h"
#include "fake_transport.h"

#include <gtest/gtest.h>

namespace qf::awsapi {
namespace {

using testing::CountingResolver;
using testing::FakeTransport;
using testing::testCredentials;
using testing::testOptions;

class AnswersTest : public ::testing::Test {
protected:
    // Queues one answer and gives the options that clients built for this test use.
    ClientOptions answering(int status, const QByteArray& body,
                            std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
        transport->reply(status, body, std::move(headers));
        return testOptions(transport);
    }
    STSClient sts(const ClientOptions& options) { return {region, resolver, options}; }
    IAMClient iam(const ClientOptions& options) { return {region, resolver, options}; }
    OrganizationsClient organizations(const ClientOptions& options) {
        return {region, resolver, options};
    }

    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<CountingResolver> resolver =
        std::make_shared<CountingResolver>(testCredentials());
    QString region = QStringLiteral("us-east-1");
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST_F(AnswersTest, STSAnswers) {
    const auto identity =
        sts(answering(
                200,
                R"(<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <GetCallerIdentityResult>
    <Arn>arn:aws:iam::123456789012:user/Alice</Arn>
    <UserId>AIDACKCEVSQ6C2EXAMPLE</UserId>
    <Account>123456789012</Account>
  </GetCallerIdentityResult>
  <ResponseMetadata><RequestId>01234567-89ab-cdef-0123-456789abcdef</RequestId></ResponseMetadata>
</GetCallerIdentityResponse>)"))
            .getCallerIdentity();
    EXPECT_EQ(identity.account, QStringLiteral("123456789012"));
    EXPECT_EQ(identity.arn, QStringLiteral("arn:aws:iam::123456789012:user/Alice"));
    EXPECT_EQ(identity.userId, QStringLiteral("AIDACKCEVSQ6C2EXAMPLE"));

    const auto assumed =
        sts(answering(200, R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleResult>
    <AssumedRoleUser>
      <Arn>arn:aws:sts::123456789012:assumed-role/demo/Bob</Arn>
      <AssumedRoleId>ARO123EXAMPLE123:Bob</AssumedRoleId>
    </AssumedRoleUser>
    <Credentials>
      <AccessKeyId>ASIAIOSFODNN7EXAMPLE</AccessKeyId>
      <SecretAccessKey>wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY</SecretAccessKey>
      <SessionToken>AQoDYXdzEPT//////////wEXAMPLEtc764</SessionToken>
      <Expiration>2011-07-15T23:28:33.359Z</Expiration>
    </Credentials>
    <PackedPolicySize>8</PackedPolicySize>
  </AssumeRoleResult>
</AssumeRoleResponse>)"))
            .assumeRole({"arn:aws:iam::123456789012:role/demo", "Bob"});
    ASSERT_TRUE(assumed.credentials.has_value());
    EXPECT_EQ(assumed.credentials->accessKeyId, QStringLiteral("ASIAIOSFODNN7EXAMPLE"));
    EXPECT_EQ(assumed.credentials->secretAccessKey,
              QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY"));
    EXPECT_EQ(assumed.credentials->sessionToken,
              QStringLiteral("AQoDYXdzEPT//////////wEXAMPLEtc764"));
    EXPECT_EQ(assumed.credentials->expiration, utc(2011, 7, 15, 23, 28, 33, 359));
    ASSERT_TRUE(assumed.assumedRoleUser.has_value());
    EXPECT_EQ(assumed.assumedRoleUser->assumedRoleId, QStringLiteral("ARO123EXAMPLE123:Bob"));

    // Members AWS may leave out read as absent, not as empty texts.
    const auto partial = sts(answering(200, R"(<AssumeRoleResponse><AssumeRoleResult>
<Credentials><AccessKeyId>ASIA</AccessKeyId><SecretAccessKey>s</SecretAccessKey></Credentials>
</AssumeRoleResult></AssumeRoleResponse>)"))
                             .assumeRole({"arn", "s"});
    ASSERT_TRUE(partial.credentials.has_value());
    EXPECT_FALSE(partial.credentials->sessionToken.has_value());
    EXPECT_FALSE(partial.credentials->expiration.has_value());
    EXPECT_FALSE(partial.assumedRoleUser.has_value());

    const auto empty =
        sts(answering(200, "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>"))
            .assumeRole({"arn", "s"});
    EXPECT_FALSE(empty.credentials.has_value());
}

TEST_F(AnswersTest, IAMAnswers) {
    const auto providers =
        iam(answering(
                200,
                R"(<ListOpenIDConnectProvidersResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <ListOpenIDConnectProvidersResult>
    <OpenIDConnectProviderList>
      <member><Arn>arn:aws:iam::123456789012:oidc-provider/example.com</Arn></member>
      <member/>
      <member><Arn>arn:aws:iam::123456789012:oidc-provider/token.actions.githubusercontent.com</Arn></member>
    </OpenIDConnectProviderList>
  </ListOpenIDConnectProvidersResult>
</ListOpenIDConnectProvidersResponse>)"))
            .listOpenIDConnectProviders();
    ASSERT_EQ(providers.openIDConnectProviderList.size(), 3u);
    EXPECT_EQ(providers.openIDConnectProviderList[0].arn,
              QStringLiteral("arn:aws:iam::123456789012:oidc-provider/example.com"));
    EXPECT_FALSE(providers.openIDConnectProviderList[1].arn.has_value());

    const auto none =
        iam(answering(200, "<ListOpenIDConnectProvidersResponse><ListOpenIDConnectProvidersResult>"
                           "<OpenIDConnectProviderList/></ListOpenIDConnectProvidersResult>"
                           "</ListOpenIDConnectProvidersResponse>"))
            .listOpenIDConnectProviders();
    EXPECT_TRUE(none.openIDConnectProviderList.empty());

    // IAM sends policy documents percent-encoded; a "+" stays a "+".
    const auto role =
        iam(answering(200, R"(<GetRoleResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <GetRoleResult>
    <Role>
      <Path>/</Path>
      <AssumeRolePolicyDocument>%7B%22Version%22%3A%222012-10-17%22%2C%22Sid%22%3A%22a+b%22%7D</AssumeRolePolicyDocument>
      <MaxSessionDuration>3600</MaxSessionDuration>
      <RoleId>AROADBQP57FF2AEXAMPLE</RoleId>
      <RoleName>AppDeployRoleDev</RoleName>
      <Arn>arn:aws:iam::123456789012:role/AppDeployRoleDev</Arn>
      <CreateDate>2019-11-13T16:45:56Z</CreateDate>
    </Role>
  </GetRoleResult>
</GetRoleResponse>)"))
            .getRole({"AppDeployRoleDev"});
    ASSERT_TRUE(role.role.has_value());
    EXPECT_EQ(role.role->assumeRolePolicyDocument,
              QStringLiteral(R"({"Version":"2012-10-17","Sid":"a+b"})"));
    EXPECT_EQ(role.role->arn, QStringLiteral("arn:aws:iam::123456789012:role/AppDeployRoleDev"));
    EXPECT_EQ(role.role->maxSessionDuration, 3600);
    EXPECT_EQ(role.role->createDate, utc(2019, 11, 13, 16, 45, 56));
    EXPECT_FALSE(role.role->description.has_value());

    const auto aliases =
        iam(answering(200, R"(<ListAccountAliasesResponse><ListAccountAliasesResult>
<IsTruncated>true</IsTruncated><Marker>m2</Marker>
<AccountAliases><member>shop-dev</member></AccountAliases>
</ListAccountAliasesResult></ListAccountAliasesResponse>)"))
            .listAccountAliases({});
    EXPECT_EQ(aliases.accountAliases, std::vector<QString>{QStringLiteral("shop-dev")});
    EXPECT_EQ(aliases.isTruncated, true);
    EXPECT_EQ(aliases.marker, QStringLiteral("m2"));

    const auto noAliases =
        iam(answering(200, "<ListAccountAliasesResponse><ListAccountAliasesResult/>"
                           "</ListAccountAliasesResponse>"))
            .listAccountAliases({});
    EXPECT_TRUE(noAliases.accountAliases.empty());
    EXPECT_FALSE(noAliases.isTruncated.has_value());
    EXPECT_FALSE(noAliases.marker.has_value());

    EXPECT_NO_THROW(
        iam(answering(
                200,
                R"(<CreateAccountAliasResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <ResponseMetadata><RequestId>36b5db08-f1b0-11df-8fbe-45274EXAMPLE</RequestId></ResponseMetadata>
</CreateAccountAliasResponse>)"))
            .createAccountAlias({"shop-dev"}));
}

TEST_F(AnswersTest, OrganizationsAnswers) {
    const auto described = organizations(answering(200, R"({"Organization":{
        "Arn":"arn:aws:organizations::111111111111:organization/o-exampleorgid",
        "AvailablePolicyTypes":[{"Status":"ENABLED","Type":"SERVICE_CONTROL_POLICY"}],
        "FeatureSet":"ALL","Id":"o-exampleorgid",
        "MasterAccountArn":"arn:aws:organizations::111111111111:account/o-exampleorgid/111111111111",
        "MasterAccountEmail":"bill@example.com","MasterAccountId":"111111111111"}})"))
                               .describeOrganization();
    ASSERT_TRUE(described.organization.has_value());
    EXPECT_EQ(described.organization->masterAccountId, QStringLiteral("111111111111"));
    EXPECT_EQ(described.organization->featureSet, QStringLiteral("ALL"));

    EXPECT_FALSE(
        organizations(answering(200, "{}")).describeOrganization().organization.has_value());
    const auto noMaster =
        organizations(answering(200, R"({"Organization":{"Id":"o-1","MasterAccountId":null}})"))
            .describeOrganization();
    ASSERT_TRUE(noMaster.organization.has_value());
    EXPECT_FALSE(noMaster.organization->masterAccountId.has_value());

    const auto page = organizations(answering(200, R"({"Accounts":[
        {"Arn":"arn:aws:organizations::111111111111:account/o-1/222222222222","Email":"a@example.com",
         "Id":"222222222222","JoinedMethod":"CREATED","JoinedTimestamp":1.631121728678E9,
         "Name":"shop-dev","Status":"ACTIVE","State":"ACTIVE"},
        {"Id":"333333333333","Status":"SUSPENDED","Name":null}],
        "NextToken":"page-2"})"))
                          .listAccounts({});
    ASSERT_EQ(page.accounts.size(), 2u);
    EXPECT_EQ(page.accounts[0].name, QStringLiteral("shop-dev"));
    EXPECT_EQ(page.accounts[0].status, QStringLiteral("ACTIVE"));
    EXPECT_EQ(page.accounts[0].joinedTimestamp, utc(2021, 9, 8, 17, 22, 8, 678));
    EXPECT_FALSE(page.accounts[1].name.has_value());
    EXPECT_EQ(page.accounts[1].status, QStringLiteral("SUSPENDED"));
    EXPECT_EQ(page.nextToken, QStringLiteral("page-2"));

    // A page may be empty and still point to the next one.
    const auto emptyPage =
        organizations(answering(200, R"({"Accounts":[],"NextToken":"n"})")).listAccounts({});
    EXPECT_TRUE(emptyPage.accounts.empty());
    EXPECT_EQ(emptyPage.nextToken, QStringLiteral("n"));
    EXPECT_FALSE(organizations(answering(200, "{}")).listAccounts({}).nextToken.has_value());

    const auto created = organizations(answering(200, R"({"CreateAccountStatus":{
        "Id":"car-examplecreateaccountrequestid111","AccountName":"shop-dev",
        "RequestedTimestamp":1481830215.45,"State":"IN_PROGRESS"}})"))
                             .createAccount({"a@example.com", "shop-dev"});
    ASSERT_TRUE(created.createAccountStatus.has_value());
    EXPECT_EQ(created.createAccountStatus->id,
              QStringLiteral("car-examplecreateaccountrequestid111"));
    EXPECT_EQ(created.createAccountStatus->state, QStringLiteral("IN_PROGRESS"));
    EXPECT_FALSE(created.createAccountStatus->accountId.has_value());

    const auto failed = organizations(answering(200, R"({"CreateAccountStatus":{
        "Id":"car-1","State":"FAILED","FailureReason":"EMAIL_ALREADY_EXISTS"}})"))
                            .describeCreateAccountStatus({"car-1"});
    EXPECT_EQ(failed.createAccountStatus->failureReason, QStringLiteral("EMAIL_ALREADY_EXISTS"));
    const auto succeeded = organizations(answering(200, R"({"CreateAccountStatus":{
        "Id":"car-1","State":"SUCCEEDED","AccountId":"444444444444"}})"))
                               .describeCreateAccountStatus({"car-1"});
    EXPECT_EQ(succeeded.createAccountStatus->accountId, QStringLiteral("444444444444"));
}

// A server that hands back a token it sent before would keep a paging loop going for ever.
TEST_F(AnswersTest, PagingEndsWithAnErrorWhenAServerRepeatsAnEarlierNextToken) {
    struct Listing {
        const char* operation;
        const char* member;
        std::function<void(const OrganizationsClient&)> pageThrough;
    };
    const Listing listings[] = {
        {"ListAccounts", "Accounts",
         [](const OrganizationsClient& client) {
             forEachAccount(client, [](const Account&) { return true; });
         }},
        {"ListCreateAccountStatus", "CreateAccountStatuses",
         [](const OrganizationsClient& client) {
             forEachCreateAccountStatus(client, {QStringLiteral("IN_PROGRESS")},
                                        [](const CreateAccountStatus&) { return true; });
         }},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.operation);
        transport = std::make_shared<FakeTransport>();
        const QByteArray items = QByteArray("{\"") + listing.member + "\":[],\"NextToken\":";
        answering(200, items + "\"a\"}");
        answering(200, items + "\"b\"}");
        const OrganizationsClient client = organizations(answering(200, items + "\"a\"}"));
        try {
            listing.pageThrough(client);
            ADD_FAILURE() << "the paging did not end";
        } catch (const AWSDecodingError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QStringLiteral("Could not read the answer of Organizations %1: it repeats "
                                     "the NextToken of an earlier page.")
                          .arg(QLatin1String(listing.operation)));
        }
        EXPECT_EQ(transport->requests().size(), 3u);
        EXPECT_EQ(transport->pending(), 0u);
    }
}

TEST_F(AnswersTest, IdentityCenterAnswers) {
    const auto registration = SSOOIDCClient(region, answering(200, R"({
        "clientId":"_yzkThXVzLWVhc3QtMQEXAMPLECLIENTID","clientIdIssuedAt":1579725929,
        "clientSecret":"VERYLONGSECRET","clientSecretExpiresAt":1587584729})"))
                                  .registerClient({"Quill Fern", "public", {}});
    EXPECT_EQ(registration.clientId, QStringLiteral("_yzkThXVzLWVhc3QtMQEXAMPLECLIENTID"));
    EXPECT_EQ(registration.clientSecret, QStringLiteral("VERYLONGSECRET"));
    EXPECT_EQ(registration.clientSecretExpiresAt, 1587584729);

    const auto authorization =
        SSOOIDCClient(region, answering(200, R"({
        "deviceCode":"yJraWQiOiJrZXktMTU2Njk2ODA4OCIsImFsZyI6IkhTMzIn0EXAMPLEDEVICECODE",
        "expiresIn":600,"userCode":"makdfsk83yJraWQiOiJrZXktMTU2Njk2sImFsZyI6IkhTMzIn0EXAMPLEUSERCODE",
        "verificationUri":"https://device.sso.us-west-2.amazonaws.com",
        "verificationUriComplete":"https://device.sso.us-west-2.amazonaws.com?user_code=makdfsk83"})"))
            .startDeviceAuthorization({"c", "s", "https://x.awsapps.com/start"});
    EXPECT_EQ(authorization.expiresIn, 600);
    EXPECT_FALSE(authorization.interval.has_value());
    EXPECT_EQ(authorization.verificationUriComplete,
              QStringLiteral("https://device.sso.us-west-2.amazonaws.com?user_code=makdfsk83"));

    const auto token =
        SSOOIDCClient(
            region,
            answering(
                200,
                R"({"accessToken":"aoal-YigITUDiNX1xZwOMXM5MxOWDL0E0jg9P6_C_jKQPxS_SKCP6f0kh1Up4g7TtvQqkMnD-GJiU_S1gvug6SrggAkc0:MGYCMQD3IatVjV7jAJU91kK3PkS/SfA2wtgWzOgZWDOR7sDGN9t0phCZz5It/aes/3C1Zj0CMQCKWOgRaiz6AIhza3DSXQNMLjRKXC8F8ceCsHlgYLMZ7hZidEXAMPLEACCESSTOKEN",
        "expiresIn":1579729529,"refreshToken":"aorvJYubGpU6i91YnH7Mfo-AT2fIVa1zCfA_Rvq9yjVKIP3onFmmykuQ7E93y2I-9Nyj-A_sVvMufaLNL0bqnDRtgAkc0:MGUCMFrRsktMRVlWaOR70XGMFGLL0SlcCw4DiYveIiOVx1uK9BbD0gvAddsW3UTLozXKMgIxAJ3qxUvjpnlLIOaaKOoa/FuNgqJVvr9GMwDtnAtlh9iZzAkEXAMPLEREFRESHTOKEN",
        "tokenType":"Bearer"})"))
            .createToken({"c", "s", "urn:ietf:params:oauth:grant-type:device_code", "d"});
    EXPECT_TRUE(token.accessToken->startsWith(QLatin1String("aoal-")));
    EXPECT_EQ(token.tokenType, QStringLiteral("Bearer"));

    const auto credentials = SSOPortalClient(region, answering(200, R"({"roleCredentials":{
        "accessKeyId":"ASIAEXAMPLE","secretAccessKey":"secret","sessionToken":"token",
        "expiration":1665736069000}})"))
                                 .getRoleCredentials({"Admin", "111122223333", "t"});
    ASSERT_TRUE(credentials.roleCredentials.has_value());
    EXPECT_EQ(credentials.roleCredentials->accessKeyId, QStringLiteral("ASIAEXAMPLE"));
    EXPECT_EQ(credentials.roleCredentials->expiration, utc(2022, 10, 14, 8, 27, 49));

    EXPECT_FALSE(SSOPortalClient(region, answering(200, "{}"))
                     .getRoleCredentials({"Admin", "111122223333", "t"})
                     .roleCredentials.has_value());
    const auto partial =
        SSOPortalClient(region, answering(200, R"({"roleCredentials":{"accessKeyId":"A"}})"))
            .getRoleCredentials({"Admin", "111122223333", "t"});
    EXPECT_FALSE(partial.roleCredentials->sessionToken.has_value());
}

struct ErrorCase {
    const char* label;
    int status;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    const char* body;
    const char* code;
    const char* message;
    const char* requestId;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class ServiceErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ServiceErrorTest, ReadsCodeMessageAndRequestId) {
    const ErrorCase& c = GetParam();
    HTTPAnswer answer;
    answer.body = c.body;
    answer.response.statusCode = c.status;
    answer.response.headers = c.headers;
    const AWSServiceError error =
        parseServiceError(QStringLiteral("S"), QStringLiteral("Op"), answer);
    EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
    EXPECT_EQ(error.serviceMessage(), QString::fromUtf8(c.message));
    EXPECT_EQ(error.requestId(), QString::fromUtf8(c.requestId));
    EXPECT_EQ(error.httpStatus(), c.status);
    const QString expected = *c.message == '\0' ? QString::fromUtf8(c.code)
                                                : QString::fromUtf8(c.code) + QStringLiteral(": ") +
                                                      QString::fromUtf8(c.message);
    EXPECT_EQ(QString::fromUtf8(error.what()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ServiceErrorTest,
    ::testing::Values(
        ErrorCase{"QueryErrorResponse",
                  403,
                  {},
                  R"(<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>InvalidClientTokenId</Code>
    <Message>The security token included in the request is invalid</Message></Error>
  <RequestId>16fc956c-311e-4199-bee1-1680236e9698</RequestId>
</ErrorResponse>)",
                  "InvalidClientTokenId",
                  "The security token included in the request is invalid",
                  "16fc956c-311e-4199-bee1-1680236e9698"},
        ErrorCase{"QueryNoSuchEntity",
                  404,
                  {},
                  "<ErrorResponse><Error><Type>Sender</Type><Code>NoSuchEntity</Code><Message>The "
                  "role with name AppDeployRoleDev cannot be found.</Message></Error>"
                  "<RequestId>r1</RequestId></ErrorResponse>",
                  "NoSuchEntity",
                  "The role with name AppDeployRoleDev cannot be found.",
                  "r1"},
        ErrorCase{
            "QueryEscapedMessage",
            400,
            {},
            "<ErrorResponse><Error><Code>ValidationError</Code><Message>Value &apos;a b&apos; "
            "at &apos;roleName&apos; failed &amp; more</Message></Error></ErrorResponse>",
            "ValidationError",
            "Value 'a b' at 'roleName' failed & more",
            ""},
        ErrorCase{
            "Json11Type",
            400,
            {{"x-amzn-RequestId", "req-2"}},
            R"({"__type":"AWSOrganizationsNotInUseException","Message":"Your account is not a member of an organization."})",
            "AWSOrganizationsNotInUseException",
            "Your account is not a member of an organization.",
            "req-2"},
        ErrorCase{
            "Json11NamespacedType",
            400,
            {},
            R"({"__type":"aws.protocoltests.json#FooError:http://internal.amazon.com/coral/com.amazon.coral.validate/","message":"m"})",
            "FooError",
            "m",
            ""},
        ErrorCase{
            "JsonCodeMember", 400, {}, R"({"code":"FooError","Message":"m"})", "FooError", "m", ""},
        ErrorCase{
            "OIDCHeaderOnly",
            400,
            {{"x-amzn-ErrorType", "AuthorizationPendingException:http://internal.amazon.com/coral/"
                                  "com.amazonaws.sso.oidc/"},
             {"x-amzn-RequestId", "req-3"}},
            R"({"error":"authorization_pending","error_description":"Authorization is still pending"})",
            "AuthorizationPendingException",
            "Authorization is still pending",
            "req-3"},
        ErrorCase{"OIDCSlowDown",
                  400,
                  {{"X-Amzn-ErrorType", "SlowDownException"}},
                  R"({"error":"slow_down"})",
                  "SlowDownException",
                  "",
                  ""},
        ErrorCase{
            "PortalNamespacedType",
            401,
            {},
            R"({"message":"Session token not found or invalid","__type":"com.amazonaws.switchboard.portal#UnauthorizedException"})",
            "UnauthorizedException",
            "Session token not found or invalid",
            ""},
        ErrorCase{"HtmlFromProxy",
                  503,
                  {},
                  "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>",
                  "503",
                  "Service Unavailable",
                  ""},
        ErrorCase{"EmptyBody", 500, {}, "", "500", "Internal Server Error", ""},
        ErrorCase{"HostileErrorBody",
                  400,
                  {},
                  R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<ErrorResponse><Error><Code>&x;</Code></Error></ErrorResponse>)",
                  "400",
                  "Bad Request",
                  ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AnswersTest, ServiceErrorNamesServiceAndOperation) {
    try {
        organizations(
            answering(400, R"({"__type":"AWSOrganizationsNotInUseException","Message":"m"})"))
            .describeOrganization();
        FAIL() << "no error";
    } catch (const AWSServiceError& error) {
        EXPECT_EQ(error.service(), QStringLiteral("Organizations"));
        EXPECT_EQ(error.operation(), QStringLiteral("DescribeOrganization"));
        EXPECT_EQ(error.code(), QStringLiteral("AWSOrganizationsNotInUseException"));
    }
}

// Malformed, truncated or hostile answers end in a decoding error, never a crash, and the error
// text never quotes the answer: it may carry credentials.
struct BadAnswerCase {
    const char* label;
    AWSService service;
    QByteArray body;
};
void PrintTo(const BadAnswerCase& c, std::ostream* os) {
    *os << c.label;
}

class BadAnswerTest : public ::testing::TestWithParam<BadAnswerCase> {};

const char kSecret[] = "wJalrXUtnFEMI/K7MDENG/SECRETSECRET";

QByteArray assumeRoleAnswer() {
    return QByteArray("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA</"
                      "AccessKeyId>"
                      "<SecretAccessKey>") +
           kSecret + "</SecretAccessKey></Credentials></AssumeRoleResult></AssumeRoleResponse>";
}

TEST_P(BadAnswerTest, FailsWithDecodingError) {
    const BadAnswerCase& c = GetParam();
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(200, c.body);
    const ClientOptions options = testOptions(transport);
    auto resolver = std::make_shared<CountingResolver>(testCredentials());
    const QString region = QStringLiteral("us-east-1");
    try {
        switch (c.service) {
        case AWSService::sts:
            STSClient(region, resolver, options).assumeRole({"arn", "s"});
            break;
        case AWSService::iam:
            IAMClient(region, resolver, options).listAccountAliases({});
            break;
        case AWSService::organizations:
            OrganizationsClient(region, resolver, options).listAccounts({});
            break;
        case AWSService::ssoOIDC:
            SSOOIDCClient(region, options).startDeviceAuthorization({"c", "s", "u"});
            break;
        case AWSService::ssoPortal:
            SSOPortalClient(region, options).getRoleCredentials({"r", "a", "t"});
            break;
        }
        FAIL() << "the answer was accepted";
    } catch (const AWSDecodingError& error) {
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QLatin1String("SECRET")))
            << error.what();
    }
    EXPECT_EQ(transport->requests().size(), 1u) << "a decoding error is not retried";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(
        BadAnswerCase{"TruncatedXml", AWSService::sts, assumeRoleAnswer().left(120)},
        BadAnswerCase{
            "WrongRootElement", AWSService::sts,
            "<GetCallerIdentityResponse><GetCallerIdentityResult/></GetCallerIdentityResponse>"},
        BadAnswerCase{"MissingResult", AWSService::iam, "<ListAccountAliasesResponse/>"},
        BadAnswerCase{"NotXml", AWSService::iam, "ListAccountAliasesResponse"},
        BadAnswerCase{"EmptyXml", AWSService::sts, ""},
        BadAnswerCase{"BadTimestamp", AWSService::sts,
                      "<AssumeRoleResponse><AssumeRoleResult><Credentials><Expiration>soon"
                      "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>"},
        BadAnswerCase{"BadBoolean", AWSService::iam,
                      "<ListAccountAliasesResponse><ListAccountAliasesResult><IsTruncated>yes"
                      "</IsTruncated></ListAccountAliasesResult></ListAccountAliasesResponse>"},
        BadAnswerCase{"EntityExpansion", AWSService::iam,
                      R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<ListAccountAliasesResponse><ListAccountAliasesResult><AccountAliases><member>&lol9;</member>
</AccountAliases></ListAccountAliasesResult></ListAccountAliasesResponse>)"},
        BadAnswerCase{
            "ExternalFileEntity", AWSService::iam,
            R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/hostname">]>
<ListAccountAliasesResponse><ListAccountAliasesResult><AccountAliases><member>&x;</member>
</AccountAliases></ListAccountAliasesResult></ListAccountAliasesResponse>)"},
        BadAnswerCase{
            "ExternalNetworkDtd", AWSService::iam,
            R"(<?xml version="1.0"?><!DOCTYPE r SYSTEM "http://169.254.169.254/latest/meta-data/">
<ListAccountAliasesResponse><ListAccountAliasesResult/></ListAccountAliasesResponse>)"},
        BadAnswerCase{"UndeclaredEntity", AWSService::iam,
                      "<ListAccountAliasesResponse><ListAccountAliasesResult><Marker>&x;</Marker>"
                      "</ListAccountAliasesResult></ListAccountAliasesResponse>"},
        BadAnswerCase{"TruncatedJson", AWSService::organizations,
                      QByteArray(R"({"Accounts":[{"Id":"1","Name":")") + kSecret},
        BadAnswerCase{"JsonNotObject", AWSService::organizations, R"(["Accounts"])"},
        BadAnswerCase{"JsonWrongListType", AWSService::organizations, R"({"Accounts":{"Id":"1"}})"},
        BadAnswerCase{"JsonWrongMemberType", AWSService::organizations,
                      R"({"Accounts":[{"Id":222222222222}]})"},
        BadAnswerCase{"JsonTimestampOutOfRange", AWSService::organizations,
                      R"({"Accounts":[{"JoinedTimestamp":1e300}]})"},
        BadAnswerCase{"JsonIntervalAsText", AWSService::ssoOIDC, R"({"interval":"5"})"},
        BadAnswerCase{"JsonFractionalInterval", AWSService::ssoOIDC, R"({"interval":1.5})"},
        BadAnswerCase{"JsonCredentialsNotObject", AWSService::ssoPortal,
                      QByteArray(R"({"roleCredentials":")") + kSecret + R"("})"},
        BadAnswerCase{"DeeplyNestedJson", AWSService::ssoPortal,
                      QByteArray(100000, '[') + QByteArray(100000, ']')},
        BadAnswerCase{"TooLarge", AWSService::organizations,
                      QByteArray(R"({"Accounts":[],"NextToken":")") +
                          QByteArray(kMaxAnswerBytes, 'a') + R"("})"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AnswersTest, NonHTTPResponseIsRefused) {
    transport->reply([](const HTTPRequest&, std::stop_token) { return HTTPAnswer{"{}", {}}; });
    EXPECT_THROW(
        SSOOIDCClient(region, testOptions(transport)).registerClient({"Quill Fern", "public", {}}),
        AWSDecodingError);
}

} // namespace
} // namespace qf::awsapi
