// The fake AWS checked from both sides, one operation per row: Debian's AWS CLI must accept
// the fake's answer (success or error) and read the expected values from it, this project's
// client must read the same values from the same answer, and the two must send the same
// parameters for the same inputs.

#include "conformance/aws_world.h"
#include "qt_printers.h"

#include "awsapi/aws_error.h"
#include "awsapi/iam_client.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"
#include "awsapi/sts_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <functional>

// Prints a JSON array as indented JSON text when the parameter lists of the two sides differ.
inline void PrintTo(const QJsonArray& json, std::ostream* os) {
    *os << QJsonDocument(json).toJson().toStdString();
}

namespace qf::fakes {
namespace {

using namespace world;
using awsapi::AWSServiceError;
using ::testing::HasSubstr;

using Values = std::map<QString, QString>; // "{name}" -> value, filled in by a row's preparation

// The region for every client and every CLI run; the preparations address their OIDC requests to
// this region's host as well.
const QString kRegion = QStringLiteral("us-east-1");
const QString kDeployRole = QStringLiteral("acme-deploy-dev");
const QString kIssuerURL = QStringLiteral("https://token.actions.githubusercontent.com");
const QString kThumbprint1 = QStringLiteral("6938fd4d98bab03faadb97b34396831e3780aea1");
const QString kThumbprint2 = QStringLiteral("1c58a3a8518e8759bf075b76b750d4f2df264fcd");
const QString kDeviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

// The trust policy that the CreateRole and UpdateAssumeRolePolicy rows send and that
// withDeployRole stores, with %1 replaced by the member account. GetRole reads its Federated and
// sub values back.
QString deployTrustPolicy() {
    return QStringLiteral(
               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
               R"({"Federated":"arn:aws:iam::%1:oidc-provider/token.actions.githubusercontent.com"},)"
               R"("Action":"sts:AssumeRoleWithWebIdentity","Condition":{"StringEquals":)"
               R"({"token.actions.githubusercontent.com:aud":"sts.amazonaws.com"},"StringLike":)"
               R"({"token.actions.githubusercontent.com:sub":"repo:acme/shop:environment:dev"}}}]})")
        .arg(kMember);
}

// Our client layer, built the way the system builds it, with one caller's keys.
struct Ours {
    awsapi::ClientOptions options;
    FakeKeys keys;

    // Each accessor builds a new client from the options. The signed clients resolve the row's
    // keys through resolver, while the OIDC and portal clients take no credentials.
    awsapi::STSClient sts() const { return {kRegion, resolver(keys), options}; }
    awsapi::OrganizationsClient organizations() const { return {kRegion, resolver(keys), options}; }
    awsapi::IAMClient iam() const { return {kRegion, resolver(keys), options}; }
    awsapi::SSOOIDCClient oidc() const { return awsapi::SSOOIDCClient(kRegion, options); }
    awsapi::SSOPortalClient portal() const { return awsapi::SSOPortalClient(kRegion, options); }
};

// Our answers, written in the shape the AWS CLI prints, for the paths the rows look at.
void put(QJsonObject& object, const char* key, const std::optional<QString>& value) {
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

// The value is stored as a double, which is exact up to 2^53 and so holds the epoch seconds and
// milliseconds compared here.
void put(QJsonObject& object, const char* key, const std::optional<qint64>& value) {
    if (value) {
        object.insert(QLatin1String(key), static_cast<double>(*value));
    }
}

// Always returns an Organization key, holding an empty object when the result has none.
QJsonObject organizationJson(const std::optional<awsapi::Organization>& organization) {
    QJsonObject json;
    if (organization) {
        put(json, "Id", organization->id);
        put(json, "FeatureSet", organization->featureSet);
        put(json, "MasterAccountId", organization->masterAccountId);
        put(json, "MasterAccountEmail", organization->masterAccountEmail);
        put(json, "MasterAccountArn", organization->masterAccountArn);
    }
    return {{"Organization", json}};
}

QJsonObject statusJson(const std::optional<awsapi::CreateAccountStatus>& status) {
    QJsonObject json;
    if (status) {
        put(json, "Id", status->id);
        put(json, "AccountName", status->accountName);
        put(json, "State", status->state);
        put(json, "AccountId", status->accountId);
        put(json, "FailureReason", status->failureReason);
    }
    return {{"CreateAccountStatus", json}};
}

// The policy document is parsed from its JSON text into an object, so paths such as
// Statement[0].Action can reach into it as they do in the CLI's output.
QJsonObject roleJson(const std::optional<awsapi::Role>& role) {
    QJsonObject json;
    if (role) {
        put(json, "RoleName", role->roleName);
        put(json, "Arn", role->arn);
        put(json, "RoleId", role->roleId);
        put(json, "Path", role->path);
        if (role->assumeRolePolicyDocument) {
            json.insert("AssumeRolePolicyDocument",
                        QJsonDocument::fromJson(role->assumeRolePolicyDocument->toUtf8()).object());
        }
    }
    return {{"Role", json}};
}

struct Operation {
    const char* name; // the row's name
    // The operation the fake records requests under, which both the CLI's error line and our error
    // must name.
    const char* operation;
    // Credentials used both by the CLI run and by our signed clients.
    FakeKeys keys;
    std::function<Values(FakeAWS&)> prepare; // may be empty
    // Random values go in as --option=VALUE: one that begins with "-" would read as an option.
    QStringList cli;
    std::vector<std::pair<QString, QString>> expect; // path -> value, or "~" + pattern
    const char* errorCode;                           // set for a row that must fail
    // Makes the same call through our clients and returns the answer in the CLI's shape; for an
    // error row it is expected to throw before returning.
    std::function<QJsonObject(const Ours&, const Values&)> ours;
};

void PrintTo(const Operation& operation, std::ostream* os) {
    *os << operation.name;
}

// Replaces each placeholder, such as {clientId}, wherever it occurs; text without placeholders
// comes back unchanged.
QString fill(QString text, const Values& values) {
    for (const auto& [name, value] : values) {
        text.replace(name, value);
    }
    return text;
}

// The wanted value is filled first, so a pattern may hold placeholders too. A leading '~' marks a
// regular expression, which matches anywhere unless it is anchored; any other value must be equal.
void expectValues(const QJsonObject& answer, const Operation& row, const Values& values) {
    for (const auto& [path, wanted] : row.expect) {
        const auto got = text(valueAt(answer, path));
        const auto expected = fill(wanted, values);
        if (expected.startsWith(QLatin1Char('~'))) {
            EXPECT_TRUE(QRegularExpression(expected.mid(1)).match(got).hasMatch())
                << path.toStdString() << " = " << got.toStdString();
        } else {
            EXPECT_EQ(got, expected) << path.toStdString();
        }
    }
}

// Collects each recorded request's parameters in order, so both sides must send the same requests
// in the same order.
QJsonArray parametersOf(const std::vector<RecordedRequest>& requests) {
    QJsonArray list;
    for (const auto& request : requests) {
        list.append(request.parameters);
    }
    return list;
}

// --- preparations

// With scopes, as "aws sso login" registers for an sso-session: its tokens come with refresh
// tokens.
Values registeredClient(FakeAWS& aws, bool withScopes = false) {
    // Registers a client by handing a request straight to the fake's handler, and returns the
    // client's id and secret as placeholders.
    const auto client =
        QJsonDocument::fromJson(aws.handle([withScopes] {
                                       FakeHTTPRequest request;
                                       request.target = "/client/register";
                                       request.headers = {{"Host", "oidc.us-east-1.amazonaws.com"}};
                                       request.body =
                                           withScopes
                                               ? R"({"clientName":"x","clientType":"public",)"
                                                 R"("scopes":["sso:account:access"]})"
                                               : R"({"clientName":"x","clientType":"public"})";
                                       return request;
                                   }())
                                    .body)
            .object();
    return {{"{clientId}", client.value("clientId").toString()},
            {"{clientSecret}", client.value("clientSecret").toString()}};
}

// Starts a device authorization for a newly registered client. With approve, the user code is
// approved for a user, so a later token request succeeds; without it, the authorization stays
// pending.
Values startedAuthorization(FakeAWS& aws, bool approve, bool withScopes = false) {
    auto values = registeredClient(aws, withScopes);
    FakeHTTPRequest request;
    request.target = "/device_authorization";
    request.headers = {{"Host", "oidc.us-east-1.amazonaws.com"}};
    request.body = QJsonDocument(QJsonObject{{"clientId", values["{clientId}"]},
                                             {"clientSecret", values["{clientSecret}"]},
                                             {"startUrl", kStartUrl}})
                       .toJson();
    const auto device = QJsonDocument::fromJson(aws.handle(request).body).object();
    values["{deviceCode}"] = device.value("deviceCode").toString();
    if (approve) {
        aws.approveDeviceAuthorization(device.value("userCode").toString(), QStringLiteral("ana"));
    }
    return values;
}

// Trades the approved device code for a token. The refresh token is empty when the answer carries
// none.
Values issuedToken(FakeAWS& aws, bool withScopes = false) {
    auto values = startedAuthorization(aws, true, withScopes);
    FakeHTTPRequest request;
    request.target = "/token";
    request.headers = {{"Host", "oidc.us-east-1.amazonaws.com"}};
    request.body = QJsonDocument(QJsonObject{{"clientId", values["{clientId}"]},
                                             {"clientSecret", values["{clientSecret}"]},
                                             {"grantType", kDeviceGrant},
                                             {"deviceCode", values["{deviceCode}"]}})
                       .toJson();
    const auto token = QJsonDocument::fromJson(aws.handle(request).body).object();
    values["{accessToken}"] = token.value("accessToken").toString();
    values["{refreshToken}"] = token.value("refreshToken").toString();
    return values;
}

// A refresh token already spent on a renewal.
Values spentRefreshToken(FakeAWS& aws) {
    // Scopes are registered so the issued token comes with a refresh token to spend.
    auto values = issuedToken(aws, true);
    FakeHTTPRequest request;
    request.target = "/token";
    request.headers = {{"Host", "oidc.us-east-1.amazonaws.com"}};
    request.body = QJsonDocument(QJsonObject{{"clientId", values["{clientId}"]},
                                             {"clientSecret", values["{clientSecret}"]},
                                             {"grantType", "refresh_token"},
                                             {"refreshToken", values["{refreshToken}"]}})
                       .toJson();
    // Renews once and discards the answer, so the refresh token kept in values is the spent one.
    aws.handle(request);
    return values;
}

// Adds an OIDC provider for the issuer straight into the member account's state, with one audience
// and both thumbprints.
Values withProvider(FakeAWS& aws) {
    aws.modify([](FakeAWSState& state) {
        state.account(kMember)->oidcProviders.push_back({kIssuerURL,
                                                         {QStringLiteral("sts.amazonaws.com")},
                                                         {kThumbprint1, kThumbprint2},
                                                         QDateTime::currentDateTimeUtc()});
    });
    return {};
}

// Adds the provider first, then a role that trusts it, with the fixed role id that the GetRole row
// expects.
Values withDeployRole(FakeAWS& aws) {
    withProvider(aws);
    aws.modify([](FakeAWSState& state) {
        FakeRole role;
        role.name = kDeployRole;
        role.roleId = QStringLiteral("AROAFAKEDEPLOYROLE001");
        role.assumeRolePolicyDocument = deployTrustPolicy();
        role.createDate = QDateTime::currentDateTimeUtc();
        state.account(kMember)->roles.push_back(role);
    });
    return {};
}

// --- the table: every operation the system makes, and two error answers per protocol

const QString kProviderArn =
    "arn:aws:iam::" + kMember + ":oidc-provider/token.actions.githubusercontent.com";

// Each row runs one operation through the AWS CLI and through our client. Rows with an error code
// expect that error from both sides; the others expect the listed paths to hold the listed values.
const Operation kOperations[] = {
    // STS (query)
    {"GetCallerIdentity",
     "GetCallerIdentity",
     kAdmin,
     {},
     {"sts", "get-caller-identity"},
     {{"Account", kManagement},
      {"Arn", "arn:aws:iam::" + kManagement + ":user/admin"},
      {"UserId", "AIDAFAKEADMIN0000001"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Each result field that is present is written under the key the CLI prints.
         const auto result = ours.sts().getCallerIdentity();
         QJsonObject json;
         put(json, "Account", result.account);
         put(json, "Arn", result.arn);
         put(json, "UserId", result.userId);
         return json;
     }},
    {"AssumeRole",
     "AssumeRole",
     kAdmin,
     {},
     {"sts", "assume-role", "--role-arn", "arn:aws:iam::" + kMember + ":role/" + kAccessRole,
      "--role-session-name", "quillfern-provision"},
     {{"Credentials.AccessKeyId", "~^ASIA[A-Z0-9]{16}$"},
      {"Credentials.SecretAccessKey", "~^.{40}$"},
      {"Credentials.SessionToken", "~^IQoJ[A-Za-z0-9+/=]{300,}$"},
      {"AssumedRoleUser.Arn",
       "arn:aws:sts::" + kMember + ":assumed-role/" + kAccessRole + "/quillfern-provision"},
      {"AssumedRoleUser.AssumedRoleId", "AROAFAKEACCESSROLE0001:quillfern-provision"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         const auto result = ours.sts().assumeRole(
             {"arn:aws:iam::" + kMember + ":role/" + kAccessRole, "quillfern-provision", {}, {}});
         QJsonObject credentials;
         QJsonObject user;
         // The sections stay empty objects when the result lacks them, so their paths compare as
         // missing.
         if (result.credentials) {
             put(credentials, "AccessKeyId", result.credentials->accessKeyId);
             put(credentials, "SecretAccessKey", result.credentials->secretAccessKey);
             put(credentials, "SessionToken", result.credentials->sessionToken);
         }
         if (result.assumedRoleUser) {
             put(user, "Arn", result.assumedRoleUser->arn);
             put(user, "AssumedRoleId", result.assumedRoleUser->assumedRoleId);
         }
         return QJsonObject{{"Credentials", credentials}, {"AssumedRoleUser", user}};
     }},
    {"AssumeRoleAsRoot",
     "AssumeRole",
     kRoot,
     {},
     {"sts", "assume-role", "--role-arn", "arn:aws:iam::" + kMember + ":role/" + kAccessRole,
      "--role-session-name", "quillfern-provision"},
     {},
     "AccessDenied",
     [](const Ours& ours, const Values&) {
         // This call is expected to throw; the return below is reached only if our client takes
         // the error answer for a success.
         ours.sts().assumeRole(
             {"arn:aws:iam::" + kMember + ":role/" + kAccessRole, "quillfern-provision", {}, {}});
         return QJsonObject{};
     }},

    // Organizations (JSON 1.1)
    {"DescribeOrganization",
     "DescribeOrganization",
     kAdmin,
     {},
     {"organizations", "describe-organization"},
     {{"Organization.Id", kOrganization},
      {"Organization.FeatureSet", "ALL"},
      {"Organization.MasterAccountId", kManagement},
      {"Organization.MasterAccountEmail", "root@example.com"},
      {"Organization.MasterAccountArn",
       "arn:aws:organizations::" + kManagement + ":account/" + kOrganization + "/" + kManagement}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Works from the management account's view of its organization.
         return organizationJson(ours.organizations().describeOrganization().organization);
     }},
    {"DescribeOrganizationOutsideOne",
     "DescribeOrganization",
     kLonerAdmin,
     {},
     {"organizations", "describe-organization"},
     {},
     "AWSOrganizationsNotInUseException",
     [](const Ours& ours, const Values&) {
         // Expected to throw AWSOrganizationsNotInUseException, since this caller's account
         // belongs to no organization.
         return organizationJson(ours.organizations().describeOrganization().organization);
     }},
    {"CreateOrganization",
     "CreateOrganization",
     kLonerAdmin,
     {},
     {"organizations", "create-organization", "--feature-set", "ALL"},
     {{"Organization.Id", "~^o-[a-z0-9]{10}$"},
      {"Organization.FeatureSet", "ALL"},
      {"Organization.MasterAccountId", kLoner},
      {"Organization.MasterAccountEmail", "loner@example.com"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         return organizationJson(
             ours.organizations().createOrganization({QStringLiteral("ALL")}).organization);
     }},
    {"CreateOrganizationWhenInOne",
     "CreateOrganization",
     kAdmin,
     {},
     {"organizations", "create-organization", "--feature-set", "ALL"},
     {},
     "AlreadyInOrganizationException",
     [](const Ours& ours, const Values&) {
         return organizationJson(
             ours.organizations().createOrganization({QStringLiteral("ALL")}).organization);
     }},
    {"ListAccountsOverTwoPages",
     "ListAccounts",
     kAdmin,
     [](FakeAWS& aws) {
         // A page size of one forces both sides across pages; Accounts[2] being absent shows the
         // two accounts are the whole list.
         aws.modify([](FakeAWSState& state) { state.listAccountsPageSize = 1; });
         return Values{};
     },
     {"organizations", "list-accounts"},
     {{"Accounts[0].Id", kManagement},
      {"Accounts[0].Name", "Management"},
      {"Accounts[0].Email", "root@example.com"},
      {"Accounts[0].Status", "ACTIVE"},
      {"Accounts[1].Id", kMember},
      {"Accounts[1].Name", "acme-dev"},
      {"Accounts[1].Arn",
       "arn:aws:organizations::" + kManagement + ":account/" + kOrganization + "/" + kMember},
      {"Accounts[2].Id", "<absent>"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         QJsonArray accounts;
         awsapi::ListAccountsRequest request;
         // Runs until a page comes back without nextToken, carrying each page's token into the
         // next request.
         do {
             const auto page = ours.organizations().listAccounts(request);
             for (const auto& account : page.accounts) {
                 QJsonObject json;
                 put(json, "Id", account.id);
                 put(json, "Name", account.name);
                 put(json, "Email", account.email);
                 put(json, "Status", account.status);
                 put(json, "Arn", account.arn);
                 accounts.append(json);
             }
             request.nextToken = page.nextToken;
         } while (request.nextToken);
         return QJsonObject{{"Accounts", accounts}};
     }},
    {"CreateAccount",
     "CreateAccount",
     kAdmin,
     {},
     {"organizations", "create-account", "--email", "prod@example.com", "--account-name",
      "acme-prod", "--role-name", kAccessRole},
     {{"CreateAccountStatus.Id", "~^car-[a-z0-9]{32}$"},
      {"CreateAccountStatus.AccountName", "acme-prod"},
      {"CreateAccountStatus.State", "IN_PROGRESS"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Sends the email, account name and role name that the CLI row passes as options.
         return statusJson(ours.organizations()
                               .createAccount({QStringLiteral("prod@example.com"),
                                               QStringLiteral("acme-prod"),
                                               kAccessRole,
                                               {}})
                               .createAccountStatus);
     }},
    {"DescribeCreateAccountStatus",
     "DescribeCreateAccountStatus",
     kAdmin,
     [](FakeAWS& aws) {
         aws.modify([](FakeAWSState& state) {
             FakeCreateAccountRequest request;
             // A fixed request id, returned as {request} so both the CLI argument and the expected
             // Id use the same value.
             request.id = QStringLiteral("car-0123456789abcdef0123456789abcdef");
             request.organizationId = kOrganization;
             request.accountName = QStringLiteral("acme-prod");
             request.email = QStringLiteral("prod@example.com");
             request.roleName = kAccessRole;
             request.requestedTimestamp = QDateTime::currentDateTimeUtc();
             state.createAccountRequests.push_back(request);
         });
         return Values{{"{request}", QStringLiteral("car-0123456789abcdef0123456789abcdef")}};
     },
     {"organizations", "describe-create-account-status", "--create-account-request-id",
      "{request}"},
     {{"CreateAccountStatus.Id", "{request}"},
      {"CreateAccountStatus.State", "SUCCEEDED"},
      {"CreateAccountStatus.AccountId", "~^[1-9][0-9]{11}$"},
      {"CreateAccountStatus.AccountName", "acme-prod"}},
     nullptr,
     [](const Ours& ours, const Values& values) {
         return statusJson(ours.organizations()
                               .describeCreateAccountStatus({values.at("{request}")})
                               .createAccountStatus);
     }},
    {"ListCreateAccountStatusInProgressOverTwoPages",
     "ListCreateAccountStatus",
     kAdmin,
     [](FakeAWS& aws) {
         aws.modify([](FakeAWSState& state) {
             // Lowered to one here as well, so the two matching statuses are compared across
             // pages.
             state.listAccountsPageSize = 1;
             for (const char* name : {"acme-prod", "acme-old", "acme-test"}) {
                 FakeCreateAccountRequest request;
                 // The id is built from the name minus its first five characters: acme-prod gives
                 // car-prod0123456789abcdef0123456789, the Id the row expects first.
                 request.id = QStringLiteral("car-") + QLatin1String(name).mid(5) +
                              QStringLiteral("0123456789abcdef0123456789");
                 request.organizationId = kOrganization;
                 request.accountName = QLatin1String(name);
                 request.email = QLatin1String(name) + QStringLiteral("@example.com");
                 request.roleName = kAccessRole;
                 request.requestedTimestamp = QDateTime::currentDateTimeUtc();
                 // acme-old is marked FAILED, so the IN_PROGRESS filter must leave it out, which
                 // puts acme-test second.
                 if (request.accountName == QLatin1String("acme-old")) {
                     request.state = QStringLiteral("FAILED");
                     request.failureReason = QStringLiteral("EMAIL_ALREADY_EXISTS");
                 }
                 state.createAccountRequests.push_back(request);
             }
         });
         return Values{};
     },
     {"organizations", "list-create-account-status", "--states", "IN_PROGRESS"},
     {{"CreateAccountStatuses[0].Id", "car-prod0123456789abcdef0123456789"},
      {"CreateAccountStatuses[0].AccountName", "acme-prod"},
      {"CreateAccountStatuses[0].State", "IN_PROGRESS"},
      {"CreateAccountStatuses[1].AccountName", "acme-test"},
      {"CreateAccountStatuses[2].Id", "<absent>"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         QJsonArray statuses;
         // The callback returns true for every status, and the collected list must hold exactly
         // the two IN_PROGRESS entries.
         awsapi::forEachCreateAccountStatus(
             ours.organizations(), {QStringLiteral("IN_PROGRESS")},
             [&](const awsapi::CreateAccountStatus& status) {
                 statuses.append(statusJson(status).value("CreateAccountStatus"));
                 return true;
             });
         return QJsonObject{{"CreateAccountStatuses", statuses}};
     }},

    // IAM (query), inside the member account
    {"ListOpenIDConnectProviders",
     "ListOpenIDConnectProviders",
     kMemberAdmin,
     withProvider,
     {"iam", "list-open-id-connect-providers"},
     {{"OpenIDConnectProviderList[0].Arn", kProviderArn},
      {"OpenIDConnectProviderList[1].Arn", "<absent>"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         QJsonArray list;
         // Only each provider's Arn is kept, since the row compares nothing else.
         for (const auto& entry :
              ours.iam().listOpenIDConnectProviders().openIDConnectProviderList) {
             QJsonObject json;
             put(json, "Arn", entry.arn);
             list.append(json);
         }
         return QJsonObject{{"OpenIDConnectProviderList", list}};
     }},
    {"CreateOpenIDConnectProvider",
     "CreateOpenIDConnectProvider",
     kMemberAdmin,
     {},
     {"iam", "create-open-id-connect-provider", "--url", kIssuerURL, "--client-id-list",
      "sts.amazonaws.com", "--thumbprint-list", kThumbprint1, kThumbprint2},
     {{"OpenIDConnectProviderArn", kProviderArn}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // The provider is sent with the same URL, audience and two thumbprints as the CLI row.
         QJsonObject json;
         put(json, "OpenIDConnectProviderArn",
             ours.iam()
                 .createOpenIDConnectProvider({kIssuerURL,
                                               {QStringLiteral("sts.amazonaws.com")},
                                               {kThumbprint1, kThumbprint2}})
                 .openIDConnectProviderArn);
         return json;
     }},
    {"GetRole",
     "GetRole",
     kMemberAdmin,
     withDeployRole,
     {"iam", "get-role", "--role-name", kDeployRole},
     {{"Role.RoleName", kDeployRole},
      {"Role.Arn", "arn:aws:iam::" + kMember + ":role/" + kDeployRole},
      {"Role.RoleId", "AROAFAKEDEPLOYROLE001"},
      {"Role.Path", "/"},
      {"Role.AssumeRolePolicyDocument.Statement[0].Principal.Federated", kProviderArn},
      {"Role.AssumeRolePolicyDocument.Statement[0].Condition.StringLike"
       "[\"token.actions.githubusercontent.com:sub\"]",
       "repo:acme/shop:environment:dev"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // The role comes from withDeployRole, so its trust policy is parsed back from stored
         // text.
         return roleJson(ours.iam().getRole({kDeployRole}).role);
     }},
    {"GetRoleOfAMissingRole",
     "GetRole",
     kMemberAdmin,
     {},
     {"iam", "get-role", "--role-name", kDeployRole},
     {},
     "NoSuchEntity",
     [](const Ours& ours, const Values&) {
         // Expected to throw NoSuchEntity, since this row prepares no role.
         return roleJson(ours.iam().getRole({kDeployRole}).role);
     }},
    {"CreateRole",
     "CreateRole",
     kMemberAdmin,
     withProvider,
     {"iam", "create-role", "--role-name", kDeployRole, "--assume-role-policy-document",
      deployTrustPolicy()},
     {{"Role.RoleName", kDeployRole},
      {"Role.Arn", "arn:aws:iam::" + kMember + ":role/" + kDeployRole},
      {"Role.RoleId", "~^AROA[A-Z0-9]{17}$"},
      {"Role.AssumeRolePolicyDocument.Statement[0].Action", "sts:AssumeRoleWithWebIdentity"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Built field by field, with the same name and trust policy as the CLI's options.
         awsapi::CreateRoleRequest request;
         request.roleName = kDeployRole;
         request.assumeRolePolicyDocument = deployTrustPolicy();
         return roleJson(ours.iam().createRole(request).role);
     }},
    {"UpdateAssumeRolePolicy",
     "UpdateAssumeRolePolicy",
     kMemberAdmin,
     withDeployRole,
     {"iam", "update-assume-role-policy", "--role-name", kDeployRole, "--policy-document",
      deployTrustPolicy()},
     {},
     nullptr,
     [](const Ours& ours, const Values&) {
         // The call returns nothing to compare, so only the parameters the two sides sent are
         // checked.
         ours.iam().updateAssumeRolePolicy({kDeployRole, deployTrustPolicy()});
         return QJsonObject{};
     }},
    {"AttachRolePolicy",
     "AttachRolePolicy",
     kMemberAdmin,
     withDeployRole,
     {"iam", "attach-role-policy", "--role-name", kDeployRole, "--policy-arn",
      "arn:aws:iam::aws:policy/AdministratorAccess"},
     {},
     nullptr,
     [](const Ours& ours, const Values&) {
         ours.iam().attachRolePolicy(
             {kDeployRole, QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess")});
         return QJsonObject{};
     }},
    {"ListAccountAliases",
     "ListAccountAliases",
     kMemberAdmin,
     [](FakeAWS& aws) {
         aws.modify([](FakeAWSState& state) {
             // The alias is set directly in the member account's state.
             state.account(kMember)->alias = QStringLiteral("acme-dev");
         });
         return Values{};
     },
     {"iam", "list-account-aliases"},
     {{"AccountAliases[0]", "acme-dev"}, {"AccountAliases[1]", "<absent>"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         QJsonArray aliases;
         // The list holds only the alias set in preparation, so AccountAliases[1] is absent.
         for (const auto& alias : ours.iam().listAccountAliases({}).accountAliases) {
             aliases.append(alias);
         }
         return QJsonObject{{"AccountAliases", aliases}};
     }},
    {"CreateAccountAlias",
     "CreateAccountAlias",
     kMemberAdmin,
     {},
     {"iam", "create-account-alias", "--account-alias", "acme-dev"},
     {},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Sends the same alias the CLI row passes.
         ours.iam().createAccountAlias({QStringLiteral("acme-dev")});
         return QJsonObject{};
     }},

    // IAM Identity Center OIDC and portal (REST-JSON, unsigned)
    {"RegisterClient",
     "RegisterClient",
     kAdmin,
     {},
     {"sso-oidc", "register-client", "--client-name", "Quill Fern", "--client-type", "public"},
     {{"clientId", "~^[A-Za-z0-9_-]{20,}$"},
      {"clientSecret", "~^eyJ[A-Za-z0-9_-]{300,}$"},
      {"clientIdIssuedAt", "~^1[0-9]{9}$"},
      {"clientSecretExpiresAt", "~^1[0-9]{9}$"}},
     nullptr,
     [](const Ours& ours, const Values&) {
         // Uses the client name and type from the CLI row.
         const auto result = ours.oidc().registerClient(
             {QStringLiteral("Quill Fern"), QStringLiteral("public"), {}});
         QJsonObject json;
         put(json, "clientId", result.clientId);
         put(json, "clientSecret", result.clientSecret);
         put(json, "clientIdIssuedAt", result.clientIdIssuedAt);
         put(json, "clientSecretExpiresAt", result.clientSecretExpiresAt);
         return json;
     }},
    {"StartDeviceAuthorization",
     "StartDeviceAuthorization",
     kAdmin,
     [](FakeAWS& aws) { return registeredClient(aws); },
     {"sso-oidc", "start-device-authorization", "--client-id={clientId}",
      "--client-secret={clientSecret}", "--start-url", kStartUrl},
     {{"deviceCode", "~^[A-Za-z0-9_-]{40,}$"},
      {"userCode", "~^[A-Z0-9]{4}-[A-Z0-9]{4}$"},
      {"verificationUri", "https://device.sso.us-east-1.amazonaws.com/"},
      {"verificationUriComplete", "~^https://device\\.sso\\.us-east-1\\.amazonaws\\.com/"
                                  "\\?user_code=[A-Z0-9]{4}-[A-Z0-9]{4}$"},
      {"expiresIn", "600"},
      {"interval", "1"}},
     nullptr,
     [](const Ours& ours, const Values& values) {
         // The client id and secret come from the preparation's registeredClient.
         const auto result = ours.oidc().startDeviceAuthorization(
             {values.at("{clientId}"), values.at("{clientSecret}"), kStartUrl});
         QJsonObject json;
         put(json, "deviceCode", result.deviceCode);
         put(json, "userCode", result.userCode);
         put(json, "verificationUri", result.verificationUri);
         put(json, "verificationUriComplete", result.verificationUriComplete);
         // expiresIn and interval are integers, so they are compared as text such as 600 and 1.
         put(json, "expiresIn", result.expiresIn);
         put(json, "interval", result.interval);
         return json;
     }},
    {"CreateToken",
     "CreateToken",
     kAdmin,
     [](FakeAWS& aws) { return startedAuthorization(aws, true); },
     {"sso-oidc", "create-token", "--client-id={clientId}", "--client-secret={clientSecret}",
      "--grant-type", kDeviceGrant, "--device-code={deviceCode}"},
     {{"accessToken", "~^aoa[A-Za-z0-9_-]{100,}$"},
      {"tokenType", "Bearer"},
      {"expiresIn", "28800"}},
     nullptr,
     [](const Ours& ours, const Values& values) {
         // The device code comes from an authorization approved during preparation.
         const auto result =
             ours.oidc().createToken({values.at("{clientId}"), values.at("{clientSecret}"),
                                      kDeviceGrant, values.at("{deviceCode}")});
         QJsonObject json;
         put(json, "accessToken", result.accessToken);
         put(json, "tokenType", result.tokenType);
         put(json, "expiresIn", result.expiresIn);
         return json;
     }},
    {"CreateTokenBeforeApproval",
     "CreateToken",
     kAdmin,
     [](FakeAWS& aws) { return startedAuthorization(aws, false); },
     {"sso-oidc", "create-token", "--client-id={clientId}", "--client-secret={clientSecret}",
      "--grant-type", kDeviceGrant, "--device-code={deviceCode}"},
     {},
     "AuthorizationPendingException",
     [](const Ours& ours, const Values& values) {
         // The authorization was never approved, so the fake is expected to answer
         // AuthorizationPendingException.
         ours.oidc().createToken({values.at("{clientId}"), values.at("{clientSecret}"),
                                  kDeviceGrant, values.at("{deviceCode}")});
         return QJsonObject{};
     }},
    {"CreateTokenWithARefreshToken",
     "CreateToken",
     kAdmin,
     [](FakeAWS& aws) { return issuedToken(aws, true); },
     {"sso-oidc", "create-token", "--client-id={clientId}", "--client-secret={clientSecret}",
      "--grant-type", "refresh_token", "--refresh-token={refreshToken}"},
     {{"accessToken", "~^aoa[A-Za-z0-9_-]{100,}$"},
      {"tokenType", "Bearer"},
      {"expiresIn", "28800"},
      {"refreshToken", "~^aor[A-Za-z0-9_-]{100,}$"}},
     nullptr,
     [](const Ours& ours, const Values& values) {
         // The device code is left out of this request; the refresh token is set afterwards.
         awsapi::CreateTokenRequest request{values.at("{clientId}"), values.at("{clientSecret}"),
                                            QStringLiteral("refresh_token")};
         request.refreshToken = values.at("{refreshToken}");
         const auto result = ours.oidc().createToken(request);
         QJsonObject json;
         put(json, "accessToken", result.accessToken);
         put(json, "tokenType", result.tokenType);
         put(json, "expiresIn", result.expiresIn);
         put(json, "refreshToken", result.refreshToken);
         return json;
     }},
    {"CreateTokenWithASpentRefreshToken",
     "CreateToken",
     kAdmin,
     spentRefreshToken,
     {"sso-oidc", "create-token", "--client-id={clientId}", "--client-secret={clientSecret}",
      "--grant-type", "refresh_token", "--refresh-token={refreshToken}"},
     {},
     "InvalidGrantException",
     [](const Ours& ours, const Values& values) {
         awsapi::CreateTokenRequest request{values.at("{clientId}"), values.at("{clientSecret}"),
                                            QStringLiteral("refresh_token")};
         request.refreshToken = values.at("{refreshToken}");
         // The refresh token was already spent in preparation, so InvalidGrantException is
         // expected.
         ours.oidc().createToken(request);
         return QJsonObject{};
     }},
    {"GetRoleCredentials",
     "GetRoleCredentials",
     kAdmin,
     [](FakeAWS& aws) { return issuedToken(aws); },
     {"sso", "get-role-credentials", "--role-name", kSSORole, "--account-id", kManagement,
      "--access-token={accessToken}"},
     {{"roleCredentials.accessKeyId", "~^ASIA[A-Z0-9]{16}$"},
      {"roleCredentials.secretAccessKey", "~^.{40}$"},
      {"roleCredentials.sessionToken", "~^IQoJ"},
      {"roleCredentials.expiration", "~^1[0-9]{12}$"}},
     nullptr,
     [](const Ours& ours, const Values& values) {
         const auto result =
             ours.portal().getRoleCredentials({kSSORole, kManagement, values.at("{accessToken}")});
         QJsonObject json;
         if (result.roleCredentials) {
             put(json, "accessKeyId", result.roleCredentials->accessKeyId);
             put(json, "secretAccessKey", result.roleCredentials->secretAccessKey);
             put(json, "sessionToken", result.roleCredentials->sessionToken);
             if (result.roleCredentials->expiration) {
                 // expiration is written as milliseconds since the epoch, the thirteen-digit form
                 // the row's pattern expects.
                 put(json, "expiration",
                     std::optional<qint64>(
                         result.roleCredentials->expiration->toMSecsSinceEpoch()));
             }
         }
         return QJsonObject{{"roleCredentials", json}};
     }},
    {"GetRoleCredentialsWithAForgedToken",
     "GetRoleCredentials",
     kAdmin,
     {},
     {"sso", "get-role-credentials", "--role-name", kSSORole, "--account-id", kManagement,
      "--access-token", "aoaForgedToken"},
     {},
     "UnauthorizedException",
     [](const Ours& ours, const Values&) {
         // The token is not one the fake issued, so UnauthorizedException is expected.
         ours.portal().getRoleCredentials(
             {kSSORole, kManagement, QStringLiteral("aoaForgedToken")});
         return QJsonObject{};
     }},
};

class AwsCliConformance : public ::testing::TestWithParam<Operation> {};

// Runs the CLI first against freshly prepared state, then restores that state and repeats the call
// through our client, so both sides start from the same point.
TEST_P(AwsCliConformance, CliAndClientReadTheSameAnswerFromTheSameRequest) {
    const Operation& row = GetParam();
    FakeAWSServer server(seed());
    server.start();
    FakeAWS& aws = server.aws();
    const Values values = row.prepare ? row.prepare(aws) : Values{};
    // A snapshot taken right after preparation, so our client's run does not see what the CLI's
    // call changed.
    const FakeAWSState prepared = aws.state();
    QStringList arguments;
    for (const auto& argument : row.cli) {
        arguments.append(fill(argument, values));
    }

    // Drops the preparation's requests, so only the requests made by the CLI are compared.
    aws.clearRequests();
    const auto cli = runAwsCli(server, arguments, row.keys);
    const auto cliRequests = aws.requests(QLatin1String(row.operation));
    // An empty list means the CLI never reached the fake with this operation; its standard error
    // explains why.
    ASSERT_FALSE(cliRequests.empty()) << cli.err.toStdString();
    QString cliMessage;
    if (row.errorCode != nullptr) {
        // The AWS CLI exits with 254 when the service answers with an error.
        EXPECT_EQ(cli.exitCode, 254);
        // Parses the CLI's error line, capturing the code, the operation and the message, which
        // may be empty.
        const QRegularExpression line(QStringLiteral("An error occurred \\(([^)]*)\\) when calling "
                                                     "the (\\w+) operation: ?(.*)"));
        const auto match = line.match(QString::fromUtf8(cli.err).trimmed());
        ASSERT_TRUE(match.hasMatch()) << cli.err.toStdString();
        EXPECT_EQ(match.captured(1), QLatin1String(row.errorCode));
        EXPECT_EQ(match.captured(2), QLatin1String(row.operation));
        cliMessage = match.captured(3);
    } else {
        ASSERT_EQ(cli.exitCode, 0) << cli.err.toStdString();
        expectValues(QJsonDocument::fromJson(cli.out).object(), row, values);
    }

    // The same inputs through this project's client, from the same state.
    aws.modify([&](FakeAWSState& state) { state = prepared; });
    aws.clearRequests();
    const Ours ours{clientOptions(server), row.keys};
    if (row.errorCode != nullptr) {
        try {
            row.ours(ours, values);
            // Reached only when the call returned normally instead of throwing.
            ADD_FAILURE() << "our client took the error answer for a success";
        } catch (const AWSServiceError& error) {
            EXPECT_EQ(error.code(), QLatin1String(row.errorCode));
            EXPECT_EQ(error.operation(), QLatin1String(row.operation));
            // The message is compared only when the CLI printed one.
            if (!cliMessage.isEmpty()) {
                EXPECT_EQ(error.serviceMessage(), cliMessage);
            }
        }
    } else {
        expectValues(row.ours(ours, values), row, values);
    }
    // Both sides must have sent the same parameters, compared as whole ordered lists.
    EXPECT_EQ(parametersOf(aws.requests(QLatin1String(row.operation))), parametersOf(cliRequests));
}

// Each instance is named by its row's name, for example
// AwsCli/AwsCliConformance.CliAndClientReadTheSameAnswerFromTheSameRequest/GetRole.
INSTANTIATE_TEST_SUITE_P(AwsCli, AwsCliConformance, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qf::fakes
