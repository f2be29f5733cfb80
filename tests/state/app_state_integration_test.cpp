// AppState with the real services against the fake AWS and the fake GitHub over TLS: both
// sign-ins, the availability check, and whole provisioning runs to their result, with real git
// pushing through the fake's proxy.

#include "app_state_support.h"
#include "aws/aws_account_checks.h"
#include "fakes/github/fake_github_server.h"
#include "provisioning/aws_fixture.h"
#include "scaffold/scaffold_test_support.h"
#include "state/app_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <map>
#include <optional>
#include <string>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class AppStateOnFakes : public FakeOrganizationTest {
protected:
    void SetUp() override {
        FakeOrganizationTest::SetUp();
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(projects()));
        auto connectTo = server.connectToEntries();
        for (const auto& entry : github.connectTo()) {
            connectTo.push_back(entry);
        }
        CurlHttpClient::setConnectTo(connectTo);
        ASSERT_EQ(github.caPath(), server.caPath()); // one test authority for both fakes

        github.github().addUser("octo");
        github.github().addOrganization("acme", {"octo"});
        github.github().setAutoApprove("octo");
        github.github().setDeviceTiming(0, 900);

        // git reaches github.com through the fake's proxy, given as git's own setting so that
        // this process's HTTP client keeps its direct mappings.
        variables = test::isolatedGitEnvironment(home());
        variables.insert({{"GIT_CONFIG_COUNT", "1"},
                          {"GIT_CONFIG_KEY_0", "http.proxy"},
                          {"GIT_CONFIG_VALUE_0", github.proxy().url()},
                          {"GIT_SSL_CAINFO", github.caPath().string()},
                          {"GIT_TERMINAL_PROMPT", "0"},
                          // Equal folders give equal commits: a later run's push finds nothing
                          // to send.
                          {"GIT_AUTHOR_DATE", "2024-05-01T12:00:00Z"},
                          {"GIT_COMMITTER_DATE", "2024-05-01T12:00:00Z"}});
        environment.emplace(variables);

        state = makeState();
    }
    void TearDown() override {
        state.reset();
        environment.reset();
        FakeOrganizationTest::TearDown();
    }

    QString home() const { return scratch.filePath("home"); }
    QString projects() const { return scratch.filePath("projects"); }

    std::unique_ptr<AppState> makeState() {
        AppState::Wiring wiring;
        wiring.http = options.http;
        wiring.aws = options;
        const auto keychain = std::make_shared<InMemorySecretStore>(store);
        return std::make_unique<AppState>(
            AWSAuthService(std::make_shared<SDKAWSValidator>(options),
                           std::make_shared<SDKAWSBootstrapper>(options), keychain, options, {}),
            GitHubAuthService(QStringLiteral("Iv1.quillfern"), options.http), keychain, nullptr,
            wiring);
    }

    void signInBoth() {
        Reply<> aws;
        state->connectAWS(admin.accessKeyId, admin.secretAccessKey, "us-east-1", nullptr,
                          aws.callback());
        ASSERT_TRUE(aws.wait());
        ASSERT_TRUE(aws.outcome()) << aws.outcome().errorMessage().toStdString();

        const GitHubDeviceStart start = state->github().startDeviceFlow();
        Reply<> gh;
        state->completeGitHubSignIn(start, nullptr, gh.callback());
        ASSERT_TRUE(gh.wait());
        ASSERT_TRUE(gh.outcome()) << gh.outcome().errorMessage().toStdString();
    }

    // The events of a run, drained off the GUI thread while its event loop runs.
    std::vector<ProgressEvent> drain(ProgressStream stream) {
        auto done = std::async(std::launch::async, [stream = std::move(stream)]() mutable {
            std::vector<ProgressEvent> events;
            while (auto event = stream.next()) {
                events.push_back(*event);
            }
            return events;
        });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return done.wait_for(0s) == std::future_status::ready; }, 60000));
        return done.get();
    }

    QTemporaryDir scratch;
    fakes::FakeGitHubServer github;
    InMemorySecretStore store;
    std::map<std::string, std::string> variables; // git's environment
    std::optional<test::ScopedEnvironment> environment;
    std::unique_ptr<AppState> state;
};

QString describe(const std::vector<ProgressEvent>& events) {
    QStringList lines;
    for (const auto& event : events) {
        lines.append(event.step + " " + toText(event.status) + " " + event.detail.value_or(""));
    }
    return lines.join('\n');
}

TEST_F(AppStateOnFakes, SignsInChecksAvailabilityAndProvisionsToTheRecordedResult) {
    // Accounts of an earlier attempt, which the run takes over.
    const QString devId = addMember("acme-shop-dev");
    const QString prodId = addMember("acme-shop-prod");
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    EXPECT_EQ(state->awsMethod(), AWSMethod::accessKeys());
    EXPECT_EQ(state->awsIdentity()->accountId, managementId);
    EXPECT_EQ(state->githubLogin(), "octo");
    EXPECT_EQ(state->availableOwners(), (QStringList{"octo", "acme"}));
    EXPECT_EQ(store.get("github-token"), state->githubToken());

    state->setConfig({" Acme Shop ", "eu-west-1", "owner@example.com"});
    state->setSelectedOwner("acme");
    state->setDestinationURL(projects());

    std::optional<AvailabilityResult> availability;
    QObject view;
    state->checkAvailability(&view, [&](const AvailabilityResult& r) { availability = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return availability.has_value(); }, 10000));
    EXPECT_EQ(*availability,
              (AvailabilityResult{false, {"acme-shop-dev", "acme-shop-prod"}, std::nullopt}));

    QSignalSpy results(state.get(), &AppState::provisionResultChanged);
    const auto events = drain(state->startProvisioning());
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().step, "Done") << describe(events).toStdString();
    ASSERT_EQ(results.count(), 1);

    const auto repo = github.github().repository("acme", "acme-shop");
    ASSERT_TRUE(repo);
    EXPECT_TRUE(repo->isPrivate);
    const auto result = state->provisionResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->devAccountId, devId);
    EXPECT_EQ(result->prodAccountId, prodId);
    EXPECT_EQ(result->repoURL, QString::fromStdString(repo->htmlURL));
    EXPECT_EQ(result->projectDir, QDir(projects()).filePath("acme-shop"));
    EXPECT_TRUE(QFile::exists(QDir(result->projectDir).filePath(".github/workflows/deploy.yml")));
    QFile config(QDir(home()).filePath(".aws/config"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("[profile acme-shop-dev]"));

    availability.reset();
    state->checkAvailability(&view, [&](const AvailabilityResult& r) { availability = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return availability.has_value(); }, 10000));
    EXPECT_EQ(availability->repoTaken, true);

    // A second run into another folder reuses the accounts and the repository; its result is
    // the one that stands.
    const QString elsewhere = scratch.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    state->setDestinationURL(elsewhere);
    const auto again = drain(state->startProvisioning());
    ASSERT_EQ(again.back().step, "Done") << describe(again).toStdString();
    EXPECT_EQ(results.count(), 2);
    EXPECT_EQ(state->provisionResult(), (ProvisionResult{devId, prodId, result->repoURL,
                                                         QDir(elsewhere).filePath("acme-shop")}));
}

TEST_F(AppStateOnFakes, ARunOutlivesItsStateWithoutHandingOverItsResult) {
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    state->setConfig({"demo", "us-east-1", "owner@example.com"});
    state->setSelectedOwner(std::nullopt); // the login owns the repository
    state->setDestinationURL(projects());

    std::promise<void> pushed;
    auto done =
        std::async(std::launch::async, [stream = state->startProvisioning(), &pushed]() mutable {
            std::vector<ProgressEvent> events;
            bool announced = false;
            while (auto event = stream.next()) {
                events.push_back(*event);
                if (!announced && event->step == "Push to GitHub" &&
                    event->status == StepStatus::done) {
                    announced = true;
                    pushed.set_value();
                }
            }
            if (!announced) {
                pushed.set_value();
            }
            return events;
        });
    // The hand-over follows the last step; the state goes before the GUI thread can take it.
    ASSERT_EQ(pushed.get_future().wait_for(60s), std::future_status::ready);
    state.reset();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done.wait_for(0s) == std::future_status::ready; }, 60000));
    const auto events = done.get();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().step, "Done") << describe(events).toStdString();
    EXPECT_TRUE(github.github().repository("octo", "demo"));
}

TEST_F(AppStateOnFakes, ARunAfterTheLaunchRestoreCommitsAsTheGitHubUserWhereGitHasNoIdentity) {
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    const qint64 id = github.github().userID("octo");
    EXPECT_EQ(state->githubUserId(), id);

    // The next launch, on a computer where git was never set up.
    state = makeState();
    bool restored = false;
    state->restoreSession("us-east-1", nullptr, [&] { restored = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, 20000));
    ASSERT_TRUE(state->isAWSSignedIn());
    ASSERT_TRUE(state->isGitHubSignedIn());
    EXPECT_EQ(state->githubUserId(), id);
    auto unconfigured = variables;
    test::dropGitIdentity(unconfigured);
    environment.reset();
    environment.emplace(unconfigured, test::kGitIdentityVariables);

    state->setConfig({"demo", "us-east-1", "owner@example.com"});
    state->setSelectedOwner(std::nullopt);
    state->setDestinationURL(projects());
    const auto events = drain(state->startProvisioning());
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().step, "Done") << describe(events).toStdString();
    const QByteArray noReply =
        "octo <" + QByteArray::number(id) + "+octo@users.noreply.github.com>";
    EXPECT_EQ(test::runProgram("git", {"log", "--format=%an <%ae>|%cn <%ce>"},
                               QDir(projects()).filePath("demo"))
                  .out,
              noReply + '|' + noReply + '\n');
}

} // namespace
} // namespace qf
