// The fake AWS on its own, without sockets: authentication refusals, routing, the services'
// state changes and AWS's error answers, failure injection, recording and the seed format.

#include "conformance/fake_aws_calls.h"
#include "qt_printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

inline void PrintTo(const QJsonObject& json, std::ostream* os) {
    *os << QJsonDocument(json).toJson().toStdString();
}

namespace qf::fakes {
namespace {

using namespace probe;
using ::testing::HasSubstr;
using ::testing::Test;
using ::testing::Values;
using ::testing::WithParamInterface;

const QString kManagement = QStringLiteral("111111111111");
const QString kMember = QStringLiteral("222222222222");
const QString kLoner = QStringLiteral("333333333333");
const QString kAccessRole = QStringLiteral("OrganizationAccountAccessRole");

QString trustPolicyFor(const QString& accountId) {
    return QStringLiteral(
               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
               R"("Principal":{"AWS":"arn:aws:iam::%1:root"},"Action":"sts:AssumeRole"}]})")
        .arg(accountId);
}

QString githubTrustPolicy(const QString& accountId) {
    return QStringLiteral(
               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
               R"({"Federated":"arn:aws:iam::%1:oidc-provider/token.actions.githubusercontent.com"},)"
               R"("Action":"sts:AssumeRoleWithWebIdentity","Condition":{"StringEquals":)"
               R"({"token.actions.githubusercontent.com:aud":"sts.amazonaws.com"}}}]})")
        .arg(accountId);
}

// A management account with its organization, a member with the access role, and an account
// outside any organization; an IAM user key for each and the management account's root key.
class FakeAWSTest : public Test {
public:
    FakeAWSTest() {
        aws.addAccount(QStringLiteral("Management"), QStringLiteral("root@example.com"),
                       kManagement);
        organizationId = aws.createOrganization(kManagement);
        aws.addAccount(QStringLiteral("acme-dev"), QStringLiteral("dev@example.com"), kMember);
        aws.joinOrganization(kMember, organizationId);
        aws.modify([](FakeAWSState& state) {
            FakeRole role;
            role.name = kAccessRole;
            role.roleId = QStringLiteral("AROAACCESSROLE");
            role.createDate = QDateTime::currentDateTimeUtc();
            role.assumeRolePolicyDocument = trustPolicyFor(kManagement);
            role.attachedPolicyArns = {
                QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess")};
            state.account(kMember)->roles.push_back(role);
        });
        aws.addAccount(QStringLiteral("Loner"), QStringLiteral("loner@example.com"), kLoner);
        admin = aws.addUserKey(kManagement, QStringLiteral("admin"));
        root = aws.addRootKey(kManagement);
        memberUser = aws.addUserKey(kMember, QStringLiteral("dev"));
        loner = aws.addUserKey(kLoner, QStringLiteral("solo"));
    }

    FakeHTTPResponse sts(const QString& action, std::map<QString, QString> params,
                         const FakeKeys& keys) {
        return call(aws, stsRequest(action, std::move(params)), keys);
    }
    FakeHTTPResponse iam(const QString& action, std::map<QString, QString> params,
                         const FakeKeys& keys) {
        return call(aws, iamRequest(action, std::move(params)), keys);
    }
    FakeHTTPResponse organizations(const QString& operation, const QJsonObject& body,
                                   const FakeKeys& keys) {
        return call(aws, organizationsRequest(operation, body), keys);
    }

    FakeKeys assumeAccessRole(const FakeKeys& keys, const QString& accountId = kMember) {
        const auto answer = sts(QStringLiteral("AssumeRole"),
                                {{"RoleArn", "arn:aws:iam::" + accountId + ":role/" + kAccessRole},
                                 {"RoleSessionName", "quillfern-provision"}},
                                keys);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return {xmlText(answer, QStringLiteral("AccessKeyId")),
                xmlText(answer, QStringLiteral("SecretAccessKey")),
                xmlText(answer, QStringLiteral("SessionToken"))};
    }

    FakeAWS aws;
    QString organizationId;
    FakeKeys admin, root, memberUser, loner;
};

// --- authentication: every refusal, in the query (STS) and JSON (Organizations) families

struct AuthCase {
    const char* name;
    // Turns a well-made call into the case; gets the request unsigned and signs it itself.
    std::function<FakeHTTPRequest(const FakeHTTPRequest&, const FakeKeys&, Signing)> make;
    const char* queryCode;
    int queryStatus;
    const char* jsonCode;
    const char* messagePart;
};

void PrintTo(const AuthCase& c, std::ostream* os) {
    *os << c.name;
}

class AuthRefusal : public FakeAWSTest, public WithParamInterface<AuthCase> {};

TEST_P(AuthRefusal, RefusedWithTheServicesOwnCode) {
    const auto& c = GetParam();
    aws.modify([](FakeAWSState& state) {
        FakeAccessKey session;
        session.accessKeyId = QStringLiteral("ASIASESSION");
        session.secretAccessKey = QStringLiteral("session-secret");
        session.sessionToken = QStringLiteral("token+with/chars=");
        session.expiration = QDateTime::currentDateTimeUtc().addSecs(-60);
        session.accountId = kManagement;
        session.arn = "arn:aws:sts::" + kManagement + ":assumed-role/Admin/s";
        state.accessKeys.push_back(session);
    });
    for (const auto& request : {stsRequest(QStringLiteral("GetCallerIdentity")),
                                organizationsRequest(QStringLiteral("DescribeOrganization"))}) {
        const bool query = request.header("x-amz-target") == std::nullopt;
        SCOPED_TRACE(query ? "sts" : "organizations");
        ASSERT_EQ(aws.handle(sign(request, admin, signingFor(request))).status, 200);
        const auto answer = aws.handle(c.make(request, admin, signingFor(request)));
        EXPECT_EQ(errorCode(answer), QString::fromLatin1(query ? c.queryCode : c.jsonCode));
        EXPECT_EQ(answer.status, query ? c.queryStatus : 400);
        EXPECT_THAT(errorMessage(answer).toStdString(), HasSubstr(c.messagePart));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FakeAWS, AuthRefusal,
    Values(AuthCase{"Unsigned", [](const auto& r, const auto&, auto) { return r; },
                    "MissingAuthenticationToken", 403, "MissingAuthenticationTokenException",
                    "issing Authentication Token"},
           AuthCase{"UnknownKey",
                    [](const auto& r, const auto&, auto s) {
                        return sign(r, {QStringLiteral("AKIAUNKNOWN"), QStringLiteral("x"), {}}, s);
                    },
                    "InvalidClientTokenId", 403, "UnrecognizedClientException",
                    "The security token included in the request is invalid."},
           AuthCase{"WrongSecret",
                    [](const auto& r, const auto& k, auto s) {
                        return sign(r, {k.accessKeyId, k.secretAccessKey + "x", {}}, s);
                    },
                    "SignatureDoesNotMatch", 403, "InvalidSignatureException",
                    "The request signature we calculated does not match"},
           AuthCase{"BodyChangedAfterSigning",
                    [](const auto& r, const auto& k, auto s) {
                        auto signedRequest = sign(r, k, s);
                        signedRequest.body.append(r.body.startsWith('{') ? " " : "&Extra=1");
                        return signedRequest;
                    },
                    "SignatureDoesNotMatch", 403, "InvalidSignatureException",
                    "The request signature we calculated does not match"},
           AuthCase{"ScopedToAnotherService",
                    [](const auto& r, const auto& k, auto s) {
                        s.service = QStringLiteral("ec2");
                        return sign(r, k, s);
                    },
                    "SignatureDoesNotMatch", 403, "InvalidSignatureException",
                    "Credential should be scoped to correct service"},
           AuthCase{"ScopedToAnotherRegion",
                    [](const auto& r, const auto& k, auto s) {
                        s.region = QStringLiteral("eu-west-1");
                        return sign(r, k, s);
                    },
                    "SignatureDoesNotMatch", 403, "InvalidSignatureException",
                    "Credential should be scoped to a valid region"},
           AuthCase{"SignedTooLongAgo",
                    [](const auto& r, const auto& k, auto s) {
                        s.when = s.when.addSecs(-16 * 60);
                        return sign(r, k, s);
                    },
                    "SignatureDoesNotMatch", 403, "InvalidSignatureException", "Signature expired"},
           AuthCase{"SessionKeyWithoutItsToken",
                    [](const auto& r, const auto&, auto s) {
                        return sign(
                            r,
                            {QStringLiteral("ASIASESSION"), QStringLiteral("session-secret"), {}},
                            s);
                    },
                    "InvalidClientTokenId", 403, "UnrecognizedClientException",
                    "The security token included in the request is invalid."},
           AuthCase{"ExpiredSession",
                    [](const auto& r, const auto&, auto s) {
                        return sign(r,
                                    {QStringLiteral("ASIASESSION"),
                                     QStringLiteral("session-secret"),
                                     QStringLiteral("token+with/chars=")},
                                    s);
                    },
                    "ExpiredToken", 400, "ExpiredTokenException",
                    "The security token included in the request is expired"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- routing by host, and by content for an endpoint override

TEST_F(FakeAWSTest, RoutesByHostAndForAnAddressByWhatTheRequestCarries) {
    struct Case {
        QByteArray host;
        FakeHTTPRequest request;
        Signing signing;
        int status;
        const char* service;
    };
    const auto withHost = [](FakeHTTPRequest request, const QByteArray& host) {
        request.headers[0].second = host;
        return request;
    };
    const Case cases[] = {
        {"sts.eu-west-1.amazonaws.com",
         stsRequest(QStringLiteral("GetCallerIdentity")),
         {QStringLiteral("eu-west-1"), QStringLiteral("sts")},
         200,
         "sts"},
        {"sts.amazonaws.com",
         stsRequest(QStringLiteral("GetCallerIdentity")),
         {QStringLiteral("us-east-1"), QStringLiteral("sts")},
         200,
         "sts"},
        {"127.0.0.1:8443",
         stsRequest(QStringLiteral("GetCallerIdentity")),
         {QStringLiteral("ap-south-1"), QStringLiteral("sts")},
         200,
         "sts"},
        {"127.0.0.1:8443",
         iamRequest(QStringLiteral("ListAccountAliases")),
         {QStringLiteral("us-east-1"), QStringLiteral("iam")},
         200,
         "iam"},
        {"localhost",
         organizationsRequest(QStringLiteral("DescribeOrganization")),
         {QStringLiteral("us-east-1"), QStringLiteral("organizations")},
         200,
         "organizations"},
        {"iam.amazonaws.com",
         stsRequest(QStringLiteral("GetCallerIdentity")),
         {QStringLiteral("us-east-1"), QStringLiteral("iam")},
         400,
         "iam"}, // InvalidAction
        {"s3.amazonaws.com",
         stsRequest(QStringLiteral("GetCallerIdentity")),
         {QStringLiteral("us-east-1"), QStringLiteral("sts")},
         404,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        aws.clearRequests();
        const auto answer = aws.handle(sign(withHost(c.request, c.host), admin, c.signing));
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        EXPECT_EQ(aws.requests().at(0).service, QString::fromLatin1(c.service));
    }
}

// --- Organizations

TEST_F(FakeAWSTest, AnAccountOutsideAnyOrganizationCanCreateOneOnce) {
    auto answer = organizations(QStringLiteral("DescribeOrganization"), {}, loner);
    EXPECT_EQ(errorCode(answer), QStringLiteral("AWSOrganizationsNotInUseException"));
    EXPECT_EQ(errorMessage(answer),
              QStringLiteral("Your account is not a member of an organization."));

    answer = organizations(QStringLiteral("CreateOrganization"), {{"FeatureSet", "ALL"}}, loner);
    ASSERT_EQ(answer.status, 200);
    const auto created = jsonOf(answer).value("Organization").toObject();
    EXPECT_EQ(created.value("MasterAccountId").toString(), kLoner);
    EXPECT_EQ(created.value("MasterAccountEmail").toString(), QStringLiteral("loner@example.com"));
    EXPECT_EQ(created.value("FeatureSet").toString(), QStringLiteral("ALL"));

    answer = organizations(QStringLiteral("CreateOrganization"), {{"FeatureSet", "ALL"}}, loner);
    EXPECT_EQ(errorCode(answer), QStringLiteral("AlreadyInOrganizationException"));
    answer = organizations(QStringLiteral("DescribeOrganization"), {}, loner);
    EXPECT_EQ(jsonOf(answer).value("Organization").toObject(), created);
}

TEST_F(FakeAWSTest, AMemberSeesItsOrganizationButMayNotManageAccounts) {
    auto answer = organizations(QStringLiteral("DescribeOrganization"), {}, memberUser);
    EXPECT_EQ(jsonOf(answer).value("Organization").toObject().value("MasterAccountId").toString(),
              kManagement);
    for (const auto& [operation, body] :
         {std::pair{QStringLiteral("ListAccounts"), QJsonObject{}},
          std::pair{QStringLiteral("CreateAccount"),
                    QJsonObject{{"AccountName", "x"}, {"Email", "x@example.com"}}}}) {
        answer = organizations(operation, body, memberUser);
        EXPECT_EQ(errorCode(answer), QStringLiteral("AccessDeniedException"));
        EXPECT_EQ(errorMessage(answer),
                  QStringLiteral("You don't have permissions to access this resource."));
    }
}

TEST_F(FakeAWSTest, ACreatedAccountSucceedsAfterItsPlannedPollsAndItsRoleAdmitsOnlyTheManagement) {
    aws.setCreateAccountPlan({2, false, std::nullopt});
    auto answer = organizations(
        QStringLiteral("CreateAccount"),
        {{"AccountName", "acme-prod"}, {"Email", "prod@example.com"}, {"RoleName", kAccessRole}},
        admin);
    ASSERT_EQ(answer.status, 200);
    auto status = jsonOf(answer).value("CreateAccountStatus").toObject();
    EXPECT_EQ(status.value("State").toString(), QStringLiteral("IN_PROGRESS"));
    EXPECT_TRUE(status.value("RequestedTimestamp").isDouble());
    const QJsonObject describe{{"CreateAccountRequestId", status.value("Id")}};
    for (const char* expected : {"IN_PROGRESS", "IN_PROGRESS", "SUCCEEDED", "SUCCEEDED"}) {
        status =
            jsonOf(organizations(QStringLiteral("DescribeCreateAccountStatus"), describe, admin))
                .value("CreateAccountStatus")
                .toObject();
        EXPECT_EQ(status.value("State").toString(), QLatin1String(expected));
    }
    const auto accountId = status.value("AccountId").toString();
    ASSERT_EQ(accountId.size(), 12);
    EXPECT_TRUE(status.value("CompletedTimestamp").isDouble());

    const auto accounts = jsonOf(organizations(QStringLiteral("ListAccounts"), {}, admin))
                              .value("Accounts")
                              .toArray();
    EXPECT_EQ(accounts.last().toObject().value("Name").toString(), QStringLiteral("acme-prod"));
    EXPECT_EQ(accounts.last().toObject().value("Id").toString(), accountId);

    const auto session = assumeAccessRole(admin, accountId);
    EXPECT_EQ(xmlText(sts(QStringLiteral("GetCallerIdentity"), {}, session), QStringLiteral("Arn")),
              "arn:aws:sts::" + accountId + ":assumed-role/" + kAccessRole +
                  "/quillfern-provision");

    const std::map<QString, QString> assume{
        {"RoleArn", "arn:aws:iam::" + accountId + ":role/" + kAccessRole},
        {"RoleSessionName", "quillfern-provision"}};
    answer = sts(QStringLiteral("AssumeRole"), assume, root);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(errorCode(answer), QStringLiteral("AccessDenied"));
    EXPECT_EQ(errorMessage(answer), QStringLiteral("Roles may not be assumed by root accounts."));
    answer = sts(QStringLiteral("AssumeRole"), assume, memberUser);
    EXPECT_EQ(errorMessage(answer),
              "User: arn:aws:iam::" + kMember +
                  ":user/dev is not authorized to perform: sts:AssumeRole on resource: "
                  "arn:aws:iam::" +
                  accountId + ":role/" + kAccessRole);
}

TEST_F(FakeAWSTest, ACreateAccountRequestFailsAsPlannedOrForATakenEmail) {
    struct Case {
        const char* name;
        CreateAccountPlan plan;
        const char* email;
        std::optional<QString> reason;
    };
    const Case cases[] = {
        {"taken e-mail", {}, "DEV@example.com", QStringLiteral("EMAIL_ALREADY_EXISTS")},
        {"planned reason",
         {0, true, QStringLiteral("ACCOUNT_LIMIT_EXCEEDED")},
         "new@example.com",
         QStringLiteral("ACCOUNT_LIMIT_EXCEEDED")},
        {"no reason", {0, true, std::nullopt}, "new@example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        aws.setCreateAccountPlan(c.plan);
        const auto created = jsonOf(organizations(
            QStringLiteral("CreateAccount"), {{"AccountName", "x"}, {"Email", c.email}}, admin));
        const auto status =
            jsonOf(organizations(QStringLiteral("DescribeCreateAccountStatus"),
                                 {{"CreateAccountRequestId",
                                   created.value("CreateAccountStatus").toObject().value("Id")}},
                                 admin))
                .value("CreateAccountStatus")
                .toObject();
        EXPECT_EQ(status.value("State").toString(), QStringLiteral("FAILED"));
        EXPECT_EQ(status.contains("FailureReason"), c.reason.has_value());
        EXPECT_EQ(status.value("FailureReason").toString(), c.reason.value_or(QString()));
        EXPECT_FALSE(status.contains("AccountId"));
    }
    EXPECT_EQ(aws.state().accounts.size(), 3u);
    const auto unknown = organizations(QStringLiteral("DescribeCreateAccountStatus"),
                                       {{"CreateAccountRequestId", "car-0123456789abcdef"}}, admin);
    EXPECT_EQ(errorCode(unknown), QStringLiteral("CreateAccountStatusNotFoundException"));
}

TEST_F(FakeAWSTest, ListAccountsPagesWithTokensAndRefusesAForgedOne) {
    aws.modify([&](FakeAWSState& state) {
        state.listAccountsPageSize = 2;
        for (int i = 0; i < 3; ++i) {
            FakeAccount account;
            account.id = QStringLiteral("44444444444") + QString::number(i);
            account.name = QStringLiteral("extra-%1").arg(i);
            account.status = i == 1 ? AccountStatus::suspended : AccountStatus::active;
            account.organizationId = organizationId;
            state.accounts.push_back(account);
        }
    });
    QStringList names;
    QStringList statuses;
    QJsonObject body;
    int pages = 0;
    do {
        const auto page = jsonOf(organizations(QStringLiteral("ListAccounts"), body, admin));
        for (const auto& account : page.value("Accounts").toArray()) {
            names.append(account.toObject().value("Name").toString());
            statuses.append(account.toObject().value("Status").toString());
        }
        body = page.contains("NextToken") ? QJsonObject{{"NextToken", page.value("NextToken")}}
                                          : QJsonObject{};
        ++pages;
    } while (!body.isEmpty());
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(names, (QStringList{"Management", "acme-dev", "extra-0", "extra-1", "extra-2"}));
    EXPECT_EQ(statuses[3], QStringLiteral("SUSPENDED"));
    EXPECT_EQ(jsonOf(organizations(QStringLiteral("ListAccounts"), {{"MaxResults", 4}}, admin))
                  .value("Accounts")
                  .toArray()
                  .size(),
              4);
    const auto forged =
        organizations(QStringLiteral("ListAccounts"), {{"NextToken", "bm9wZQ=="}}, admin);
    EXPECT_EQ(errorCode(forged), QStringLiteral("InvalidInputException"));
    EXPECT_EQ(jsonOf(forged).value("Reason").toString(),
              QStringLiteral("INVALID_PAGINATION_TOKEN"));
}

// --- IAM inside a member account, entered through its access role

TEST_F(FakeAWSTest, DeployRoleNeedsItsIdentityProviderAndKeepsItsTrustPolicy) {
    const auto session = assumeAccessRole(admin);
    const QString roleName = QStringLiteral("acme-deploy-dev");
    auto answer = iam(QStringLiteral("GetRole"), {{"RoleName", roleName}}, session);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(errorCode(answer), QStringLiteral("NoSuchEntity"));
    EXPECT_EQ(errorMessage(answer), "The role with name " + roleName + " cannot be found.");

    const std::map<QString, QString> createRole{
        {"RoleName", roleName}, {"AssumeRolePolicyDocument", githubTrustPolicy(kMember)}};
    answer = iam(QStringLiteral("CreateRole"), createRole, session);
    EXPECT_EQ(errorCode(answer), QStringLiteral("MalformedPolicyDocument"));
    EXPECT_THAT(errorMessage(answer).toStdString(), HasSubstr("Invalid principal in policy"));

    const std::map<QString, QString> createProvider{
        {"Url", "https://token.actions.githubusercontent.com"},
        {"ClientIDList.member.1", "sts.amazonaws.com"},
        {"ThumbprintList.member.1", "6938fd4d98bab03faadb97b34396831e3780aea1"},
        {"ThumbprintList.member.2", "1c58a3a8518e8759bf075b76b750d4f2df264fcd"}};
    answer = iam(QStringLiteral("CreateOpenIDConnectProvider"), createProvider, session);
    const QString providerArn =
        "arn:aws:iam::" + kMember + ":oidc-provider/token.actions.githubusercontent.com";
    EXPECT_EQ(xmlText(answer, QStringLiteral("OpenIDConnectProviderArn")), providerArn);
    EXPECT_EQ(xmlText(iam(QStringLiteral("ListOpenIDConnectProviders"), {}, session),
                      QStringLiteral("Arn")),
              providerArn);
    answer = iam(QStringLiteral("CreateOpenIDConnectProvider"), createProvider, session);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(errorMessage(answer),
              QStringLiteral("Provider with url https://token.actions.githubusercontent.com "
                             "already exists."));

    ASSERT_EQ(iam(QStringLiteral("CreateRole"), createRole, session).status, 200);
    answer = iam(QStringLiteral("GetRole"), {{"RoleName", roleName}}, session);
    const auto encoded = xmlText(answer, QStringLiteral("AssumeRolePolicyDocument"));
    EXPECT_FALSE(encoded.contains(QLatin1Char('{')));
    EXPECT_EQ(QUrl::fromPercentEncoding(encoded.toLatin1()), githubTrustPolicy(kMember));
    EXPECT_EQ(xmlText(answer, QStringLiteral("Arn")),
              "arn:aws:iam::" + kMember + ":role/" + roleName);

    answer = iam(
        QStringLiteral("CreateRole"),
        {{"RoleName", roleName.toUpper()}, {"AssumeRolePolicyDocument", trustPolicyFor(kMember)}},
        session);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(errorMessage(answer), "Role with name " + roleName.toUpper() + " already exists.");

    const QString replaced = trustPolicyFor(kManagement);
    EXPECT_EQ(iam(QStringLiteral("UpdateAssumeRolePolicy"),
                  {{"RoleName", roleName}, {"PolicyDocument", replaced}}, session)
                  .status,
              200);
    EXPECT_EQ(errorCode(iam(QStringLiteral("UpdateAssumeRolePolicy"),
                            {{"RoleName", "missing"}, {"PolicyDocument", replaced}}, session)),
              QStringLiteral("NoSuchEntity"));
    EXPECT_EQ(errorCode(iam(QStringLiteral("UpdateAssumeRolePolicy"),
                            {{"RoleName", roleName}, {"PolicyDocument", "{not json"}}, session)),
              QStringLiteral("MalformedPolicyDocument"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(iam(QStringLiteral("AttachRolePolicy"),
                      {{"RoleName", roleName},
                       {"PolicyArn", "arn:aws:iam::aws:policy/AdministratorAccess"}},
                      session)
                      .status,
                  200);
    }
    answer = iam(QStringLiteral("AttachRolePolicy"),
                 {{"RoleName", roleName}, {"PolicyArn", "arn:aws:iam::aws:policy/NoSuchPolicy"}},
                 session);
    EXPECT_EQ(errorMessage(answer),
              QStringLiteral("Policy arn:aws:iam::aws:policy/NoSuchPolicy does not exist or is not "
                             "attachable."));

    const auto role = *aws.state().account(kMember)->role(roleName);
    EXPECT_EQ(role.assumeRolePolicyDocument, replaced);
    EXPECT_EQ(role.attachedPolicyArns,
              QStringList{QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess")});
}

TEST_F(FakeAWSTest, AnAliasIsUniqueAcrossAccountsAndANewOneReplacesTheOld) {
    const auto session = assumeAccessRole(admin);
    EXPECT_EQ(
        iam(QStringLiteral("CreateAccountAlias"), {{"AccountAlias", "acme-dev"}}, session).status,
        200);
    EXPECT_EQ(
        xmlText(iam(QStringLiteral("ListAccountAliases"), {}, session), QStringLiteral("member")),
        QStringLiteral("acme-dev"));
    for (const FakeKeys* keys : {&session, static_cast<const FakeKeys*>(&loner)}) {
        const auto taken =
            iam(QStringLiteral("CreateAccountAlias"), {{"AccountAlias", "acme-dev"}}, *keys);
        EXPECT_EQ(taken.status, 409);
        EXPECT_EQ(errorMessage(taken),
                  QStringLiteral("The account alias acme-dev already exists."));
    }
    EXPECT_EQ(errorCode(iam(QStringLiteral("CreateAccountAlias"), {{"AccountAlias", "Acme--dev"}},
                            loner)),
              QStringLiteral("ValidationError"));
    iam(QStringLiteral("CreateAccountAlias"), {{"AccountAlias", "acme-dev-2"}}, session);
    EXPECT_EQ(aws.state().account(kMember)->alias, QStringLiteral("acme-dev-2"));
}

TEST_F(FakeAWSTest, ARoleChainKeepsToTheOneHourLimit) {
    const auto session = assumeAccessRole(admin);
    const std::map<QString, QString> again{
        {"RoleArn", "arn:aws:iam::" + kMember + ":role/" + kAccessRole},
        {"RoleSessionName", "again"},
        {"DurationSeconds", "7200"}};
    aws.modify([](FakeAWSState& state) {
        // Let the role trust itself and allow longer sessions, so only the chain limit is left.
        auto* role = state.account(kMember)->role(kAccessRole);
        role->maxSessionDuration = 43200;
        role->assumeRolePolicyDocument = trustPolicyFor(kMember);
    });
    const auto answer = sts(QStringLiteral("AssumeRole"), again, session);
    EXPECT_EQ(errorCode(answer), QStringLiteral("ValidationError"));
    EXPECT_THAT(errorMessage(answer).toStdString(), HasSubstr("role chaining"));
    auto oneHour = again;
    oneHour["DurationSeconds"] = QStringLiteral("3600");
    EXPECT_EQ(sts(QStringLiteral("AssumeRole"), oneHour, session).status, 200);
}

// --- IAM Identity Center

class FakeSSOTest : public FakeAWSTest {
public:
    FakeSSOTest() {
        FakeSSOInstance instance;
        instance.startUrl = QStringLiteral("https://d-1234567890.awsapps.com/start");
        instance.region = QStringLiteral("eu-west-1");
        instance.assignments = {{kManagement, QStringLiteral("AdministratorAccess")}};
        aws.addSSOInstance(instance);
        const auto client = jsonOf(aws.handle(
            oidcRequest(QStringLiteral("/client/register"),
                        {{"clientName", "Quill Fern"}, {"clientType", "public"}}, region)));
        clientId = client.value("clientId").toString();
        clientSecret = client.value("clientSecret").toString();
    }

    FakeHTTPResponse
    start(const QString& startUrl = QStringLiteral("https://d-1234567890.awsapps.com/start")) {
        return aws.handle(oidcRequest(
            QStringLiteral("/device_authorization"),
            {{"clientId", clientId}, {"clientSecret", clientSecret}, {"startUrl", startUrl}},
            region));
    }
    FakeHTTPResponse token(const QString& deviceCode) {
        return aws.handle(
            oidcRequest(QStringLiteral("/token"),
                        {{"clientId", clientId},
                         {"clientSecret", clientSecret},
                         {"grantType", "urn:ietf:params:oauth:grant-type:device_code"},
                         {"deviceCode", deviceCode}},
                        region));
    }

    QString region = QStringLiteral("eu-west-1");
    QString clientId, clientSecret;
};

TEST_F(FakeSSOTest, TheDeviceFlowEndsInRoleCredentialsThatSignRequests) {
    const auto device = jsonOf(start());
    const auto userCode = device.value("userCode").toString();
    EXPECT_EQ(device.value("verificationUriComplete").toString(),
              "https://device.sso.eu-west-1.amazonaws.com/?user_code=" + userCode);
    EXPECT_EQ(device.value("interval").toInt(), 1);
    EXPECT_EQ(device.value("expiresIn").toInt(), 600);
    const auto deviceCode = device.value("deviceCode").toString();

    auto answer = token(deviceCode);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(
        answer.header("x-amzn-ErrorType"),
        "AuthorizationPendingException:http://internal.amazon.com/coral/com.amazonaws.sso.oidc/");
    EXPECT_EQ(jsonOf(answer).value("error").toString(), QStringLiteral("authorization_pending"));
    EXPECT_FALSE(jsonOf(answer).contains("__type"));

    aws.slowDownDeviceAuthorization(userCode);
    EXPECT_EQ(errorCode(token(deviceCode)), QStringLiteral("SlowDownException"));
    aws.approveDeviceAuthorization(userCode, QStringLiteral("ana"));
    answer = token(deviceCode);
    ASSERT_EQ(answer.status, 200);
    const auto accessToken = jsonOf(answer).value("accessToken").toString();
    EXPECT_EQ(jsonOf(answer).value("tokenType").toString(), QStringLiteral("Bearer"));
    EXPECT_EQ(errorCode(token(deviceCode)), QStringLiteral("InvalidGrantException")); // used once

    answer = aws.handle(
        portalRequest(accessToken, kManagement, QStringLiteral("AdministratorAccess"), region));
    ASSERT_EQ(answer.status, 200);
    const auto credentials = jsonOf(answer).value("roleCredentials").toObject();
    EXPECT_GT(credentials.value("expiration").toDouble(),
              1000.0 * QDateTime::currentSecsSinceEpoch());
    const FakeKeys keys{credentials.value("accessKeyId").toString(),
                        credentials.value("secretAccessKey").toString(),
                        credentials.value("sessionToken").toString()};
    const auto arn =
        xmlText(sts(QStringLiteral("GetCallerIdentity"), {}, keys), QStringLiteral("Arn"));
    EXPECT_TRUE(arn.startsWith("arn:aws:sts::" + kManagement +
                               ":assumed-role/AWSReservedSSO_AdministratorAccess_"));
    EXPECT_TRUE(arn.endsWith(QLatin1String("/ana")));

    answer = aws.handle(
        portalRequest(accessToken, kMember, QStringLiteral("AdministratorAccess"), region));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(errorCode(answer), QStringLiteral("ForbiddenException"));
    answer = aws.handle(portalRequest(QStringLiteral("forged"), kManagement,
                                      QStringLiteral("AdministratorAccess"), region));
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(jsonOf(answer).value("__type").toString(),
              QStringLiteral("com.amazonaws.switchboard.portal#UnauthorizedException"));
    EXPECT_EQ(jsonOf(answer).value("message").toString(),
              QStringLiteral("Session token not found or invalid"));
}

TEST_F(FakeSSOTest, AnAuthorizationEndsAsTheUserOrTheClockDecides) {
    struct Case {
        const char* name;
        std::function<void(FakeAWS&, const QString& userCode)> act;
        const char* code;
        int status;
        const char* oauthError;
    };
    const Case cases[] = {
        {"denied", [](FakeAWS& a, const QString& c) { a.denyDeviceAuthorization(c); },
         "AccessDeniedException", 400, "access_denied"},
        {"expired", [](FakeAWS& a, const QString& c) { a.expireDeviceAuthorization(c); },
         "ExpiredTokenException", 400, "expired_token"},
        {"lifetime over",
         [](FakeAWS& a, const QString&) {
             a.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(601); });
         },
         "ExpiredTokenException", 400, "expired_token"},
        {"client secret wrong",
         [this](FakeAWS&, const QString&) { clientSecret += QLatin1Char('x'); },
         "InvalidClientException", 401, "invalid_client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        aws.setClock([] { return QDateTime::currentDateTimeUtc(); });
        const auto device = jsonOf(start());
        c.act(aws, device.value("userCode").toString());
        const auto answer = token(device.value("deviceCode").toString());
        EXPECT_EQ(errorCode(answer), QLatin1String(c.code));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(jsonOf(answer).value("error").toString(), QLatin1String(c.oauthError));
    }
}

TEST_F(FakeSSOTest, StartRefusesAnUnknownPortalAndAutoApprovalNeedsItsPolls) {
    EXPECT_EQ(errorCode(start(QStringLiteral("https://d-0000000000.awsapps.com/start"))),
              QStringLiteral("InvalidRequestException"));
    region = QStringLiteral("us-east-1"); // the instance lives in eu-west-1
    EXPECT_EQ(errorCode(start()), QStringLiteral("InvalidClientException"));
    region = QStringLiteral("eu-west-1");

    aws.modify([](FakeAWSState& state) { state.ssoInstances[0].autoApproveAfterPolls = 2; });
    const auto deviceCode = jsonOf(start()).value("deviceCode").toString();
    EXPECT_EQ(errorCode(token(deviceCode)), QStringLiteral("AuthorizationPendingException"));
    EXPECT_EQ(errorCode(token(deviceCode)), QStringLiteral("AuthorizationPendingException"));
    EXPECT_EQ(token(deviceCode).status, 200);
}

// --- failure injection

TEST_F(FakeAWSTest, InjectedFaultsTakeTheServicesShapeForTheirCountThenPass) {
    struct Case {
        const char* name;
        const char* operation;
        std::function<FakeHTTPResponse(FakeAWSTest&)> send;
        FakeFault fault;
        int times;
        int status;
        const char* code;
    };
    const auto getCaller = [](FakeAWSTest& t) {
        return t.sts(QStringLiteral("GetCallerIdentity"), {}, t.admin);
    };
    const auto describe = [](FakeAWSTest& t) {
        return t.organizations(QStringLiteral("DescribeOrganization"), {}, t.admin);
    };
    const auto aliases = [](FakeAWSTest& t) {
        return t.iam(QStringLiteral("ListAccountAliases"), {}, t.admin);
    };
    const Case cases[] = {
        {"error with AWS's status", "ListAccountAliases", aliases,
         FakeFault::error(QStringLiteral("ServiceFailure")), 1, 500, "ServiceFailure"},
        {"error with a status given", "GetCallerIdentity", getCaller,
         FakeFault::error(QStringLiteral("AccessDenied"), QStringLiteral("no"), 400), 1, 400,
         "AccessDenied"},
        {"query throttling", "GetCallerIdentity", getCaller, FakeFault::throttling(), 2, 400,
         "Throttling"},
        {"JSON throttling", "DescribeOrganization", describe, FakeFault::throttling(), 3, 400,
         "TooManyRequestsException"},
        {"unavailable", "DescribeOrganization", describe, FakeFault::serverError(503), 1, 503,
         "ServiceUnavailableException"},
        {"gateway page", "GetCallerIdentity", getCaller, FakeFault::serverError(502), 1, 502, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        aws.inject(QLatin1String(c.operation), c.fault, c.times);
        for (int i = 0; i < c.times; ++i) {
            const auto answer = c.send(*this);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(errorCode(answer), QLatin1String(c.code));
        }
        EXPECT_EQ(c.send(*this).status, 200);
    }
}

TEST_F(FakeAWSTest, DropsDelaysRewritesAndStandingFaults) {
    aws.inject(QStringLiteral("GetCallerIdentity"), FakeFault::dropConnection());
    EXPECT_TRUE(sts(QStringLiteral("GetCallerIdentity"), {}, admin).dropConnection);

    aws.inject(QStringLiteral("GetCallerIdentity"),
               FakeFault::delay(std::chrono::milliseconds(250)));
    const auto delayed = sts(QStringLiteral("GetCallerIdentity"), {}, admin);
    EXPECT_EQ(delayed.status, 200);
    EXPECT_EQ(delayed.delay, std::chrono::milliseconds(250));

    aws.inject(QStringLiteral("AssumeRole"), FakeFault::rewrite([](FakeHTTPResponse& response) {
                   static const QRegularExpression token(
                       QStringLiteral("<SessionToken>[^<]*</SessionToken>"));
                   response.body = QString::fromUtf8(response.body).remove(token).toUtf8();
               }));
    const auto rewritten = sts(QStringLiteral("AssumeRole"),
                               {{"RoleArn", "arn:aws:iam::" + kMember + ":role/" + kAccessRole},
                                {"RoleSessionName", "s1"}},
                               admin);
    EXPECT_EQ(rewritten.status, 200);
    EXPECT_FALSE(rewritten.body.contains("SessionToken"));
    EXPECT_TRUE(rewritten.body.contains("AccessKeyId"));

    aws.inject(QStringLiteral("ListAccountAliases"), FakeFault::throttling(), -1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(errorCode(iam(QStringLiteral("ListAccountAliases"), {}, admin)),
                  QStringLiteral("Throttling"));
    }
    aws.clearFaults();
    EXPECT_EQ(iam(QStringLiteral("ListAccountAliases"), {}, admin).status, 200);
}

// --- recording

TEST_F(FakeAWSTest, RecordsEachRequestWithItsDecodedParameters) {
    const auto session = assumeAccessRole(admin);
    aws.clearRequests();
    iam(QStringLiteral("CreateOpenIDConnectProvider"),
        {{"Url", "https://token.actions.githubusercontent.com"},
         {"ClientIDList.member.1", "sts.amazonaws.com"},
         {"ThumbprintList.member.1", "6938fd4d98bab03faadb97b34396831e3780aea1"}},
        session);
    organizations(QStringLiteral("ListAccounts"), {{"NextToken", "abc+/="}}, admin);
    aws.handle(portalRequest(QStringLiteral("tok en"), kManagement, QStringLiteral("Admin+1")));

    const auto records = aws.requests();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].operation, QStringLiteral("CreateOpenIDConnectProvider"));
    EXPECT_EQ(records[0].accessKeyId, session.accessKeyId);
    EXPECT_EQ(
        records[0].parameters,
        (QJsonObject{{"Action", "CreateOpenIDConnectProvider"},
                     {"Version", "2010-05-08"},
                     {"Url", "https://token.actions.githubusercontent.com"},
                     {"ClientIDList.member.1", "sts.amazonaws.com"},
                     {"ThumbprintList.member.1", "6938fd4d98bab03faadb97b34396831e3780aea1"}}));
    EXPECT_EQ(records[1].parameters,
              (QJsonObject{{"X-Amz-Target", "AWSOrganizationsV20161128.ListAccounts"},
                           {"NextToken", "abc+/="}}));
    EXPECT_EQ(records[1].errorCode, QStringLiteral("InvalidInputException"));
    EXPECT_EQ(records[2].service, QStringLiteral("sso"));
    EXPECT_EQ(records[2].parameters, (QJsonObject{{"role_name", "Admin+1"},
                                                  {"account_id", kManagement},
                                                  {"x-amz-sso_bearer_token", "tok en"}}));
    EXPECT_EQ(records[2].errorCode, QStringLiteral("UnauthorizedException"));
    EXPECT_EQ(aws.requests(QStringLiteral("ListAccounts")).size(), 1u);
}

// --- the program's seed and control calls

TEST_F(FakeAWSTest, TheStateSurvivesItsJsonForm) {
    const auto session = assumeAccessRole(admin);
    iam(QStringLiteral("CreateAccountAlias"), {{"AccountAlias", "acme-dev"}}, session);
    const auto json = aws.state().toJson();
    FakeAWS copy(FakeAWSState::fromJson(json));
    EXPECT_EQ(copy.state().toJson(), json);
    EXPECT_EQ(call(copy, stsRequest(QStringLiteral("GetCallerIdentity")), session).status, 200);
}

TEST(FakeAWSSeed, AMalformedSeedIsRefusedWithWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"accounts":{}})", "accounts must be an array"},
        {R"({"accounts":[{"name":"x"}]})", "accounts[].id must be a non-empty string"},
        {R"({"accounts":[{"id":"1","status":"GONE"}]})", "unknown account status GONE"},
        {R"({"accessKeys":[{"accessKeyId":"A","secretAccessKey":"s","accountId":"1"}]})",
         "arn is required"},
        {R"({"listAccountsPageSize":0})", "listAccountsPageSize must be at least 1"},
    };
    for (const auto& [seed, message] : cases) {
        SCOPED_TRACE(seed);
        try {
            FakeAWSState::fromJson(QJsonDocument::fromJson(seed).object());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(message));
        }
    }
}

TEST_F(FakeSSOTest, ControlCallsApproveInjectAndShowTheState) {
    const auto deviceCode = jsonOf(start()).value("deviceCode").toString();
    FakeHTTPRequest approve;
    approve.target = "/_fake/device-authorizations/approve";
    EXPECT_EQ(aws.handle(approve).status, 200);
    EXPECT_EQ(token(deviceCode).status, 200);

    FakeHTTPRequest fault;
    fault.target = "/_fake/faults";
    fault.body =
        R"({"operation":"GetCallerIdentity","kind":"error","code":"ExpiredToken","times":1})";
    EXPECT_EQ(aws.handle(fault).status, 200);
    EXPECT_EQ(errorCode(sts(QStringLiteral("GetCallerIdentity"), {}, admin)),
              QStringLiteral("ExpiredToken"));
    fault.body = R"({"operation":"GetCallerIdentity","kind":"lightning"})";
    EXPECT_EQ(aws.handle(fault).status, 400);

    FakeHTTPRequest state;
    state.method = "GET";
    state.target = "/_fake/state";
    const auto dump = jsonOf(aws.handle(state));
    EXPECT_EQ(dump.value("accounts").toArray().size(), 3);
    EXPECT_EQ(dump.value("deviceAuthorizations").toArray()[0].toObject().value("state").toString(),
              QStringLiteral("consumed"));
}

} // namespace
} // namespace qf::fakes
