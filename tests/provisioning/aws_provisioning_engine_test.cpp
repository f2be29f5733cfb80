#include "provisioning/aws_provisioning_engine.h"

#include "aws/auth_error.h"
#include "model/errors.h"
#include "model/sleep.h"

#include "qt_printers.h"
#include "recording_collaborators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>

#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;

const QString kDevId = QStringLiteral("111111111111");
const QString kProdId = QStringLiteral("222222222222");

class FakeFacade : public AWSProvisioningFacade {
public:
    explicit FakeFacade(std::shared_ptr<Timeline> timeline)
        : timeline_(std::move(timeline)) {}

    std::map<QString, QString> existing; // account name -> id
    bool waitUntilStopped = false;
    mutable std::binary_semaphore waiting{0};
    mutable std::map<QString, QString> policies; // account id -> trust policy

    std::optional<QString> findAccountId(const QString& name, std::stop_token) const override {
        timeline_->call("find " + name);
        if (auto it = existing.find(name); it != existing.end()) {
            return it->second;
        }
        return std::nullopt;
    }
    QString createAccount(const QString& name, const QString& email,
                          std::stop_token) const override {
        timeline_->call("create " + name + " " + email);
        return "req-" + name;
    }
    QString waitForAccount(const QString& requestId, std::stop_token stop) const override {
        timeline_->call("wait " + requestId);
        if (waitUntilStopped) {
            waiting.release();
            sleepFor(24h, stop);
            throw CancellationError();
        }
        return requestId.endsWith(u"-dev") ? kDevId : kProdId;
    }
    void ensureGitHubOIDCProvider(const QString& accountId, std::stop_token) const override {
        timeline_->call("oidc " + accountId);
    }
    void ensureDeployRole(const QString& accountId, const QString& roleName,
                          const QString& trustPolicy, std::stop_token) const override {
        timeline_->call("role " + accountId + " " + roleName);
        policies[accountId] = trustPolicy;
    }
    void ensureAccountAlias(const QString& accountId, const QString& alias,
                            std::stop_token) const override {
        timeline_->call("alias " + accountId + " " + alias);
    }

private:
    std::shared_ptr<Timeline> timeline_;
};

class EngineTest : public testing::Test {
protected:
    std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
    std::shared_ptr<FakeFacade> facade = std::make_shared<FakeFacade>(timeline);
    std::shared_ptr<FakeScaffolder> scaffolder = std::make_shared<FakeScaffolder>(timeline);
    std::vector<ProvisionResult> results;
    MainThreadExecutor executor = [](std::function<void()> fn) { fn(); };
    ProjectConfig config{QStringLiteral("  My App "), QStringLiteral("eu-west-1"),
                         QStringLiteral("me@example.com")};

    std::shared_ptr<AWSProvisioningEngine> makeEngine() {
        return AWSProvisioningEngine::create(
            facade, std::make_shared<FakeRepoCreator>(timeline), scaffolder,
            QStringLiteral("/home/me/Projects"), QStringLiteral("eu-west-1"),
            QStringLiteral("acme"), QStringLiteral("octo"), QStringLiteral("tok"),
            [this](const ProvisionResult& result) {
                timeline->call(QStringLiteral("onResult"));
                results.push_back(result);
            },
            [this](std::function<void()> fn) { executor(std::move(fn)); });
    }
};

TEST_F(EngineTest, NeitherAccountExists) {
    // The executor holds the run after onResult so the test can see that "Done" is not yet out.
    std::binary_semaphore delivered{0}, release{0};
    executor = [&](std::function<void()> fn) {
        fn();
        delivered.release();
        release.acquire();
    };
    ProgressStream stream = makeEngine()->run(config);
    std::vector<ProgressEvent> events;
    for (int i = 0; i < 18; ++i) {
        events.push_back(stream.next().value());
    }
    delivered.acquire();
    std::stop_source poll;
    poll.request_stop();
    EXPECT_EQ(stream.next(poll.get_token()), std::nullopt) << "Done was sent before onResult";
    release.release();
    for (auto& event : drain(stream)) {
        events.push_back(event);
    }

    const auto done = StepStatus::done;
    const auto running = StepStatus::running;
    const std::optional<QString> none;
    EXPECT_THAT(rows(events),
                ElementsAreArray(std::vector<Row>{
                    {"Check organization", running, none},
                    {"Check organization", done, none},
                    {"Dev account", running, none},
                    {"Dev account", done, kDevId},
                    {"Prod account", running, none},
                    {"Prod account", done, kProdId},
                    {"GitHub repo", running, none},
                    {"GitHub repo", done, QStringLiteral("https://github.com/acme/my-app")},
                    {"Configure dev", running, none},
                    {"Configure dev", done, none},
                    {"Configure prod", running, none},
                    {"Configure prod", done, none},
                    {"Write project files", running, none},
                    {"Write project files", done, QStringLiteral("/home/me/Projects/my-app")},
                    {"Configure AWS profiles", running, none},
                    {"Configure AWS profiles", done, none},
                    {"Push to GitHub", running, none},
                    {"Push to GitHub", done, none},
                    {"Done", done, none},
                }));
    QSet<QUuid> ids;
    for (const auto& event : events) {
        ids.insert(event.id);
    }
    EXPECT_EQ(ids.size(), 19);

    EXPECT_THAT(timeline->snapshot(),
                ElementsAre("find my-app-dev", "find my-app-prod",
                            "create my-app-dev me+my-app-dev@example.com", "wait req-my-app-dev",
                            "create my-app-prod me+my-app-prod@example.com", "wait req-my-app-prod",
                            "repo acme my-app tok octo", //
                            "alias 111111111111 my-app-dev", "oidc 111111111111",
                            "role 111111111111 AppDeployRoleDev", //
                            "alias 222222222222 my-app-prod", "oidc 222222222222",
                            "role 222222222222 AppDeployRoleProd", //
                            "scaffold", "profiles", "push /home/me/Projects/my-app acme/my-app tok",
                            "onResult"));
    EXPECT_EQ(facade->policies[kDevId], trustPolicy(kDevId, "acme/my-app", DeployEnv::dev));
    EXPECT_EQ(facade->policies[kProdId], trustPolicy(kProdId, "acme/my-app", DeployEnv::prod));

    const ScaffoldInput expectedInput{
        derive(config.projectName, config.ownerEmail, QStringLiteral("acme")),
        "eu-west-1",
        kDevId,
        kProdId,
        "https://github.com/acme/my-app",
        "acme/my-app",
        "/home/me/Projects",
        "tok",
        ""};
    EXPECT_THAT(scaffolder->inputs, ElementsAre(expectedInput, expectedInput));
    EXPECT_THAT(results,
                ElementsAre(ProvisionResult{kDevId, kProdId, "https://github.com/acme/my-app",
                                            "/home/me/Projects/my-app"}));
}

TEST_F(EngineTest, BothAccountsExist) {
    facade->existing = {{"my-app-dev", kDevId}, {"my-app-prod", kProdId}};
    ProgressStream stream = makeEngine()->run(config);
    const auto events = drain(stream);
    ASSERT_EQ(events.size(), 17u);
    EXPECT_EQ(rows(events)[2], Row("Dev account", StepStatus::done, "exists: " + kDevId));
    EXPECT_EQ(rows(events)[3], Row("Prod account", StepStatus::done, "exists: " + kProdId));
    EXPECT_EQ(events.back().step, QStringLiteral("Done"));
    for (const auto& call : timeline->snapshot()) {
        EXPECT_FALSE(call.startsWith(u"create") || call.startsWith(u"wait")) << call.toStdString();
    }
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(EngineTest, OnlyOneAccountExists) {
    for (const QString& existing : {QStringLiteral("my-app-dev"), QStringLiteral("my-app-prod")}) {
        timeline->calls.clear();
        facade->existing = {{existing, kDevId}};
        ProgressStream stream = makeEngine()->run(config);
        EXPECT_THAT(
            rows(drain(stream)),
            ElementsAre(Row("Check organization", StepStatus::running, std::nullopt),
                        Row("Failed", StepStatus::failed,
                            "Only one of the project's accounts already exists (" + existing +
                                "). Resolve this in the AWS Organizations console, then retry.")));
        EXPECT_THAT(timeline->snapshot(), ElementsAre("find my-app-dev", "find my-app-prod"));
    }
    EXPECT_TRUE(results.empty());
}

TEST_F(EngineTest, OwnerEmailThatCannotBePlusAddressedIsUsedUnchanged) {
    config.ownerEmail = QStringLiteral("nobody");
    ProgressStream stream = makeEngine()->run(config);
    drain(stream);
    const auto calls = timeline->snapshot();
    EXPECT_EQ(calls[2], QStringLiteral("create my-app-dev nobody"));
    EXPECT_EQ(calls[4], QStringLiteral("create my-app-prod nobody"));
}

TEST_F(EngineTest, AddressesAWSCannotTakeAreRefusedBeforeAnyCall) {
    // "+my-app-prod" makes the prod address 65 characters long, one over AWS's limit.
    config.ownerEmail = QString(41, u'm') + QStringLiteral("@example.com");
    ProgressStream stream = makeEngine()->run(config);
    EXPECT_THAT(rows(drain(stream)),
                ElementsAre(Row("Failed", StepStatus::failed,
                                "This e-mail is too long for the accounts' addresses (at most 64 "
                                "characters with +my-app-prod).")));
    EXPECT_THAT(timeline->snapshot(), testing::IsEmpty());
    EXPECT_TRUE(results.empty());
}

struct FailureCase {
    QString failingCall;
    std::exception_ptr failure;
    QString lastRunningStep;
    QString detail;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.failingCall.toStdString();
}

class EngineFailureTest : public EngineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailureTest, EndsWithOneFailedEventAfterTheRunningStep) {
    const FailureCase& c = GetParam();
    timeline->failures[c.failingCall] = c.failure;
    ProgressStream stream = makeEngine()->run(config);
    const auto events = rows(drain(stream));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], Row(c.lastRunningStep, StepStatus::running, std::nullopt));
    EXPECT_EQ(events.back(), Row("Failed", StepStatus::failed, c.detail));
    EXPECT_EQ(timeline->snapshot().back(), c.failingCall); // nothing runs after the failure
    EXPECT_TRUE(results.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EngineFailureTest,
    testing::Values(
        FailureCase{"role 222222222222 AppDeployRoleProd",
                    std::make_exception_ptr(std::runtime_error("AccessDenied: not allowed")),
                    "Configure prod", "AccessDenied: not allowed"},
        FailureCase{"wait req-my-app-prod",
                    std::make_exception_ptr(
                        ProvisioningError::accountCreationFailed("car-1", "EMAIL_ALREADY_EXISTS")),
                    "Prod account", "Creating account car-1 failed: EMAIL_ALREADY_EXISTS"},
        FailureCase{"push /home/me/Projects/my-app acme/my-app tok",
                    std::make_exception_ptr(ScaffoldError::gitFailed("push", "rejected")),
                    "Push to GitHub", "git push failed: rejected"},
        // A sign-in failure while credentials are resolved shows its own message.
        FailureCase{"find my-app-dev", std::make_exception_ptr(AuthError::invalidCredentials()),
                    "Check organization", AuthError::invalidCredentials().message()},
        FailureCase{"repo acme my-app tok octo", std::make_exception_ptr(42), "GitHub repo",
                    "An unknown error occurred."}));

TEST_F(EngineTest, ConsumerGoingAwayDuringTheWaitEndsTheRun) {
    facade->waitUntilStopped = true;
    std::weak_ptr<FakeFacade> watched = facade;
    {
        ProgressStream stream = makeEngine()->run(config);
        facade.reset();
        EXPECT_EQ(stream.next()->step, QStringLiteral("Check organization"));
        EXPECT_EQ(stream.next()->step, QStringLiteral("Check organization"));
        EXPECT_EQ(stream.next()->step, QStringLiteral("Dev account"));
        watched.lock()->waiting.acquire();
    } // the stream goes away here
    // The run thread holds the engine and its collaborators until it has ended.
    for (int i = 0; i < 1000 && !watched.expired(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(watched.expired()) << "the run did not end after its consumer went away";
    EXPECT_EQ(timeline->snapshot().back(), QStringLiteral("wait req-my-app-dev"));
    EXPECT_TRUE(results.empty());
}

} // namespace
} // namespace qf
