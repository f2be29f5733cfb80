// Whole runs: the engine with the real facade against the fake AWS over TLS, with recording
// stand-ins for the repository and the project files.

#include "aws_fixture.h"
#include "qt_printers.h"
#include "recording_collaborators.h"

#include "provisioning/aws_provisioning_engine.h"

#include <gmock/gmock.h>

#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

class ProvisioningRunTest : public FakeOrganizationTest {
protected:
    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    std::vector<ProvisionResult> results;
    const ProjectConfig config{QStringLiteral("My App"), QStringLiteral("eu-west-1"),
                               QStringLiteral("me@acme.test")};

    ProgressStream run(std::shared_ptr<const AWSProvisioningFacade> facade,
                       const QString& owner = QStringLiteral("acme")) {
        return AWSProvisioningEngine::create(
                   std::move(facade), std::make_shared<FakeRepoCreator>(timeline),
                   std::make_shared<FakeScaffolder>(timeline), QStringLiteral("/tmp/projects"),
                   config.region, owner, QStringLiteral("octo"), QStringLiteral("tok"),
                   [this](const ProvisionResult& result) { results.push_back(result); },
                   [](std::function<void()> fn) { fn(); })
            ->run(config);
    }

    std::vector<ProgressEvent> runToEnd(const QString& owner = QStringLiteral("acme")) {
        ProgressStream stream = run(makeFacade(), owner);
        return drain(stream);
    }

    // The id of the organization's account with this name.
    QString accountNamed(const QString& name) {
        for (const auto& account : aws().state().accounts) {
            if (account.name == name) {
                return account.id;
            }
        }
        return {};
    }
};

TEST_F(ProvisioningRunTest, FirstRunBuildsThePlanAndASecondRunReusesIt) {
    const auto first = runToEnd();
    ASSERT_EQ(first.size(), 19u) << first.back().detail.value_or("").toStdString();
    const QString devId = accountNamed("my-app-dev");
    const QString prodId = accountNamed("my-app-prod");
    ASSERT_FALSE(devId.isEmpty() || prodId.isEmpty());
    EXPECT_EQ(first[3].detail, devId);
    EXPECT_EQ(first[5].detail, prodId);

    const auto checkAccount = [&](const QString& id, const QString& name, const QString& role,
                                  DeployEnv env, const QString& slug) {
        SCOPED_TRACE(name.toStdString());
        const auto state = aws().state();
        const fakes::FakeAccount* account = state.account(id);
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(account->email, "me+" + name + "@acme.test");
        EXPECT_EQ(account->organizationId, organizationId);
        EXPECT_EQ(account->alias, name);
        ASSERT_EQ(account->oidcProviders.size(), 1u);
        EXPECT_EQ(account->oidcProviders[0].url, "https://token.actions.githubusercontent.com");
        const fakes::FakeRole* deployRole = account->role(role);
        ASSERT_NE(deployRole, nullptr);
        EXPECT_EQ(deployRole->assumeRolePolicyDocument, trustPolicy(id, slug, env));
        EXPECT_EQ(deployRole->attachedPolicyArns,
                  QStringList{"arn:aws:iam::aws:policy/AdministratorAccess"});
    };
    checkAccount(devId, "my-app-dev", "AppDeployRoleDev", DeployEnv::dev, "acme/my-app");
    checkAccount(prodId, "my-app-prod", "AppDeployRoleProd", DeployEnv::prod, "acme/my-app");

    // Again, for another repository owner: the accounts are found, the trust is replaced.
    aws().clearRequests();
    const auto second = runToEnd(QStringLiteral("acme-labs"));
    ASSERT_EQ(second.size(), 17u) << second.back().detail.value_or("").toStdString();
    EXPECT_EQ(second[2].detail, "exists: " + devId);
    EXPECT_EQ(second[3].detail, "exists: " + prodId);
    checkAccount(devId, "my-app-dev", "AppDeployRoleDev", DeployEnv::dev, "acme-labs/my-app");
    checkAccount(prodId, "my-app-prod", "AppDeployRoleProd", DeployEnv::prod, "acme-labs/my-app");
    EXPECT_EQ(count("CreateAccount"), 0);
    EXPECT_EQ(count("CreateRole"), 0);
    EXPECT_EQ(count("UpdateAssumeRolePolicy"), 2);
    EXPECT_EQ(count("CreateOpenIDConnectProvider"), 0);
    EXPECT_EQ(count("CreateAccountAlias"), 0);
    EXPECT_EQ(aws().state().accounts.size(), 3u);
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(ProvisioningRunTest, AFailedProdCreationLeavesAPartialStateThatTheNextRunNames) {
    aws().setCreateAccountPlan("my-app-prod", {0, true, QStringLiteral("EMAIL_ALREADY_EXISTS")});
    const auto first = runToEnd();
    const QString requestId = aws().state().createAccountRequests.back().id;
    EXPECT_EQ(rows(first).back(),
              Row("Failed", StepStatus::failed,
                  "Creating account " + requestId + " failed: EMAIL_ALREADY_EXISTS"));
    EXPECT_EQ(rows(first)[first.size() - 2],
              Row("Prod account", StepStatus::running, std::nullopt));

    const auto second = runToEnd();
    EXPECT_THAT(rows(second),
                testing::ElementsAre(
                    Row("Check organization", StepStatus::running, std::nullopt),
                    Row("Failed", StepStatus::failed,
                        "Only one of the project's accounts already exists (my-app-dev). Resolve "
                        "this in the AWS Organizations console, then retry.")));
    EXPECT_TRUE(results.empty());
}

TEST_F(ProvisioningRunTest, ACreateRoleFailureEndsTheRunInItsStep) {
    aws().inject("CreateRole",
                 fakes::FakeFault::error("LimitExceeded",
                                         "Cannot exceed quota for RolesPerAccount: 1000", 409));
    const auto events = rows(runToEnd());
    EXPECT_EQ(events[events.size() - 2], Row("Configure dev", StepStatus::running, std::nullopt));
    EXPECT_EQ(events.back(), Row("Failed", StepStatus::failed,
                                 "LimitExceeded: Cannot exceed quota for RolesPerAccount: 1000"));
    EXPECT_TRUE(timeline->snapshot().size() == 1u); // only the repository was asked for
}

TEST_F(ProvisioningRunTest, ThrottlingOnCreateAccountIsAbsorbedByRetries) {
    aws().inject("CreateAccount", fakes::FakeFault::throttling(), 2);
    const auto events = runToEnd();
    ASSERT_EQ(events.size(), 19u) << events.back().detail.value_or("").toStdString();
    EXPECT_EQ(count("CreateAccount"), 4); // two refused, then one per account
}

// AWS created the account but its answer never arrived: the run fails once, and the next one
// waits for that request instead of asking for the account again.
TEST_F(ProvisioningRunTest, ACreateAccountAnswerLostAfterAWSActedLeadsToNoSecondAccount) {
    aws().inject("CreateAccount", fakes::FakeFault::dropAnswer());
    const auto first = rows(runToEnd());
    EXPECT_EQ(std::get<0>(first.back()), "Failed");
    EXPECT_EQ(first[first.size() - 2], Row("Dev account", StepStatus::running, std::nullopt));
    EXPECT_EQ(count("CreateAccount"), 1) << "a request that may have reached AWS was sent again";

    const auto second = runToEnd();
    ASSERT_EQ(second.size(), 19u) << second.back().detail.value_or("").toStdString();
    EXPECT_EQ(count("CreateAccount"), 2); // dev in the first run, prod in the second
    const auto state = aws().state();
    EXPECT_EQ(std::count_if(state.accounts.begin(), state.accounts.end(),
                            [](const auto& account) { return account.name == "my-app-dev"; }),
              1);
    EXPECT_EQ(second[3].detail, accountNamed("my-app-dev"));
}

TEST_F(ProvisioningRunTest, TheConsumerGoingAwayDuringTheWaitEndsTheRun) {
    aws().setCreateAccountPlan({1'000'000, false, std::nullopt});
    // The real five-second wait: only the stop request can end it.
    auto facade = std::make_shared<SDKProvisioningFacade>(
        [this](std::stop_token) {
            return std::make_shared<awsapi::StaticCredentialResolver>(admin.accessKeyId,
                                                                      admin.secretAccessKey);
        },
        config.region, options);
    std::weak_ptr<SDKProvisioningFacade> watched = facade;
    {
        ProgressStream stream = run(std::move(facade));
        for (int i = 0; i < 3; ++i) {
            stream.next(); // Check organization (twice), then Dev account running
        }
        while (count("DescribeCreateAccountStatus") == 0) {
            std::this_thread::sleep_for(5ms);
        }
    }
    for (int i = 0; i < 1000 && !watched.expired(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(watched.expired()) << "the run did not end";
    EXPECT_EQ(count("DescribeCreateAccountStatus"), 1);
    EXPECT_EQ(count("CreateAccount"), 1);
    EXPECT_TRUE(timeline->snapshot().empty());
    EXPECT_TRUE(results.empty());
}

} // namespace
} // namespace qf
