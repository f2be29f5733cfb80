#include "state/app_state.h"

#include "awsapi/client_factory.h"
#include "github/github_api_repo_creator.h"
#include "github/github_owners_service.h"
#include "http/curl_http_client.h"
#include "provisioning/aws_provisioning_engine.h"
#include "provisioning/mock_engine.h"
#include "provisioning/sdk_provisioning_facade.h"
#include "scaffold/file_scaffolder.h"
#include "scaffold/git_process.h"
#include "scaffold/project_templates.h"

#include <QDir>
#include <QPointer>

#include <utility>

namespace qf {

namespace {

std::shared_ptr<const HTTPClient> sharedSession(std::shared_ptr<const HTTPClient> http) {
    return http ? std::move(http) : std::make_shared<CurlHttpClient>();
}

awsapi::ClientOptions runClientOptions(awsapi::ClientOptions options) {
    return options.http ? std::move(options) : awsapi::defaultClientOptions();
}

// Whoever asked for an operation: told of its end only while it still exists.
class Caller {
public:
    explicit Caller(QObject* context)
        : context_(context)
        , tied_(context != nullptr) {}

    template <typename Function, typename... Arguments>
    void reply(const Function& function, const Arguments&... arguments) const {
        if (function && (!tied_ || context_)) {
            function(arguments...);
        }
    }

private:
    QPointer<QObject> context_;
    bool tied_;
};

// The project folder: the chosen folder with the project's base name appended, as a plain path
// without a trailing separator.
QString projectFolderPath(QString folder, const QString& baseName) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    if (baseName.isEmpty()) {
        return folder;
    }
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder + baseName;
}

} // namespace

std::optional<AppState::Screen> AppState::screenFromRawValue(int value) {
    if (value < 0 || value >= static_cast<int>(allScreens.size())) {
        return std::nullopt;
    }
    return allScreens[static_cast<std::size_t>(value)];
}

AppState::AppState(AWSAuthService awsAuth, GitHubAuthService github,
                   std::shared_ptr<const SecretStore> store,
                   std::shared_ptr<const AvailabilityChecking> availability, Wiring wiring,
                   QObject* parent)
    : QObject(parent)
    , engine_(wiring.engine ? std::move(wiring.engine)
                            : std::make_shared<MockEngine>(MockEngine::standard()))
    , awsAuth_(std::move(awsAuth))
    , github_(std::move(github))
    , store_(std::move(store))
    , http_(sharedSession(std::move(wiring.http)))
    , awsClientOptions_(runClientOptions(std::move(wiring.aws)))
    , availability_(availability ? std::move(availability)
                                 : std::make_shared<const LiveAvailabilityChecker>(
                                       LiveAvailabilityChecker::liveCheckRepo(http_),
                                       LiveAvailabilityChecker::liveListAccounts(awsAuth_))) {}

AppState::~AppState() = default;

// --- properties

void AppState::setScreen(Screen screen) {
    if (screen != Screen::progress) {
        runRequested_ = false;
    }
    screen_ = screen;
    emit screenChanged();
}

void AppState::setConfig(const ProjectConfig& config) {
    config_ = config;
    emit configChanged();
}

void AppState::setIsAWSSignedIn(bool signedIn) {
    isAWSSignedIn_ = signedIn;
    emit isAWSSignedInChanged();
}

void AppState::setIsGitHubSignedIn(bool signedIn) {
    isGitHubSignedIn_ = signedIn;
    emit isGitHubSignedInChanged();
}

void AppState::setEvents(const QList<ProgressEvent>& events) {
    events_ = events;
    emit eventsChanged();
}

void AppState::setAwsIdentity(const std::optional<ValidatedAWSIdentity>& identity) {
    awsIdentity_ = identity;
    emit awsIdentityChanged();
}

void AppState::setGithubLogin(const std::optional<QString>& login) {
    githubLogin_ = login;
    emit githubLoginChanged();
}

void AppState::setAwsPath(AccountPath path) {
    awsPath_ = path;
    emit awsPathChanged();
}

void AppState::setGithubPath(AccountPath path) {
    githubPath_ = path;
    emit githubPathChanged();
}

void AppState::setSelectedOwner(const std::optional<QString>& owner) {
    selectedOwner_ = owner;
    emit selectedOwnerChanged();
}

void AppState::setAvailableOwners(const QStringList& owners) {
    availableOwners_ = owners;
    emit availableOwnersChanged();
}

void AppState::setProvisionResult(const std::optional<ProvisionResult>& result) {
    provisionResult_ = result;
    emit provisionResultChanged();
}

void AppState::setDestinationURL(const std::optional<QString>& folder) {
    destinationURL_ = folder;
    emit destinationURLChanged();
}

// --- navigation

bool AppState::intakeChecksPass() const {
    // All three are evaluated; the intake screen shows their messages itself.
    const bool nameValid = !validateProjectName(normalizedProjectName(config_.projectName));
    const bool emailValid = !validateOwnerEmail(config_.ownerEmail, config_.projectName);
    const bool regionValid = !validateRegion(config_.region);
    return nameValid && emailValid && regionValid;
}

void AppState::advance() {
    switch (screen_) {
    case Screen::welcome:
        setScreen(Screen::signIn);
        break;
    case Screen::signIn:
        if (isAWSSignedIn_ && isGitHubSignedIn_) {
            setScreen(Screen::intake);
        }
        break;
    case Screen::intake:
        if (intakeChecksPass()) {
            // Set before the screen changes: the progress screen that shows first takes it.
            runRequested_ = true;
            setScreen(Screen::progress);
        }
        break;
    case Screen::progress:
        setScreen(Screen::done);
        break;
    case Screen::done:
        break;
    }
}

void AppState::goBack() {
    switch (screen_) {
    case Screen::signIn:
        setScreen(Screen::welcome);
        break;
    case Screen::intake:
        setScreen(Screen::signIn);
        break;
    case Screen::progress:
        setScreen(Screen::intake);
        break;
    case Screen::welcome:
    case Screen::done:
        break;
    }
}

// --- derived

ProjectPlan AppState::plan() const {
    return derive(config_.projectName, config_.ownerEmail,
                  selectedOwner_ ? selectedOwner_ : githubLogin_);
}

QString AppState::confirmationMessage() const {
    const ProjectPlan current = plan();
    QString message = QStringLiteral("This will create the AWS accounts ") +
                      current.devAccountName + QStringLiteral(" and ") + current.prodAccountName +
                      QStringLiteral(" in your Organization and a private GitHub repo ") +
                      current.repo.value_or(QStringLiteral("(no GitHub repo)")) +
                      QStringLiteral(". AWS accounts can't be quickly deleted.");
    if (destinationURL_) {
        message += QStringLiteral(" The project will be scaffolded at ") +
                   projectFolderPath(*destinationURL_, projectBaseName(current)) +
                   QStringLiteral(".");
    }
    return message;
}

// --- AWS sign-in

void AppState::recordAWSSignIn(const AWSMethod& method, const ValidatedAWSIdentity& identity) {
    awsMethod_ = method;
    setAwsIdentity(identity);
    setIsAWSSignedIn(true);
}

void AppState::signInToAWS(std::function<ValidatedAWSIdentity(std::stop_token)> call,
                           const AWSMethod& method, QObject* context, Completion<> done) {
    tasks_.start(std::move(call), [this, method, caller = Caller(context), done = std::move(done)](
                                      const Outcome<ValidatedAWSIdentity>& outcome) {
        if (outcome) {
            recordAWSSignIn(method, outcome.value());
        }
        caller.reply(done, Outcome<>::of(outcome));
    });
}

void AppState::connectAWS(const AWSMethod& method, const QString& region, QObject* context,
                          Completion<> done) {
    signInToAWS([auth = awsAuth_, method,
                 region](std::stop_token stop) { return auth.signIn(method, region, stop); },
                method, context, std::move(done));
}

void AppState::connectAWS(const QString& accessKeyId, const QString& secretAccessKey,
                          const QString& region, QObject* context, Completion<> done) {
    signInToAWS(
        [auth = awsAuth_, accessKeyId, secretAccessKey, region](std::stop_token stop) {
            return auth.signIn(accessKeyId, secretAccessKey, region, stop);
        },
        AWSMethod::accessKeys(), context, std::move(done));
}

void AppState::connectNewAWSAccount(const QString& accessKeyId, const QString& secret,
                                    const QString& region, QObject* context,
                                    Completion<AWSAccountReadiness> done) {
    tasks_.start(
        [auth = awsAuth_, accessKeyId, secret, region](std::stop_token stop) {
            return auth.signInNewAccount(accessKeyId, secret, region, stop);
        },
        [this, caller = Caller(context),
         done = std::move(done)](const Outcome<AWSAccountReadiness>& outcome) {
            if (outcome) {
                if (const auto* ready =
                        std::get_if<AWSAccountReadiness::Ready>(&outcome.value().value)) {
                    recordAWSSignIn(AWSMethod::accessKeys(), ready->identity);
                }
            }
            caller.reply(done, outcome);
        });
}

void AppState::enableAWSOrganization(const QString& region, QObject* context, Completion<> done) {
    signInToAWS([auth = awsAuth_,
                 region](std::stop_token stop) { return auth.enableOrganization(region, stop); },
                AWSMethod::accessKeys(), context, std::move(done));
}

// --- GitHub sign-in

void AppState::recordGitHubSignIn(const QString& token, const GitHubUser& user) {
    ++githubSignIns_;
    githubToken_ = token;
    githubUserId_ = user.id;
    setGithubLogin(user.login);
    setIsGitHubSignedIn(true);
}

void AppState::loadOwners(const QString& token, const QString& login, std::uint64_t signIn,
                          std::function<void()> then) {
    tasks_.start(
        [owners = GitHubOwnersService(http_), token](std::stop_token stop) {
            return owners.listOwners(token, stop);
        },
        [this, login, signIn, then = std::move(then)](const Outcome<QStringList>& outcome) {
            // The owners of an older sign-in would not match the login shown now.
            if (githubSignIns_ == signIn) {
                setAvailableOwners(outcome ? outcome.value() : QStringList{login});
            }
            then();
        });
}

void AppState::startGitHubDeviceFlow(QObject* context, Completion<GitHubDeviceStart> done) {
    tasks_.start([github = github_](std::stop_token stop) { return github.startDeviceFlow(stop); },
                 [caller = Caller(context), done = std::move(done)](
                     const Outcome<GitHubDeviceStart>& outcome) { caller.reply(done, outcome); });
}

void AppState::completeGitHubSignIn(const GitHubDeviceStart& start, QObject* context,
                                    Completion<> done) {
    struct SignedIn {
        QString token;
        GitHubUser user;
    };
    tasks_.start(
        [github = github_, start](std::stop_token stop) {
            QString token =
                github.pollForToken(start.deviceCode, start.interval, start.expiresIn, stop);
            GitHubUser user = github.fetchUser(token, stop);
            return SignedIn{std::move(token), std::move(user)};
        },
        [this, caller = Caller(context), done = std::move(done)](const Outcome<SignedIn>& outcome) {
            if (!outcome) {
                caller.reply(done, Outcome<>::of(outcome));
                return;
            }
            const SignedIn& signedIn = outcome.value();
            recordGitHubSignIn(signedIn.token, signedIn.user);
            try {
                store_->set(signedIn.token, kGitHubTokenKey);
            } catch (...) {
                // Signed in for this launch only.
            }
            setSelectedOwner(signedIn.user.login);
            loadOwners(signedIn.token, signedIn.user.login, githubSignIns_,
                       [caller, done] { caller.reply(done, Outcome<>::success()); });
        });
}

// --- session restore

void AppState::restoreSession(const QString& region, QObject* context, std::function<void()> done) {
    auto restoreGitHubPart = [this, caller = Caller(context), done = std::move(done)] {
        restoreGitHub([caller, done] { caller.reply(done); });
    };
    // A further window restores too: a service signed in already stays as it is, with the
    // owner chosen for it, and is not asked again; only a signed-out one is restored.
    if (isAWSSignedIn_) {
        restoreGitHubPart();
        return;
    }
    tasks_.start(
        [auth = awsAuth_, region](std::stop_token stop) { return auth.restore(region, stop); },
        [this, restoreGitHubPart = std::move(restoreGitHubPart)](
            const Outcome<std::optional<RestoredAWSSignIn>>& outcome) {
            // A failed restore leaves AWS signed out; GitHub is restored either way. A sign-in
            // recorded meanwhile is newer than what the restore read, and the keychain holds it.
            if (outcome && outcome.value() && !isAWSSignedIn_) {
                recordAWSSignIn(outcome.value()->method, outcome.value()->identity);
            }
            restoreGitHubPart();
        });
}

void AppState::restoreGitHub(std::function<void()> finished) {
    if (isGitHubSignedIn_) {
        finished();
        return;
    }
    std::optional<QString> token;
    try {
        token = store_->get(kGitHubTokenKey);
    } catch (...) {
        token.reset();
    }
    if (!token) {
        finished();
        return;
    }
    tasks_.start(
        [github = github_, token = *token](std::stop_token stop) {
            return github.fetchUser(token, stop);
        },
        [this, token = *token, finished = std::move(finished)](const Outcome<GitHubUser>& outcome) {
            // A failed lookup keeps the stored token; a sign-in recorded meanwhile
            // stands.
            if (!outcome || isGitHubSignedIn_) {
                finished();
                return;
            }
            const QString& login = outcome.value().login;
            recordGitHubSignIn(token, outcome.value());
            setSelectedOwner(login);
            loadOwners(token, login, githubSignIns_, finished);
        });
}

// --- provisioning

ProgressStream AppState::startProvisioning() {
    if (!githubToken_ || !awsMethod_ || !githubLogin_ || !destinationURL_) {
        return engine_->run(config_);
    }
    auto facade = std::make_shared<const SDKProvisioningFacade>(
        [auth = awsAuth_, method = *awsMethod_](std::stop_token stop) {
            return auth.credentialSource(method)->resolve(stop);
        },
        config_.region, awsClientOptions_);
    auto repoCreator = std::make_shared<const GitHubAPIRepoCreator>(http_);
    auto scaffolder = std::make_shared<const FileScaffolder>(
        QDir(QDir::homePath()).filePath(QStringLiteral(".aws/config")), runGitProcess,
        GitIdentity::gitHubNoReply(*githubLogin_, githubUserId_));
    // The engine hands the result over on the GUI thread; by then this state may be gone.
    auto onResult = [self = QPointer<AppState>(this)](const ProvisionResult& result) {
        if (self) {
            self->setProvisionResult(result);
        }
    };
    const auto engine = AWSProvisioningEngine::create(
        std::move(facade), std::move(repoCreator), std::move(scaffolder), *destinationURL_,
        config_.region, selectedOwner_.value_or(*githubLogin_), *githubLogin_, *githubToken_,
        std::move(onResult), guiThreadExecutor(thread()));
    return engine->run(config_);
}

bool AppState::takeRunRequest() {
    return std::exchange(runRequested_, false);
}

void AppState::beginRun(QObject* consumer) {
    runRequested_ = false;
    run_ = consumer;
    emit runBegan();
}

void AppState::endRun() {
    run_ = nullptr;
    emit runEnded();
}

// --- availability

void AppState::checkAvailability(QObject* context,
                                 std::function<void(const AvailabilityResult&)> done) {
    tasks_.start(
        [checker = availability_, plan = plan(), token = githubToken_, method = awsMethod_,
         region = config_.region](std::stop_token stop) {
            return checker->check(plan, token, method, region, stop);
        },
        [caller = Caller(context),
         done = std::move(done)](const Outcome<AvailabilityResult>& outcome) {
            caller.reply(done, outcome ? outcome.value() : AvailabilityResult{});
        },
        context);
}

} // namespace qf
