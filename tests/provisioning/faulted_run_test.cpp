// Whole runs with one fault each: every call a run makes to AWS or GitHub, in turn, meets a
// connection dropped before the answer, an HTTP 500, throttling or a time-out. The run ends with
// Done (the AWS layer's retries or the step itself absorb the fault) or with exactly one Failed
// line; nothing is created twice; and the next run goes on from what this one left, or stops at
// the partial-state check where only one account could be made.
//
// Real parts throughout: the facade over libcurl and TLS to the fake AWS, the repository creator
// to the fake GitHub's API, the file scaffolder, and real git pushing through the fake's proxy.

#include "aws_fixture.h"
#include "recording_collaborators.h"

#include "fakes/github/fake_github_server.h"
#include "github/github_api_repo_creator.h"
#include "provisioning/aws_provisioning_engine.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold/scaffold_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <array>
#include <set>

namespace qf {
namespace {

using namespace std::chrono_literals;

// Short enough to keep the table quick, long enough for any answer over loopback.
constexpr auto kClientTimeout = 2s;
constexpr const char* kGitLowSpeedTime = "2"; // seconds
// An answer held back this long comes after the client gave up; a stopping server ends the wait.
constexpr auto kHeldBack = 30s;

// The program's transport with the request time-out shortened, so that an answer held back
// times out quickly.
class TimeLimitedHTTPClient : public HTTPClient {
public:
    explicit TimeLimitedHTTPClient(std::shared_ptr<const HTTPClient> inner)
        : inner_(std::move(inner)) {}
    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override {
        HTTPRequest limited = request;
        limited.timeout = std::min<std::chrono::milliseconds>(request.timeout, kClientTimeout);
        return inner_->send(limited, stop);
    }

private:
    std::shared_ptr<const HTTPClient> inner_;
};

enum class Fault { droppedConnection, serverError, throttling, timeOut };
constexpr std::array kFaults = {Fault::droppedConnection, Fault::serverError, Fault::throttling,
                                Fault::timeOut};

enum class Outcome {
    completes,    // the fault is absorbed: the run ends with Done
    recovers,     // the run fails; the next one completes
    partialState, // the run fails after the dev account was made; the next stops at the check
};

// One call of a clean run: an AWS operation (the how-manieth of the run), or a GitHub request.
struct Call {
    std::string name; // for the test's name
    QString step;     // the step that is running while it is made
    QString operation{};
    int skip = 0; // calls of the operation before this one
    std::string host{};
    std::string method{};
    std::string path{};
    // By fault, in the order of kFaults.
    std::array<Outcome, 4> outcomes{};
};

constexpr auto C = Outcome::completes;
constexpr auto R = Outcome::recovers;
constexpr auto P = Outcome::partialState;

Call aws(std::string name, QString step, const char* operation, int skip,
         std::array<Outcome, 4> outcomes) {
    return {.name = std::move(name),
            .step = std::move(step),
            .operation = QString::fromLatin1(operation),
            .skip = skip,
            .outcomes = outcomes};
}

Call github(std::string name, QString step, std::string host, std::string method, std::string path,
            std::array<Outcome, 4> outcomes) {
    return {.name = std::move(name),
            .step = std::move(step),
            .host = std::move(host),
            .method = std::move(method),
            .path = std::move(path),
            .outcomes = outcomes};
}

// The calls of a run that makes both accounts, in their order, with the outcome of each fault:
// dropped connection, 500, throttling, time-out. Creating calls are not sent twice, since a lost
// answer, a 500 or a time-out may come after AWS acted; only throttling is retried for them. The
// alias step drops its own failures; a failed repository look-up counts as "not there".
std::vector<Call> runCalls() {
    std::vector<Call> calls = {
        aws("ListAccounts_dev", "Check organization", "ListAccounts", 0, {C, C, C, C}),
        aws("ListAccounts_prod", "Check organization", "ListAccounts", 1, {C, C, C, C}),
    };
    const auto addFor = [&calls](const char* env, std::initializer_list<Call> made) {
        for (Call call : made) {
            call.name += std::string("_") + env;
            calls.push_back(std::move(call));
        }
    };
    for (const auto& [env, index] : {std::pair{"dev", 0}, std::pair{"prod", 1}}) {
        const QString step = index == 0 ? "Dev account" : "Prod account";
        const Outcome afterCreation = index == 0 ? R : P;
        addFor(env, {
                        aws("ListCreateAccountStatus", step, "ListCreateAccountStatus", index,
                            {C, C, C, C}),
                        aws("CreateAccount", step, "CreateAccount", index,
                            {afterCreation, afterCreation, C, afterCreation}),
                        aws("DescribeCreateAccountStatus", step, "DescribeCreateAccountStatus",
                            index, {C, C, C, C}),
                    });
    }
    calls.push_back(github("GetRepository", "GitHub repo", "api.github.com", "GET",
                           "/repos/acme/my-app", {C, C, C, C}));
    calls.push_back(github("CreateRepository", "GitHub repo", "api.github.com", "POST",
                           "/orgs/acme/repos", {R, R, R, R}));
    for (const auto& [env, index] : {std::pair{"dev", 0}, std::pair{"prod", 1}}) {
        const QString step = QStringLiteral("Configure ") + env;
        const int assumed = 3 * index; // each of the three steps enters the member account
        addFor(env, {
                        aws("AssumeRole_alias", step, "AssumeRole", assumed, {C, C, C, C}),
                        aws("ListAccountAliases", step, "ListAccountAliases", index, {C, C, C, C}),
                        aws("CreateAccountAlias", step, "CreateAccountAlias", index, {C, C, C, C}),
                        aws("AssumeRole_provider", step, "AssumeRole", assumed + 1, {C, C, C, C}),
                        aws("ListOpenIDConnectProviders", step, "ListOpenIDConnectProviders", index,
                            {C, C, C, C}),
                        aws("CreateOpenIDConnectProvider", step, "CreateOpenIDConnectProvider",
                            index, {R, R, C, R}),
                        aws("AssumeRole_role", step, "AssumeRole", assumed + 2, {C, C, C, C}),
                        aws("GetRole", step, "GetRole", index, {C, C, C, C}),
                        aws("CreateRole", step, "CreateRole", index, {R, R, C, R}),
                        aws("AttachRolePolicy", step, "AttachRolePolicy", index, {C, C, C, C}),
                    });
    }
    // git's own requests: the push fails, and the next run pushes the same folder again.
    calls.push_back(github("GitAdvertisement", "Push to GitHub", "github.com", "GET",
                           "/acme/my-app.git/info/refs", {R, R, R, R}));
    calls.push_back(github("GitReceivePack", "Push to GitHub", "github.com", "POST",
                           "/acme/my-app.git/git-receive-pack", {R, R, R, R}));
    return calls;
}

const std::vector<Call>& theCalls() {
    static const std::vector<Call> calls = runCalls();
    return calls;
}

struct Case {
    Call call;
    Fault fault;
    Outcome expected;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Call& call : theCalls()) {
        for (std::size_t i = 0; i < kFaults.size(); ++i) {
            all.push_back({call, kFaults[i], call.outcomes[i]});
        }
    }
    return all;
}

const char* faultName(Fault fault) {
    switch (fault) {
    case Fault::droppedConnection:
        return "DroppedConnection";
    case Fault::serverError:
        return "ServerError";
    case Fault::throttling:
        return "Throttling";
    case Fault::timeOut:
        return "TimeOut";
    }
    return "?";
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.call.name << " with " << faultName(c.fault);
}

class FaultedRunTest : public FakeOrganizationTest {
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
        options.http = std::make_shared<TimeLimitedHTTPClient>(options.http);

        github.github().addUser("octo");
        github.github().addOrganization("acme", {"octo"});
        token = QString::fromStdString(github.github().addToken("octo"));

        // git reaches github.com through the fake's proxy, given as git's own setting so that
        // this process's HTTP client keeps its direct mappings. The push's low-speed limit is
        // its own; only the time it allows is shortened here.
        auto variables = test::isolatedGitEnvironment(home());
        variables.insert({{"GIT_CONFIG_COUNT", "1"},
                          {"GIT_CONFIG_KEY_0", "http.proxy"},
                          {"GIT_CONFIG_VALUE_0", github.proxy().url()},
                          {"GIT_SSL_CAINFO", github.caPath().string()},
                          {"GIT_TERMINAL_PROMPT", "0"},
                          {"GIT_HTTP_LOW_SPEED_TIME", kGitLowSpeedTime}});
        environment.emplace(variables);
    }
    void TearDown() override {
        environment.reset();
        FakeOrganizationTest::TearDown();
    }

    QString home() const { return scratch.filePath("home"); }
    QString projects() const { return scratch.filePath("projects"); }
    QString awsConfig() const { return QDir(home()).filePath(".aws/config"); }

    std::vector<ProgressEvent> runToEnd() {
        ProgressStream stream =
            AWSProvisioningEngine::create(
                makeFacade(), std::make_shared<GitHubAPIRepoCreator>(options.http),
                std::make_shared<FileScaffolder>(awsConfig()), projects(), config.region,
                QStringLiteral("acme"), QStringLiteral("octo"), token,
                [this](const ProvisionResult& result) { results.push_back(result); },
                [](std::function<void()> fn) { fn(); })
                ->run(config);
        return drain(stream);
    }

    void inject(const Call& call, Fault fault) {
        if (!call.operation.isEmpty()) {
            // The fake carries a request out before it loses or holds back the answer.
            const fakes::FakeFault made = [&] {
                switch (fault) {
                case Fault::droppedConnection:
                    return fakes::FakeFault::dropAnswer();
                case Fault::serverError:
                    return fakes::FakeFault::serverError(500);
                case Fault::throttling:
                    return fakes::FakeFault::throttling();
                case Fault::timeOut:
                    break;
                }
                return fakes::FakeFault::delay(kHeldBack);
            }();
            aws().inject(call.operation, made, 1, call.skip);
            return;
        }
        // A dropped connection and a time-out come after GitHub acted: the caller cannot tell.
        fakes::GitHubFault made{.host = call.host, .method = call.method, .path = call.path};
        switch (fault) {
        case Fault::droppedConnection:
            made.dropConnection = true;
            made.carryOut = true;
            break;
        case Fault::serverError:
            made.status = 500;
            made.body = R"({"message":"Server Error"})";
            break;
        case Fault::throttling:
            made.status = 429;
            made.body = R"({"message":"You have exceeded a secondary rate limit."})";
            break;
        case Fault::timeOut:
            made.delay = kHeldBack;
            made.carryOut = true;
            break;
        }
        github.github().injectFault(made);
    }

    // The AWS operations and GitHub requests (method and path) made so far.
    std::vector<QString> awsCalls() {
        std::vector<QString> calls;
        for (const auto& request : aws().requests()) {
            calls.push_back(request.operation);
        }
        return calls;
    }
    std::vector<std::string> githubCalls(const std::string& host) {
        std::vector<std::string> calls;
        for (const auto& request : github.github().requests()) {
            if (request.host == host) {
                calls.push_back(request.method + " " + request.path);
            }
        }
        return calls;
    }

    // Nothing exists twice: no account name, no create-account request, no role or identity
    // provider in a member account.
    void expectNoDuplicates() {
        const auto state = aws().state();
        std::multiset<QString> names;
        for (const auto& account : state.accounts) {
            names.insert(account.name);
            std::multiset<QString> roles;
            for (const auto& role : account.roles) {
                roles.insert(role.name.toLower());
            }
            std::multiset<QString> providers;
            for (const auto& provider : account.oidcProviders) {
                providers.insert(provider.url);
            }
            EXPECT_EQ(std::set(roles.begin(), roles.end()).size(), roles.size())
                << account.name.toStdString();
            EXPECT_EQ(std::set(providers.begin(), providers.end()).size(), providers.size())
                << account.name.toStdString();
        }
        EXPECT_LE(names.count("my-app-dev"), 1u);
        EXPECT_LE(names.count("my-app-prod"), 1u);
        std::multiset<QString> requested;
        for (const auto& request : state.createAccountRequests) {
            requested.insert(request.accountName);
        }
        EXPECT_LE(requested.count("my-app-dev"), 1u);
        EXPECT_LE(requested.count("my-app-prod"), 1u);
    }

    // What a completed run leaves: both accounts configured, the repository with the pushed
    // commit, the folder and the profiles.
    void expectProvisioned() {
        ASSERT_EQ(results.size(), 1u);
        const ProvisionResult& result = results.front();
        const auto state = aws().state();
        for (const auto& [id, env, role] :
             {std::tuple{result.devAccountId, DeployEnv::dev, "AppDeployRoleDev"},
              std::tuple{result.prodAccountId, DeployEnv::prod, "AppDeployRoleProd"}}) {
            const fakes::FakeAccount* account = state.account(id);
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(account->alias, account->name);
            EXPECT_EQ(account->oidcProviders.size(), 1u);
            const fakes::FakeRole* deployRole = account->role(role);
            ASSERT_NE(deployRole, nullptr);
            EXPECT_EQ(deployRole->assumeRolePolicyDocument, trustPolicy(id, "acme/my-app", env));
            EXPECT_EQ(deployRole->attachedPolicyArns,
                      QStringList{"arn:aws:iam::aws:policy/AdministratorAccess"});
        }
        const auto repo = github.github().repository("acme", "my-app");
        ASSERT_TRUE(repo);
        EXPECT_EQ(result.repoURL, QString::fromStdString(repo->htmlURL));
        const auto pushed = test::runProgram(
            "git", {"--git-dir", QString::fromStdString(repo->gitDirectory), "rev-parse", "main"});
        EXPECT_EQ(pushed.exitCode, 0) << pushed.err.toStdString();
        EXPECT_TRUE(
            QFile::exists(QDir(result.projectDir).filePath(".github/workflows/deploy.yml")));
        EXPECT_TRUE(test::readBytes(awsConfig()).contains("[profile my-app-prod]"));
    }

    QTemporaryDir scratch;
    fakes::FakeGitHubServer github;
    std::optional<test::ScopedEnvironment> environment;
    QString token;
    std::vector<ProvisionResult> results;
    const ProjectConfig config{QStringLiteral("My App"), QStringLiteral("eu-west-1"),
                               QStringLiteral("me@acme.test")};
};

// The table covers every call of a run, in its order.
TEST_F(FaultedRunTest, TheTableNamesEveryCallOfACleanRun) {
    const auto events = runToEnd();
    ASSERT_EQ(events.size(), 19u) << events.back().detail.value_or("").toStdString();
    ASSERT_NO_FATAL_FAILURE(expectProvisioned());

    std::vector<QString> awsExpected;
    std::vector<std::string> apiExpected;
    std::vector<std::string> gitExpected;
    for (const Call& call : theCalls()) {
        if (!call.operation.isEmpty()) {
            awsExpected.push_back(call.operation);
        } else {
            (call.host == "github.com" ? gitExpected : apiExpected)
                .push_back(call.method + " " + call.path);
        }
    }
    EXPECT_EQ(awsCalls(), awsExpected);
    EXPECT_EQ(githubCalls("api.github.com"), apiExpected);
    EXPECT_EQ(githubCalls("github.com"), gitExpected);
}

class FaultMatrixTest : public FaultedRunTest, public testing::WithParamInterface<Case> {};

TEST_P(FaultMatrixTest, EndsOnceCreatesNothingTwiceAndTheNextRunGoesOn) {
    const Case& c = GetParam();
    inject(c.call, c.fault);

    const auto first = runToEnd();
    ASSERT_FALSE(first.empty());
    const auto failedLines = std::count_if(
        first.begin(), first.end(), [](const auto& event) { return event.step == "Failed"; });
    ASSERT_NO_FATAL_FAILURE(expectNoDuplicates());
    // GitHub's API gets every request once: none is repeated behind the run's back.
    const auto api = githubCalls("api.github.com");
    EXPECT_EQ(std::set(api.begin(), api.end()).size(), api.size()) << testing::PrintToString(api);

    if (c.expected == Outcome::completes) {
        EXPECT_EQ(failedLines, 0);
        EXPECT_EQ(first.size(), 19u) << first.back().step.toStdString() << ": "
                                     << first.back().detail.value_or("").toStdString();
        ASSERT_NO_FATAL_FAILURE(expectProvisioned());
        return;
    }

    EXPECT_EQ(failedLines, 1);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.back().status, StepStatus::failed);
    EXPECT_EQ(rows(first)[first.size() - 2], Row(c.call.step, StepStatus::running, std::nullopt))
        << first.back().detail.value_or("").toStdString();
    EXPECT_TRUE(results.empty());
    if (!c.call.operation.isEmpty()) {
        // The faulted call was the run's last of its kind, sent once.
        EXPECT_EQ(count(c.call.operation), c.call.skip + 1);
    }

    aws().clearFaults();
    const auto second = runToEnd();
    ASSERT_NO_FATAL_FAILURE(expectNoDuplicates());
    if (c.expected == Outcome::partialState) {
        EXPECT_THAT(rows(second),
                    testing::ElementsAre(
                        Row("Check organization", StepStatus::running, std::nullopt),
                        Row("Failed", StepStatus::failed,
                            "Only one of the project's accounts already exists (my-app-dev). "
                            "Resolve this in the AWS Organizations console, then retry.")));
        return;
    }
    ASSERT_EQ(second.back().step, "Done") << second.back().detail.value_or("").toStdString();
    ASSERT_NO_FATAL_FAILURE(expectProvisioned());
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultMatrixTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.call.name + "_" + faultName(info.param.fault);
                         });

} // namespace
} // namespace qf
