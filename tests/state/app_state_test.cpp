// AppState with fake services behind its real ones: navigation, derived values, and the
// operations with the orders in which they assign, observed through the change signals.

#include "app_state_support.h"
#include "provisioning/mock_engine.h"
#include "qt_printers.h"
#include "state/app_state.h"

#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;
using test::ChangeLog;
using test::Reply;
using Screen = AppState::Screen;

// Step names of the MockEngine wired into every test AppState; the default fallback engine checked
// below must use the same list.
const QStringList kSimulatedSteps{"Create dev account", "Create prod account", "Set up GitHub OIDC",
                                  "Write project files", "Push to GitHub"};

// The name has spaces around it yet still passes intake and derives to acme-shop in the plan and
// the expected messages.
ProjectConfig validConfig() {
    return {QStringLiteral(" Acme Shop "), QStringLiteral("us-east-1"),
            QStringLiteral("owner@example.com")};
}

GitHubDeviceStart deviceStart() {
    return {QStringLiteral("device-123"), QStringLiteral("ABCD-1234"),
            QStringLiteral("https://github.com/login/device"), 0, 900};
}

// Drains a stream on a worker thread while the event loop keeps running.
std::vector<ProgressEvent> drain(ProgressStream stream) {
    // The stream is moved into the task, so next() blocks on the worker and not on this thread.
    auto done = std::async(std::launch::async, [stream = std::move(stream)]() mutable {
        std::vector<ProgressEvent> events;
        while (auto event = stream.next()) {
            events.push_back(*event);
        }
        return events;
    });
    // Polls with a zero wait while qWaitFor keeps processing events, so work AppState posts to
    // this thread can feed the stream; after a time-out the failure is recorded and get() still
    // blocks.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return done.wait_for(0s) == std::future_status::ready; }, 10000));
    return done.get();
}

class AppStateTest : public ::testing::Test {
protected:
    // Each test starts with an AppState built on the fixture's fakes; tests that swap a fake (such
    // as http) or need a fresh state call make() again.
    void SetUp() override { state = make(); }

    // A null appStore means a store built from the fixture keychain; a null checker is passed on
    // as it is.
    std::unique_ptr<AppState> make(std::shared_ptr<const SecretStore> appStore = nullptr,
                                   std::shared_ptr<const AvailabilityChecking> checker = nullptr) {
        AppState::Wiring wiring;
        wiring.http = http;
        wiring.aws.http = http; // no run in these tests reaches AWS
        wiring.engine = engine;
        // The GitHub wait callback returns at once, so device-flow polling does not slow the
        // tests.
        return std::make_unique<AppState>(
            AWSAuthService(validator, bootstrapper, std::make_shared<InMemorySecretStore>(store),
                           wiring.aws, {}),
            GitHubAuthService(QStringLiteral("Iv1.test"), http,
                              [](std::chrono::nanoseconds, std::stop_token) {}),
            appStore ? appStore : std::make_shared<InMemorySecretStore>(store), checker, wiring);
    }

    // The fake validator echoes the region, so unless a failure was queued the identity becomes
    // identityIn("us-east-1").
    void signInAWS() {
        Reply<> reply;
        state->connectAWS(AWSMethod::profile(QStringLiteral("org-admin")),
                          QStringLiteral("us-east-1"), nullptr, reply.callback());
        ASSERT_TRUE(reply.wait());
        ASSERT_TRUE(reply.outcome()) << reply.outcome().errorMessage().toStdString();
    }
    // Goes through FakeGitHubHTTP's routes: token gho_fresh, login octo.
    void signInGitHub() {
        Reply<> reply;
        state->completeGitHubSignIn(deviceStart(), nullptr, reply.callback());
        ASSERT_TRUE(reply.wait());
        ASSERT_TRUE(reply.outcome()) << reply.outcome().errorMessage().toStdString();
    }
    // Both signed in, a valid configuration, and on `screen`.
    void reach(Screen screen) {
        signInAWS();
        signInGitHub();
        state->setConfig(validConfig());
        // advance() must move each time, so `screen` must be reachable with both sign-ins and
        // validConfig().
        while (state->screen() != screen) {
            state->advance();
        }
    }

    InMemorySecretStore store; // the keychain, as AppState and the AWS sign-in share it
    std::shared_ptr<test::FakeValidator> validator = std::make_shared<test::FakeValidator>();
    std::shared_ptr<test::FakeBootstrapper> bootstrapper =
        std::make_shared<test::FakeBootstrapper>();
    std::shared_ptr<test::FakeGitHubHTTP> http = std::make_shared<test::FakeGitHubHTTP>();
    // Zero step delay, so simulated runs finish as fast as the stream is drained.
    std::shared_ptr<MockEngine> engine = std::make_shared<MockEngine>(0ns, kSimulatedSteps);
    std::unique_ptr<AppState> state;
};

// --- navigation

struct NavigationCase {
    const char* name;
    Screen from;
    bool awsSignedIn;
    bool githubSignedIn;
    ProjectConfig config;
    // True calls advance(), false calls goBack().
    bool forward;
    Screen expected;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) {
    *os << c.name;
}

class Navigation : public AppStateTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(Navigation, MovesOnlyWhenTheGuardHoldsAndAssignsNothingElse) {
    const NavigationCase& c = GetParam();
    // signIn is reached by one advance() from welcome, and then only the case's services are
    // signed in so the guard can fail; later screens need everything, through reach().
    if (c.from == Screen::signIn) {
        state->advance();
        if (c.awsSignedIn) {
            signInAWS();
        }
        if (c.githubSignedIn) {
            signInGitHub();
        }
    } else if (c.from != Screen::welcome) {
        reach(c.from);
    }
    // Set after reaching the screen so that reach()'s valid config does not mask the case's; the
    // guard is then judged on it.
    state->setConfig(c.config);
    ASSERT_EQ(state->screen(), c.from);

    // Created after the setup so only the move itself is logged.
    ChangeLog log(*state);
    c.forward ? state->advance() : state->goBack();

    EXPECT_EQ(state->screen(), c.expected);
    // A move emits exactly one screenChanged, a refused move emits nothing, and neither touches
    // the config.
    EXPECT_EQ(log.names(), c.expected == c.from ? QStringList{} : QStringList{"screen"});
    EXPECT_EQ(state->config(), c.config);
}

const ProjectConfig kValid = validConfig();
const ProjectConfig kBadEmail{" Acme Shop ", "us-east-1", "owner@example"};
const ProjectConfig kBadRegion{" Acme Shop ", "mars-north-1", "owner@example.com"};
const ProjectConfig kBadName{"Acme Shop!", "us-east-1", "owner@example.com"};
// Its prod address, with "+acme-shop-prod", is one character over AWS's 64.
const ProjectConfig kEmailTooLongForTheAccounts{" Acme Shop ", "us-east-1",
                                                QString(38, u'o') + "@example.com"};
const ProjectConfig kEmpty{};

// Forward from progress needs no valid config (ProgressForward uses kEmpty), and done stays put
// both ways. The too-long email has 38 + 12 = 50 characters, so adding the 15 of +acme-shop-prod
// gives 65.
INSTANTIATE_TEST_SUITE_P(
    EveryScreen, Navigation,
    ::testing::Values(
        NavigationCase{"WelcomeForward", Screen::welcome, false, false, kEmpty, true,
                       Screen::signIn},
        NavigationCase{"WelcomeBack", Screen::welcome, false, false, kEmpty, false,
                       Screen::welcome},
        NavigationCase{"SignInNeither", Screen::signIn, false, false, kValid, true, Screen::signIn},
        NavigationCase{"SignInAWSOnly", Screen::signIn, true, false, kValid, true, Screen::signIn},
        NavigationCase{"SignInGitHubOnly", Screen::signIn, false, true, kValid, true,
                       Screen::signIn},
        NavigationCase{"SignInBoth", Screen::signIn, true, true, kEmpty, true, Screen::intake},
        NavigationCase{"SignInBack", Screen::signIn, true, true, kEmpty, false, Screen::welcome},
        NavigationCase{"IntakeSpacedName", Screen::intake, true, true, kValid, true,
                       Screen::progress},
        NavigationCase{"IntakeBadEmail", Screen::intake, true, true, kBadEmail, true,
                       Screen::intake},
        NavigationCase{"IntakeEmailTooLongForTheAccounts", Screen::intake, true, true,
                       kEmailTooLongForTheAccounts, true, Screen::intake},
        NavigationCase{"IntakeBadRegion", Screen::intake, true, true, kBadRegion, true,
                       Screen::intake},
        NavigationCase{"IntakeBadName", Screen::intake, true, true, kBadName, true, Screen::intake},
        NavigationCase{"IntakeBack", Screen::intake, true, true, kBadName, false, Screen::signIn},
        NavigationCase{"ProgressForward", Screen::progress, true, true, kEmpty, true, Screen::done},
        NavigationCase{"ProgressBack", Screen::progress, true, true, kValid, false, Screen::intake},
        NavigationCase{"DoneForward", Screen::done, true, true, kValid, true, Screen::done},
        NavigationCase{"DoneBack", Screen::done, true, true, kValid, false, Screen::done}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw values 0 to 4 round-trip and index allScreens, so allScreens lists the five screens in
// wizard order with none repeated; -1 and 5 give no screen.
TEST(AppStateScreen, RawValuesAreTheOrderOfTheWizard) {
    for (int raw = 0; raw < 5; ++raw) {
        ASSERT_TRUE(AppState::screenFromRawValue(raw));
        EXPECT_EQ(static_cast<int>(*AppState::screenFromRawValue(raw)), raw);
        EXPECT_EQ(AppState::allScreens[static_cast<size_t>(raw)],
                  *AppState::screenFromRawValue(raw));
    }
    EXPECT_FALSE(AppState::screenFromRawValue(-1));
    EXPECT_FALSE(AppState::screenFromRawValue(5));
    const QSet<Screen> distinct(AppState::allScreens.begin(), AppState::allScreens.end());
    EXPECT_EQ(distinct.size(), 5);
}

TEST_F(AppStateTest, StartsWithTheInitialValuesAndTheStandardFallbackEngine) {
    // Built without Wiring or an availability checker, so the defaults show: a MockEngine with 600
    // ms steps and a LiveAvailabilityChecker.
    const AppState fresh(
        AWSAuthService(validator, bootstrapper, std::make_shared<InMemorySecretStore>(), {}, {}),
        GitHubAuthService(QString(), http), std::make_shared<InMemorySecretStore>());
    EXPECT_EQ(fresh.screen(), Screen::welcome);
    EXPECT_EQ(fresh.config(), ProjectConfig{});
    // The empty config is not blank: its region defaults to us-east-1.
    EXPECT_EQ(fresh.config().region, "us-east-1");
    EXPECT_FALSE(fresh.isAWSSignedIn());
    EXPECT_FALSE(fresh.isGitHubSignedIn());
    EXPECT_EQ(fresh.awsPath(), AppState::AccountPath::unknown);
    EXPECT_EQ(fresh.githubPath(), AppState::AccountPath::unknown);
    EXPECT_FALSE(fresh.awsMethod() || fresh.awsIdentity() || fresh.githubToken() ||
                 fresh.githubLogin() || fresh.selectedOwner() || fresh.provisionResult() ||
                 fresh.destinationURL());
    EXPECT_TRUE(fresh.events().isEmpty());
    EXPECT_TRUE(fresh.availableOwners().isEmpty());
    const auto* fallback = dynamic_cast<const MockEngine*>(&fresh.engine());
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->stepDelay(), 600ms);
    EXPECT_EQ(fallback->steps(), kSimulatedSteps);
    EXPECT_NE(dynamic_cast<const LiveAvailabilityChecker*>(&fresh.availability()), nullptr);
}

TEST_F(AppStateTest, EveryAssignmentNotifiesEvenWhenTheValueIsEqual) {
    // Each setter runs twice with the same value and the log must list each signal twice in setter
    // order, so no setter compares before emitting.
    ChangeLog log(*state);
    for (int round = 0; round < 2; ++round) {
        state->setConfig(ProjectConfig{});
        state->setEvents({});
        state->setAwsPath(AppState::AccountPath::unknown);
        state->setGithubPath(AppState::AccountPath::unknown);
        state->setSelectedOwner(std::nullopt);
        state->setDestinationURL(std::nullopt);
    }
    const QStringList once{"config",     "events",        "awsPath",
                           "githubPath", "selectedOwner", "destinationURL"};
    EXPECT_EQ(log.names(), once + once);
}

// --- derived values

TEST_F(AppStateTest, PlanTakesTheSelectedOwnerOverTheLogin) {
    state->setConfig(validConfig());
    // No GitHub sign-in yet, so neither a selected owner nor a login can name the repo.
    EXPECT_EQ(state->plan().repo, std::nullopt); // no owner at all

    signInGitHub(); // login "octo", selected owner "octo"
    state->setSelectedOwner(QStringLiteral("acme"));
    EXPECT_EQ(state->plan().repo, "acme/acme-shop");
    // With no selected owner the login names the repo.
    state->setSelectedOwner(std::nullopt);
    EXPECT_EQ(state->plan().repo, "octo/acme-shop");
    // The whole plan equals derive() on the name as typed, with its spaces.
    EXPECT_EQ(state->plan(), derive(" Acme Shop ", "owner@example.com", QString("octo")));
}

struct ConfirmationCase {
    const char* name;
    QString projectName;
    std::optional<QString> owner;
    std::optional<QString> folder;
    QString expected;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const ConfirmationCase& c, std::ostream* os) {
    *os << c.name;
}

class Confirmation : public AppStateTest, public ::testing::WithParamInterface<ConfirmationCase> {};

// The message joins the two account names, the repo (or "(no GitHub repo)") and, when a folder is
// set, the scaffold path.
TEST_P(Confirmation, ReadsAsOneSentenceWithTheProjectFolder) {
    const ConfirmationCase& c = GetParam();
    state->setConfig({c.projectName, "us-east-1", "owner@example.com"});
    state->setSelectedOwner(c.owner);
    state->setDestinationURL(c.folder);
    EXPECT_EQ(state->confirmationMessage(), c.expected);
}

// Folder and project slug join with one slash: "/home/me/My Projects/" gives "/home/me/My
// Projects/my-dev-tool", and "/" gives "/demo".
INSTANTIATE_TEST_SUITE_P(
    Shapes, Confirmation,
    ::testing::Values(
        ConfirmationCase{"NoOwner", "Acme Shop", std::nullopt, std::nullopt,
                         "This will create the AWS accounts acme-shop-dev and acme-shop-prod in "
                         "your Organization and a private GitHub repo (no GitHub repo). AWS "
                         "accounts can't be quickly deleted."},
        ConfirmationCase{"NoFolder", "Acme Shop", "example-org", std::nullopt,
                         "This will create the AWS accounts acme-shop-dev and acme-shop-prod in "
                         "your Organization and a private GitHub repo example-org/acme-shop. AWS "
                         "accounts can't be quickly deleted."},
        ConfirmationCase{"WithFolder", "Acme Shop", "example-org", "/Users/me/Projects",
                         "This will create the AWS accounts acme-shop-dev and acme-shop-prod in "
                         "your Organization and a private GitHub repo example-org/acme-shop. AWS "
                         "accounts can't be quickly deleted. The project will be scaffolded at "
                         "/Users/me/Projects/acme-shop."},
        ConfirmationCase{"FolderWithTrailingSlashAndSpace", "my-dev-tool", "octo",
                         "/home/me/My Projects/",
                         "This will create the AWS accounts my-dev-tool-dev and my-dev-tool-prod "
                         "in your Organization and a private GitHub repo octo/my-dev-tool. AWS "
                         "accounts can't be quickly deleted. The project will be scaffolded at "
                         "/home/me/My Projects/my-dev-tool."},
        ConfirmationCase{"RootFolder", "demo", "octo", "/",
                         "This will create the AWS accounts demo-dev and demo-prod in your "
                         "Organization and a private GitHub repo octo/demo. AWS accounts can't "
                         "be quickly deleted. The project will be scaffolded at /demo."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- AWS sign-in

TEST_F(AppStateTest, AWSSignInAssignsMethodIdentityThenSignedIn) {
    struct Case {
        const char* name;
        std::function<void(AppState&, AppState::Completion<>)> start;
        AWSMethod method;
    };
    const Case cases[] = {
        {"profile",
         [](AppState& s, auto done) {
             s.connectAWS(AWSMethod::profile("org-admin"), "eu-west-1", nullptr, done);
         },
         AWSMethod::profile("org-admin")},
        {"key pair",
         [](AppState& s, auto done) {
             // Key and secret are given directly; the expected method is the bare accessKeys()
             // value.
             s.connectAWS("AKIDEXAMPLE", "secret:with:colons", "eu-west-1", nullptr, done);
         },
         AWSMethod::accessKeys()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = make();
        ChangeLog log(*state);
        std::optional<AWSMethod> methodAtIdentity;
        // Records the method at the moment awsIdentityChanged fires, showing the method is
        // assigned before the identity is announced; the method has no signal in ChangeLog.
        QObject::connect(state.get(), &AppState::awsIdentityChanged, state.get(),
                         [&] { methodAtIdentity = state->awsMethod(); });
        Reply<> reply;
        c.start(*state, reply.callback());
        ASSERT_TRUE(reply.wait());
        EXPECT_TRUE(reply.outcome());
        // Identity first, then the signed-in flag, and nothing else.
        EXPECT_EQ(log.names(), (QStringList{"awsIdentity", "isAWSSignedIn"}));
        EXPECT_EQ(methodAtIdentity, c.method);
        // The region comes from the call, eu-west-1, because the fake validator echoes it.
        EXPECT_EQ(state->awsIdentity(), test::identityIn("eu-west-1"));
        EXPECT_TRUE(state->isAWSSignedIn());
    }
}

TEST_F(AppStateTest, AFailedAWSSignInReachesTheCallerAndKeepsTheEarlierSignIn) {
    signInAWS();
    const auto method = state->awsMethod();
    const auto identity = state->awsIdentity();
    ChangeLog log(*state);

    // The queued error makes only this second check fail.
    validator->failNext(std::make_exception_ptr(AuthError::notManagementAccount("999988887777")));
    Reply<> reply;
    state->connectAWS(AWSMethod::profile("other"), "us-east-1", nullptr, reply.callback());
    ASSERT_TRUE(reply.wait());
    ASSERT_FALSE(reply.outcome());
    // value() rethrows the stored AuthError itself, so its kind and account id reach the caller.
    try {
        reply.outcome().value();
        ADD_FAILURE() << "no error";
    } catch (const AuthError& error) {
        EXPECT_EQ(error, AuthError::notManagementAccount("999988887777"));
    }
    EXPECT_EQ(reply.outcome().errorMessage(),
              AuthError::notManagementAccount("999988887777").message());
    // No signal and no change: the earlier profile and identity stay.
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(state->awsMethod(), method);
    EXPECT_EQ(state->awsIdentity(), identity);
    EXPECT_TRUE(state->isAWSSignedIn());
}

TEST_F(AppStateTest, NewAccountWithoutOrganizationSignsInOnlyOnceOrganizationsIsOn) {
    bootstrapper->setReadiness(
        AWSAccountReadiness::needsOrganization(test::identityIn("us-east-1")));
    ChangeLog log(*state);
    Reply<AWSAccountReadiness> checked;
    // The readiness comes back through the completion, and needsOrganization signs nothing in.
    state->connectNewAWSAccount("AKIDNEW", "fresh-secret", "us-east-1", nullptr,
                                checked.callback());
    ASSERT_TRUE(checked.wait());
    ASSERT_TRUE(checked.outcome());
    EXPECT_EQ(checked.outcome().value().kind(), AWSAccountReadiness::Kind::needsOrganization);
    EXPECT_FALSE(state->isAWSSignedIn());
    EXPECT_FALSE(state->awsMethod());
    EXPECT_TRUE(log.names().isEmpty());

    Reply<> enabled;
    // The fake now reports ready, so this assigns the access-key method and identity with the same
    // two signals as connectAWS.
    state->enableAWSOrganization("us-east-1", nullptr, enabled.callback());
    ASSERT_TRUE(enabled.wait());
    ASSERT_TRUE(enabled.outcome()) << enabled.outcome().errorMessage().toStdString();
    EXPECT_TRUE(bootstrapper->organizationCreated());
    EXPECT_EQ(state->awsMethod(), AWSMethod::accessKeys());
    EXPECT_EQ(state->awsIdentity(), test::identityIn("us-east-1"));
    EXPECT_EQ(log.names(), (QStringList{"awsIdentity", "isAWSSignedIn"}));
}

TEST_F(AppStateTest, NewAccountReadinessIsReturnedAndOnlyReadySignsIn) {
    const AWSAccountReadiness cases[] = {
        AWSAccountReadiness::otherOrganization("123456789012", "210987654321"),
        AWSAccountReadiness::ready(test::identityIn("us-east-1")),
    };
    // A fresh AppState per case; the bootstrapper is shared with the fixture, so setReadiness()
    // before the call is enough.
    for (const auto& readiness : cases) {
        state = make();
        bootstrapper->setReadiness(readiness);
        Reply<AWSAccountReadiness> reply;
        state->connectNewAWSAccount("AKIDNEW", "fresh-secret", "us-east-1", nullptr,
                                    reply.callback());
        ASSERT_TRUE(reply.wait());
        ASSERT_TRUE(reply.outcome());
        EXPECT_EQ(reply.outcome().value(), readiness);
        // otherOrganization is returned unchanged but leaves the state signed out.
        const bool ready = readiness.kind() == AWSAccountReadiness::Kind::ready;
        EXPECT_EQ(state->isAWSSignedIn(), ready);
        EXPECT_EQ(state->awsMethod(),
                  ready ? std::optional(AWSMethod::accessKeys()) : std::nullopt);
    }
}

TEST_F(AppStateTest, AnOperationWhoseCallerIsGoneStillRecordsButDoesNotReply) {
    // The view is the caller's context; deleting it before the completion runs must drop the reply
    // but not the assignment.
    auto view = std::make_unique<QObject>();
    Reply<> reply;
    QSignalSpy signedIn(state.get(), &AppState::isAWSSignedInChanged);
    state->connectAWS(AWSMethod::profile("org-admin"), "us-east-1", view.get(), reply.callback());
    view.reset();
    // The spy waits on the event loop until the state signs in.
    ASSERT_TRUE(signedIn.wait(10000));
    EXPECT_TRUE(state->isAWSSignedIn());
    // Gives any queued completion a chance to run before checking that none did.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reply.arrived());
}

// --- GitHub sign-in

TEST_F(AppStateTest, GitHubSignInAssignsInOrderStoresTheTokenAndLoadsTheOwners) {
    ChangeLog log(*state);
    std::optional<QString> tokenAtLogin;
    std::optional<QString> storedAtOwner;
    // tokenAtLogin shows the token is set before githubLogin is announced; storedAtOwner shows it
    // is in the keychain before the owner is.
    QObject::connect(state.get(), &AppState::githubLoginChanged, state.get(),
                     [&] { tokenAtLogin = state->githubToken(); });
    QObject::connect(state.get(), &AppState::selectedOwnerChanged, state.get(),
                     [&] { storedAtOwner = store.get("github-token"); });

    Reply<> reply;
    state->completeGitHubSignIn(deviceStart(), nullptr, reply.callback());
    ASSERT_TRUE(reply.wait());
    ASSERT_TRUE(reply.outcome());

    EXPECT_EQ(log.names(),
              (QStringList{"githubLogin", "isGitHubSignedIn", "selectedOwner", "availableOwners"}));
    EXPECT_EQ(tokenAtLogin, "gho_fresh");
    EXPECT_EQ(storedAtOwner, "gho_fresh");
    EXPECT_EQ(state->githubLogin(), "octo");
    EXPECT_EQ(state->selectedOwner(), "octo");
    // The login leads the owner list, then the organizations in API order.
    EXPECT_EQ(state->availableOwners(), (QStringList{"octo", "acme", "fern-labs"}));
    // The organization request carried the new token.
    EXPECT_EQ(http->tokensSentTo("https://api.github.com/user/orgs"), QStringList{"gho_fresh"});
}

TEST_F(AppStateTest, GitHubSignInSurvivesAFailingOwnerListAndARefusingKeychain) {
    // A 500 for the organizations leaves only the login as owner, and the refusing store built
    // from the fixture keychain throws on every set(), so the token cannot be saved.
    http->route("GET", "https://api.github.com/user/orgs", 500, "{}");
    state = make(std::make_shared<test::RefusingSecretStore>(store));
    Reply<> reply;
    state->completeGitHubSignIn(deviceStart(), nullptr, reply.callback());
    ASSERT_TRUE(reply.wait());
    EXPECT_TRUE(reply.outcome());
    EXPECT_TRUE(state->isGitHubSignedIn());
    EXPECT_EQ(state->githubToken(), "gho_fresh");
    EXPECT_EQ(state->selectedOwner(), "octo");
    EXPECT_EQ(state->availableOwners(), QStringList{"octo"});
    // The fixture keychain never got the token, because the refusing store threw instead of
    // writing.
    EXPECT_EQ(store.get("github-token"), std::nullopt);
}

TEST_F(AppStateTest, AFailedGitHubSignInReachesTheCallerAndAssignsNothing) {
    struct Case {
        const char* name;
        QString url;
        int status;
        QByteArray body;
        AuthError expected;
    };
    const Case cases[] = {
        {"denied", "https://github.com/login/oauth/access_token", 200,
         R"({"error":"access_denied"})", AuthError::githubDenied()},
        {"login refused", "https://api.github.com/user", 401, "{}",
         AuthError::invalidCredentials()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case drops the previous case's override; make() then wires it in.
        http = std::make_shared<test::FakeGitHubHTTP>();
        // The token endpoint is a POST on github.com, the user call a GET on the API.
        http->route(c.url.startsWith("https://github.com") ? "POST" : "GET", c.url, c.status,
                    c.body);
        state = make();
        ChangeLog log(*state);
        Reply<> reply;
        state->completeGitHubSignIn(deviceStart(), nullptr, reply.callback());
        ASSERT_TRUE(reply.wait());
        ASSERT_FALSE(reply.outcome());
        EXPECT_EQ(reply.outcome().errorMessage(), c.expected.message());
        // On failure neither the state nor the keychain receives anything.
        EXPECT_TRUE(log.names().isEmpty());
        EXPECT_FALSE(state->githubToken());
        EXPECT_EQ(store.get("github-token"), std::nullopt);
    }
}

// --- session restore

struct RestoreCase {
    const char* name;
    bool storedMethod;
    bool awsRefused;
    std::optional<QString> storedToken;
    int userStatus;
    bool keychainRefusesReads;
    QStringList expectedChanges;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class Restore : public AppStateTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restore, SignsInWhatIsStoredAndStillValidAndDeletesNothing) {
    const RestoreCase& c = GetParam();
    if (c.storedMethod) {
        // Stores the profile method's JSON under the AWS method key, as an earlier sign-in would
        // have.
        store.set(AWSMethod::profile("org-admin").toJSON(), AWSAuthService::kMethodKey);
    }
    if (c.awsRefused) {
        validator->failNext(std::make_exception_ptr(AuthError::invalidCredentials()));
    }
    if (c.storedToken) {
        store.set(*c.storedToken, "github-token");
    }
    http->route("GET", "https://api.github.com/user", c.userStatus, R"({"login":"octo"})");
    // keychainRefusesReads swaps only AppState's store; the AWS sign-in keeps its own store built
    // from the fixture keychain.
    state = make(c.keychainRefusesReads ? std::make_shared<test::RefusingSecretStore>(store, true)
                                        : nullptr);
    ChangeLog log(*state);

    bool done = false;
    // The restore's completion takes no outcome; it only says both parts are done.
    state->restoreSession("us-east-1", nullptr, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));

    EXPECT_EQ(log.names(), c.expectedChanges);
    // Which services came back is read from the expected signals, and the rest of the state must
    // match.
    const bool aws = c.expectedChanges.contains("isAWSSignedIn");
    const bool github = c.expectedChanges.contains("isGitHubSignedIn");
    EXPECT_EQ(state->isAWSSignedIn(), aws);
    EXPECT_EQ(state->awsMethod(),
              aws ? std::optional(AWSMethod::profile("org-admin")) : std::nullopt);
    EXPECT_EQ(state->isGitHubSignedIn(), github);
    EXPECT_EQ(state->githubToken(), github ? c.storedToken : std::nullopt);
    if (github) {
        EXPECT_EQ(state->selectedOwner(), "octo");
        EXPECT_EQ(state->availableOwners(), (QStringList{"octo", "acme", "fern-labs"}));
    }
    EXPECT_EQ(store.get("github-token"), c.storedToken); // nothing deleted
    // Refused or unreadable entries are left in place.
    EXPECT_EQ(store.get(AWSAuthService::kMethodKey).has_value(), c.storedMethod);
}

const QStringList kAWSRestored{"awsIdentity", "isAWSSignedIn"};
const QStringList kGitHubRestored{"githubLogin", "isGitHubSignedIn", "selectedOwner",
                                  "availableOwners"};

// TokenRefusedByTheAPI answers /user with 401, so GitHub stays signed out while AWS is restored;
// KeychainRefusesToRead stores no AWS method, so nothing comes back.
INSTANTIATE_TEST_SUITE_P(
    Stored, Restore,
    ::testing::Values(
        RestoreCase{"Nothing", false, false, std::nullopt, 200, false, {}},
        RestoreCase{"Both", true, false, "gho_stored", 200, false, kAWSRestored + kGitHubRestored},
        RestoreCase{"GitHubTokenOnly", false, false, "gho_stored", 200, false, kGitHubRestored},
        RestoreCase{"AWSRefusedGitHubStillRestored", true, true, "gho_stored", 200, false,
                    kGitHubRestored},
        RestoreCase{"TokenRefusedByTheAPI", true, false, "gho_revoked", 401, false, kAWSRestored},
        RestoreCase{"KeychainRefusesToRead", false, false, "gho_stored", 200, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A launch restore held at one step while the user signs the same service in anew.
struct LateRestoreCase {
    const char* name;
    bool aws;              // the AWS part is held (else the GitHub part)
    QString heldUrl;       // the GitHub request the restore waits at
    QByteArray heldAnswer; // what that request answers once released
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const LateRestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class LateRestore : public AppStateTest, public ::testing::WithParamInterface<LateRestoreCase> {};

TEST_P(LateRestore, NeverUndoesANewerSignInOfItsServiceButRestoresTheOther) {
    const LateRestoreCase& c = GetParam();
    // Both services have something stored, so the restore tries both.
    store.set(AWSMethod::profile("stored").toJSON(), AWSAuthService::kMethodKey);
    store.set("gho_stored", "github-token");
    if (c.aws) {
        // Parks either the restore's AWS check or its GitHub request to heldUrl.
        validator->holdNext();
    } else {
        http->holdNext("GET", c.heldUrl, c.heldAnswer);
    }
    bool restored = false;
    state->restoreSession("us-east-1", nullptr, [&] { restored = true; });
    // calls() counts the check before it parks, and holding() is true only while the GitHub
    // request waits, so either means the restore is stuck at its step.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return c.aws ? validator->calls() == 1 : http->holding(); }, 10000));

    if (c.aws) {
        Reply<> signedIn;
        // The newer sign-in uses another profile and region than the stored one, so the two can be
        // told apart afterwards.
        state->connectAWS(AWSMethod::profile("typed"), "eu-west-1", nullptr, signedIn.callback());
        ASSERT_TRUE(signedIn.wait());
        ASSERT_TRUE(signedIn.outcome());
    } else {
        signInGitHub();
    }
    // Logs only from the release on, leaving out the newer sign-in's own signals.
    ChangeLog log(*state);
    c.aws ? validator->release() : http->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, 10000));

    // The held service keeps the newer sign-in, in the state and in the keychain; the other
    // one is restored from what was stored.
    EXPECT_EQ(log.names(), c.aws ? kGitHubRestored : QStringList{});
    // After an AWS release only the GitHub part assigns. After a GitHub release nothing does: the
    // AWS part finished before the hold, and the held answer (former-octo or former-org) is
    // dropped.
    EXPECT_EQ(state->awsMethod(), AWSMethod::profile(c.aws ? "typed" : "stored"));
    EXPECT_EQ(state->awsIdentity(), test::identityIn(c.aws ? "eu-west-1" : "us-east-1"));
    EXPECT_EQ(store.get(AWSAuthService::kMethodKey),
              AWSMethod::profile(c.aws ? "typed" : "stored").toJSON());
    EXPECT_EQ(state->githubToken(), c.aws ? "gho_stored" : "gho_fresh");
    EXPECT_EQ(store.get("github-token"), c.aws ? "gho_stored" : "gho_fresh");
    EXPECT_EQ(state->githubLogin(), "octo");
    EXPECT_EQ(state->selectedOwner(), "octo");
    EXPECT_EQ(state->availableOwners(), (QStringList{"octo", "acme", "fern-labs"}));
    EXPECT_TRUE(state->isAWSSignedIn());
    EXPECT_TRUE(state->isGitHubSignedIn());
}

// GitHubLogin parks the /user call and GitHubOwners the /user/orgs call, each with an answer that
// would show if it were applied.
INSTANTIATE_TEST_SUITE_P(
    HeldAt, LateRestore,
    ::testing::Values(LateRestoreCase{"AWSCheck", true, {}, {}},
                      LateRestoreCase{"GitHubLogin", false, "https://api.github.com/user",
                                      R"({"login":"former-octo"})"},
                      LateRestoreCase{"GitHubOwners", false, "https://api.github.com/user/orgs",
                                      R"([{"login":"former-org"}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each further window restores once more: a service signed in already keeps its sign-in, its
// owners and the owner the user chose, and nothing is asked of it; a signed-out one is restored.
TEST_F(AppStateTest, AFurtherRestoreLeavesASignedInServiceAndTheChosenOwnerAlone) {
    store.set(AWSMethod::profile("org-admin").toJSON(), AWSAuthService::kMethodKey);
    store.set("gho_stored", "github-token");
    // Only the launch restore's AWS check fails; later checks succeed.
    validator->failNext(std::make_exception_ptr(AuthError::invalidCredentials()));
    const auto restore = [&] {
        bool done = false;
        state->restoreSession("us-east-1", nullptr, [&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, 10000);
    };
    ASSERT_TRUE(restore()); // the launch: AWS refused this time, GitHub restored
    ASSERT_FALSE(state->isAWSSignedIn());
    ASSERT_EQ(state->availableOwners(), (QStringList{"octo", "acme", "fern-labs"}));
    state->setSelectedOwner(QStringLiteral("acme"));
    // Request count after the launch; a later restore of a signed-in GitHub must add none.
    const std::size_t githubRequests = http->requests().size();

    // First pass: AWS is signed out, so the restore checks it once and restores it. Second pass:
    // both are signed in, so no check and no signal.
    for (const bool awsSignedIn : {false, true}) {
        SCOPED_TRACE(awsSignedIn ? "both signed in" : "AWS signed out");
        const int awsChecks = validator->calls();
        ChangeLog log(*state);
        ASSERT_TRUE(restore());
        EXPECT_EQ(log.names(), awsSignedIn ? QStringList{} : kAWSRestored);
        EXPECT_EQ(validator->calls(), awsChecks + (awsSignedIn ? 0 : 1));
        EXPECT_EQ(http->requests().size(), githubRequests);
        EXPECT_TRUE(state->isAWSSignedIn());
        // The owner picked after the launch survives both restores.
        EXPECT_EQ(state->selectedOwner(), "acme");
        EXPECT_EQ(state->availableOwners(), (QStringList{"octo", "acme", "fern-labs"}));
    }
}

// --- provisioning

TEST_F(AppStateTest, WithoutEverythingARunNeedsTheFallbackEngineRuns) {
    struct Case {
        const char* name;
        bool aws;
        bool github;
        bool folder;
    };
    // Each case lacks one of the AWS sign-in, the GitHub sign-in or the destination folder.
    const Case cases[] = {
        {"no folder", true, true, false},
        {"no AWS sign-in", false, true, true},
        {"no GitHub sign-in", true, false, true},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = make();
        if (c.aws) {
            signInAWS();
        }
        if (c.github) {
            signInGitHub();
        }
        state->setConfig(validConfig());
        if (c.folder) {
            state->setDestinationURL(folder.path());
        }
        ChangeLog log(*state);
        // drain() keeps the event loop running while the run's events are read.
        const auto events = drain(state->startProvisioning());
        QStringList lines;
        for (const auto& event : events) {
            // One line per event, e.g. "Create dev account running" then "Create dev account
            // done", for each step in order.
            lines.append(event.step + " " + toText(event.status));
        }
        QStringList expected;
        for (const QString& step : kSimulatedSteps) {
            expected << step + " running" << step + " done";
        }
        EXPECT_EQ(lines, expected);
        // Lets any queued assignment land before the log is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.names().isEmpty()); // no result, no other assignment
        EXPECT_FALSE(state->provisionResult());
        // Nothing was written into the temporary folder.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

TEST_F(AppStateTest, TwoSimulatedRunsAreIndependent) {
    // Two streams from the same AppState; cancelling the first must not stop the second.
    auto first = state->startProvisioning();
    auto second = state->startProvisioning();
    first.cancel();
    const auto events = drain(std::move(second));
    // Five steps with two events each: 10.
    EXPECT_EQ(events.size(), 2 * static_cast<size_t>(kSimulatedSteps.size()));
    // The cancelled stream yields nothing more.
    EXPECT_EQ(first.next(), std::nullopt);
}

// --- availability

class RecordingChecker : public AvailabilityChecking {
public:
    struct Call {
        ProjectPlan plan;
        std::optional<QString> token;
        std::optional<AWSMethod> method;
        QString region;
    };

    // Records the call under the lock, then, if block_ is set, waits on a predicate that is never
    // true, so only a stop request ends the wait. The result always reports available with the
    // plan's dev account name.
    AvailabilityResult check(const ProjectPlan& plan, const std::optional<QString>& token,
                             const std::optional<AWSMethod>& method, const QString& region,
                             std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({plan, token, method, region});
        }
        if (block_) {
            // Held until the caller goes away.
            std::mutex wait;
            std::condition_variable_any wake;
            std::unique_lock lock(wait);
            wake.wait(lock, stop, [] { return false; });
            // Lets the test see that the wait ended because of a stop.
            stopped_ = stop.stop_requested();
        }
        return {true, {plan.devAccountName}, std::nullopt};
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Read inside check(); tests set it before handing the checker to make().
    bool block_ = false;
    // Atomic because check() writes it on the worker while the test reads it.
    mutable std::atomic<bool> stopped_ = false;

private:
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

TEST_F(AppStateTest, AvailabilityIsCheckedForThePlanTokenMethodAndRegionOfTheMoment) {
    auto checker = std::make_shared<RecordingChecker>();
    state = make(nullptr, checker);
    signInAWS();
    signInGitHub();
    // Checked with eu-west-1 and owner acme; the config change right after the call must not reach
    // the checker.
    state->setConfig({"Acme Shop", "eu-west-1", "owner@example.com"});
    state->setSelectedOwner("acme");

    std::optional<AvailabilityResult> result;
    QObject view;
    state->checkAvailability(&view, [&](const AvailabilityResult& r) { result = r; });
    state->setConfig(validConfig()); // read at the call, not later
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));

    // acme-shop-dev is the dev account name derived from "Acme Shop".
    EXPECT_EQ(*result, (AvailabilityResult{true, {"acme-shop-dev"}, std::nullopt}));
    const auto calls = checker->calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls.front();
    // Plan, token, method and region are all those at the moment of the call.
    EXPECT_EQ(call.plan, derive("Acme Shop", "owner@example.com", QString("acme")));
    EXPECT_EQ(call.token, "gho_fresh");
    EXPECT_EQ(call.method, AWSMethod::profile("org-admin"));
    EXPECT_EQ(call.region, "eu-west-1");
}

TEST_F(AppStateTest, AnAvailabilityCheckEndsWithItsView) {
    auto checker = std::make_shared<RecordingChecker>();
    // The check then blocks until stopped.
    checker->block_ = true;
    state = make(nullptr, checker);
    auto view = std::make_unique<QObject>();
    bool answered = false;
    state->checkAvailability(view.get(), [&](const AvailabilityResult&) { answered = true; });
    // Waits until the worker is inside check() before the view goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker->calls().size() == 1; }, 10000));
    view.reset();
    // The worker lets go of the checker once it has posted its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checker.use_count() == 2; }, 10000));
    QCoreApplication::processEvents();
    // Deleting the view requested the stop, and the answer was not delivered.
    EXPECT_TRUE(checker->stopped_);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace qf
