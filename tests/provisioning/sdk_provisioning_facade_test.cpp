#include "aws_fixture.h"
#include "qt_printers.h"

#include "aws/auth_error.h"
#include "aws/aws_account_checks.h"
#include "http/transport_error.h"
#include "model/errors.h"
#include "model/project_model.h"
#include "qf/config.h"
#include "secrets/in_memory_secret_store.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>

namespace qf {
namespace {

using testing::ElementsAre;

QString failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

using FacadeTest = FakeOrganizationTest;

TEST_F(FacadeTest, FindsOnlyAnActiveAccountWithExactlyTheName) {
    addMember("shop-dev", fakes::AccountStatus::suspended);
    addMember("shop-prod", fakes::AccountStatus::pendingClosure);
    addMember("Shop-dev");
    const auto facade = makeFacade();
    EXPECT_EQ(facade->findAccountId("shop-dev", {}), std::nullopt);
    EXPECT_EQ(facade->findAccountId("shop-prod", {}), std::nullopt);
    const QString active = addMember("shop-dev");
    EXPECT_EQ(facade->findAccountId("shop-dev", {}), active);
}

TEST_F(FacadeTest, AMatchOnTheThirdPageEndsThePaging) {
    aws().modify([](fakes::FakeAWSState& state) { state.listAccountsPageSize = 2; });
    for (int i = 0; i < 3; ++i) {
        addMember(QStringLiteral("other-%1").arg(i));
    }
    const QString wanted = addMember("shop-dev"); // accounts 5 and 6 form the third page
    for (int i = 3; i < 9; ++i) {
        addMember(QStringLiteral("other-%1").arg(i));
    }
    aws().clearRequests();
    EXPECT_EQ(makeFacade()->findAccountId("shop-dev", {}), wanted);
    EXPECT_EQ(count("ListAccounts"), 3);
    EXPECT_EQ(aws().requests("ListAccounts")[2].parameters.value("NextToken").isString(), true);
    EXPECT_FALSE(aws().requests("ListAccounts")[0].parameters.contains("MaxResults"));
}

TEST_F(FacadeTest, CreatesAnAccountAndWaitsFiveSecondsBetweenStatusCalls) {
    aws().setCreateAccountPlan({/*inProgressPolls=*/2, false, std::nullopt});
    const auto facade = makeFacade();
    const QString requestId = facade->createAccount("shop-dev", "me+shop-dev@acme.test", {});
    const auto create = aws().requests("CreateAccount").at(0).parameters;
    EXPECT_EQ(create.value("AccountName"), "shop-dev");
    EXPECT_EQ(create.value("Email"), "me+shop-dev@acme.test");
    EXPECT_EQ(create.value("RoleName"), "OrganizationAccountAccessRole");
    EXPECT_FALSE(create.contains("IamUserAccessToBilling") || create.contains("Tags"));

    const QString accountId = facade->waitForAccount(requestId, {});
    EXPECT_EQ(count("DescribeCreateAccountStatus"), 3);
    EXPECT_THAT(pollWaits, ElementsAre(std::chrono::seconds(5), std::chrono::seconds(5)));
    const auto state = aws().state();
    ASSERT_NE(state.account(accountId), nullptr);
    EXPECT_EQ(state.account(accountId)->name, "shop-dev");
    EXPECT_EQ(resolutions, 2); // once per operation, not per status call
}

// Drops one member of the CreateAccountStatus in an operation's answer.
fakes::FakeFault withoutStatusMember(const QString& member) {
    return fakes::FakeFault::rewrite([member](fakes::FakeHTTPResponse& answer) {
        QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        QJsonObject status = body.value("CreateAccountStatus").toObject();
        status.remove(member);
        body.insert("CreateAccountStatus", status);
        answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    });
}

TEST_F(FacadeTest, AFailedCreationNamesTheRequestAndTheReason) {
    struct Case {
        fakes::CreateAccountPlan plan;
        QString operation; // whose answer loses `member`; empty: none
        QString member;
        bool namesRequest; // the wait names the request id; CreateAccount the account name
        QString detail;
    };
    for (const Case& c : {
             Case{{0, true, QStringLiteral("EMAIL_ALREADY_EXISTS")},
                  {},
                  {},
                  true,
                  "EMAIL_ALREADY_EXISTS"},
             Case{{0, true, std::nullopt}, {}, {}, true, "unknown"},
             Case{{0, false, std::nullopt},
                  "DescribeCreateAccountStatus",
                  "AccountId",
                  true,
                  "succeeded without id"},
             Case{{0, false, std::nullopt}, "CreateAccount", "Id", false, "no request id"},
         }) {
        SCOPED_TRACE(c.detail.toStdString());
        aws().setCreateAccountPlan(c.plan);
        if (!c.operation.isEmpty()) {
            aws().inject(c.operation, withoutStatusMember(c.member));
        }
        const auto facade = makeFacade();
        QString requestId;
        const QString failure = failureOf([&] {
            requestId = facade->createAccount("shop-dev", "me@acme.test", {});
            facade->waitForAccount(requestId, {});
        });
        EXPECT_EQ(failure, "Creating account " + (c.namesRequest ? requestId : "shop-dev") +
                               " failed: " + c.detail);
    }
}

TEST_F(FacadeTest, AStopRequestEndsTheWaitAtOnce) {
    aws().setCreateAccountPlan({1000, false, std::nullopt});
    const auto facade = std::make_shared<SDKProvisioningFacade>(
        [this](std::stop_token) {
            return std::make_shared<awsapi::StaticCredentialResolver>(admin.accessKeyId,
                                                                      admin.secretAccessKey);
        },
        QStringLiteral("eu-west-1"), options); // the real five-second sleep
    const QString requestId = facade->createAccount("shop-dev", "me@acme.test", {});
    std::stop_source stop;
    std::jthread stopper([&] {
        while (count("DescribeCreateAccountStatus") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.request_stop();
    });
    EXPECT_THROW(facade->waitForAccount(requestId, stop.get_token()), CancellationError);
    EXPECT_EQ(count("DescribeCreateAccountStatus"), 1);
}

TEST_F(FacadeTest, AssumeRoleWithoutCompleteCredentialsFails) {
    const QString member = addMember("shop-dev");
    aws().inject("AssumeRole", fakes::FakeFault::rewrite([](fakes::FakeHTTPResponse& answer) {
                     answer.body =
                         QString::fromUtf8(answer.body)
                             .remove(QRegularExpression("<SessionToken>[^<]*</SessionToken>"))
                             .toUtf8();
                 }));
    EXPECT_EQ(failureOf([&] { makeFacade()->ensureGitHubOIDCProvider(member, {}); }),
              "AWS error: assume-role into " + member + " returned no credentials");
    const auto assume = aws().requests("AssumeRole").at(0).parameters;
    EXPECT_EQ(assume.value("RoleArn"),
              "arn:aws:iam::" + member + ":role/OrganizationAccountAccessRole");
    EXPECT_EQ(assume.value("RoleSessionName"), "quillfern-provision");
    EXPECT_FALSE(assume.contains("DurationSeconds") || assume.contains("ExternalId"));
    EXPECT_EQ(count("ListOpenIDConnectProviders"), 0);
}

TEST_F(FacadeTest, RegistersTheIdentityProviderOnlyWhereItsIssuerIsMissing) {
    const QString member = addMember("shop-dev");
    aws().modify([&](fakes::FakeAWSState& state) {
        state.account(member)->oidcProviders.push_back({"https://gitlab.example.com",
                                                        {"sts.amazonaws.com"},
                                                        {"ab"},
                                                        QDateTime::currentDateTimeUtc()});
    });
    const auto facade = makeFacade();
    facade->ensureGitHubOIDCProvider(member, {});
    const auto create = aws().requests("CreateOpenIDConnectProvider").at(0).parameters;
    EXPECT_EQ(create.value("Url"), "https://token.actions.githubusercontent.com");
    EXPECT_EQ(create.value("ClientIDList.member.1"), "sts.amazonaws.com");
    EXPECT_FALSE(create.contains("ClientIDList.member.2"));
    EXPECT_EQ(create.value("ThumbprintList.member.1"), "6938fd4d98bab03faadb97b34396831e3780aea1");
    EXPECT_EQ(create.value("ThumbprintList.member.2"), "1c58a3a8518e8759bf075b76b750d4f2df264fcd");

    facade->ensureGitHubOIDCProvider(member, {}); // found by its issuer host: nothing created
    EXPECT_EQ(count("CreateOpenIDConnectProvider"), 1);
    EXPECT_EQ(aws().state().account(member)->oidcProviders.size(), 2u);
}

TEST_F(FacadeTest, DeployRoleIsCreatedOrUpdatedThenGivenAdministratorAccess) {
    const QString member = addMember("shop-dev");
    const auto facade = makeFacade();
    const QString first = trustPolicy(member, "acme/shop", DeployEnv::dev);
    const QString second = trustPolicy(member, "acme/other", DeployEnv::dev);
    facade->ensureGitHubOIDCProvider(member, {}); // AWS refuses a policy naming no provider
    resolutions = 0;
    aws().clearRequests();
    facade->ensureDeployRole(member, "AppDeployRoleDev", first, {});
    facade->ensureDeployRole(member, "AppDeployRoleDev", second, {});
    EXPECT_EQ(count("CreateRole"), 1);
    EXPECT_EQ(count("UpdateAssumeRolePolicy"), 1);
    EXPECT_EQ(count("AttachRolePolicy"), 2);
    EXPECT_EQ(aws().requests("CreateRole")[0].parameters.value("AssumeRolePolicyDocument"), first);
    const auto state = aws().state();
    const auto* role = state.account(member)->role("AppDeployRoleDev");
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->assumeRolePolicyDocument, second);
    EXPECT_EQ(role->attachedPolicyArns, QStringList{"arn:aws:iam::aws:policy/AdministratorAccess"});
    EXPECT_EQ(resolutions, 2);
    EXPECT_EQ(count("AssumeRole"), 2); // the role is assumed once per operation

    // GetRole refused for another reason while the role exists: creation is tried and fails.
    aws().inject("GetRole", fakes::FakeFault::error("AccessDenied", "no", 403));
    EXPECT_THAT(failureOf([&] {
                    facade->ensureDeployRole(member, "AppDeployRoleDev", first, {});
                }).toStdString(),
                testing::StartsWith("EntityAlreadyExists"));
}

// AWS created the role but its answer never arrived: one CreateRole request only, and the
// next attempt finds the role.
TEST_F(FacadeTest, ACreateRoleAnswerLostAfterAWSActedLeadsToNoSecondRequest) {
    const QString member = addMember("shop-dev");
    const auto facade = makeFacade();
    facade->ensureGitHubOIDCProvider(member, {});
    const QString policy = trustPolicy(member, "acme/shop", DeployEnv::dev);
    aws().inject("CreateRole", fakes::FakeFault::dropAnswer());
    EXPECT_THROW(facade->ensureDeployRole(member, "AppDeployRoleDev", policy, {}), TransportError);
    EXPECT_EQ(count("CreateRole"), 1);

    facade->ensureDeployRole(member, "AppDeployRoleDev", policy, {});
    EXPECT_EQ(count("CreateRole"), 1);
    EXPECT_EQ(count("UpdateAssumeRolePolicy"), 1);
    const auto state = aws().state();
    const auto& roles = state.account(member)->roles;
    EXPECT_EQ(std::count_if(roles.begin(), roles.end(),
                            [](const auto& role) { return role.name == "AppDeployRoleDev"; }),
              1);
}

TEST_F(FacadeTest, AliasIsLeftAloneWhenEqualAndItsFailuresAreDropped) {
    const QString member = addMember("shop-dev");
    const QString other = addMember("someone-else");
    aws().modify([&](fakes::FakeAWSState& state) { state.account(other)->alias = "shop-prod"; });
    const auto facade = makeFacade();

    facade->ensureAccountAlias(member, "shop-dev", {});
    facade->ensureAccountAlias(member, "shop-dev", {}); // equal: no second creation
    EXPECT_EQ(count("CreateAccountAlias"), 1);
    EXPECT_EQ(aws().state().account(member)->alias, "shop-dev");

    facade->ensureAccountAlias(member, "shop-prod", {}); // taken by another account: no failure
    EXPECT_EQ(count("CreateAccountAlias"), 2);
    EXPECT_EQ(aws().state().account(member)->alias, "shop-dev");

    aws().inject("ListAccountAliases", fakes::FakeFault::error("AccessDenied", "no", 403));
    facade->ensureAccountAlias(member, "shop-dev", {}); // the listing failed: creation is tried
    EXPECT_EQ(count("CreateAccountAlias"), 3);
}

TEST_F(FacadeTest, TakesItsCredentialsFromTheSignInServiceForEveryOperation) {
    const QString member = addMember("shop-dev");
    const auto store = std::make_shared<InMemorySecretStore>();
    const AWSAuthService auth(std::make_shared<SDKAWSValidator>(options),
                              std::make_shared<SDKAWSBootstrapper>(options), store, options, {});
    auth.signIn(admin.accessKeyId, admin.secretAccessKey, "us-east-1");
    const SDKProvisioningFacade facade(auth, AWSMethod::accessKeys(), "eu-west-1", options);
    EXPECT_EQ(facade.findAccountId("shop-dev", {}), member);
    // The pair is read for each operation: once it is gone, the next one fails.
    store->remove(AWSAuthService::kAccessKeyPairKey);
    EXPECT_EQ(failureOf([&] { facade.findAccountId("shop-dev", {}); }),
              AuthError::invalidCredentials().message());
}

} // namespace
} // namespace qf
