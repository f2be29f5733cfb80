#pragma once

#include "aws/aws_account_readiness.h"
#include "aws/aws_auth_service.h"
#include "aws/aws_method.h"
#include "awsapi/service_client.h"
#include "github/github_auth_service.h"
#include "http/http_client.h"
#include "model/progress.h"
#include "model/project_model.h"
#include "provisioning/progress_stream.h"
#include "provisioning/provisioning_engine.h"
#include "secrets/secret_store.h"
#include "state/background_tasks.h"
#include "state/live_availability_checker.h"
#include "state/outcome.h"

#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qf {

// How AppState's own calls reach the outside world, besides its services.
struct AppStateWiring {
    // The shared HTTP session: owner lists, a run's repository, the default availability
    // probe. Empty: a CurlHttpClient.
    std::shared_ptr<const HTTPClient> http{};
    // The clients of a run's AWS operations. Without a transport: the default options.
    awsapi::ClientOptions aws{};
    // The fallback engine. Empty: the five simulated steps of MockEngine::standard().
    std::shared_ptr<ProvisioningEngine> engine{};
};

// The one state of the wizard, shared by every window: what the user typed and chose, both
// sign-ins, the current screen, the progress lines and result of a run, and the services its
// operations reach AWS, GitHub and the keychain through.
//
// Lives on the GUI thread and is used from there only. Every observed property has a getter
// and a signal <name>Changed, emitted on every assignment, even of an equal value; awsMethod,
// githubToken and the services have no signal.
//
// Operations that a screen waits for take a `context` and a completion. Their blocking calls
// run on worker threads; the state is assigned on the GUI thread whatever became of the caller,
// and the completion then runs on the GUI thread, only while `context` still exists (with no
// context: always). Operations are not serialised: the later assignment stands, except that a
// restore never replaces a sign-in.
class AppState : public QObject {
    Q_OBJECT
public:
    enum class Screen { welcome = 0, signIn = 1, intake = 2, progress = 3, done = 4 };
    Q_ENUM(Screen)
    static constexpr std::array<Screen, 5> allScreens = {
        Screen::welcome, Screen::signIn, Screen::intake, Screen::progress, Screen::done};
    // Nothing for a value outside 0 to 4.
    static std::optional<Screen> screenFromRawValue(int value);

    // The user's answer on the account screen, per service.
    enum class AccountPath { unknown, create, connect };
    Q_ENUM(AccountPath)

    template <typename T = void>
    using Completion = std::function<void(const Outcome<T>&)>;

    static inline const QString kGitHubTokenKey = QStringLiteral("github-token");

    using Wiring = AppStateWiring;

    // Without `availability`, the live checker over `wiring.http` and a copy of `awsAuth`.
    AppState(AWSAuthService awsAuth, GitHubAuthService github,
             std::shared_ptr<const SecretStore> store,
             std::shared_ptr<const AvailabilityChecking> availability = nullptr, Wiring wiring = {},
             QObject* parent = nullptr);
    ~AppState() override;

    // --- observed properties
    Screen screen() const { return screen_; }
    const ProjectConfig& config() const { return config_; }
    bool isAWSSignedIn() const { return isAWSSignedIn_; }
    bool isGitHubSignedIn() const { return isGitHubSignedIn_; }
    const QList<ProgressEvent>& events() const { return events_; }
    const std::optional<ValidatedAWSIdentity>& awsIdentity() const { return awsIdentity_; }
    const std::optional<QString>& githubLogin() const { return githubLogin_; }
    AccountPath awsPath() const { return awsPath_; }
    AccountPath githubPath() const { return githubPath_; }
    const std::optional<QString>& selectedOwner() const { return selectedOwner_; }
    const QStringList& availableOwners() const { return availableOwners_; }
    const std::optional<ProvisionResult>& provisionResult() const { return provisionResult_; }
    // The local path of the folder the project folder is created in.
    const std::optional<QString>& destinationURL() const { return destinationURL_; }

    // What the screens assign themselves.
    void setConfig(const ProjectConfig& config);
    void setEvents(const QList<ProgressEvent>& events);
    void setAwsPath(AccountPath path);
    void setGithubPath(AccountPath path);
    void setSelectedOwner(const std::optional<QString>& owner);
    void setDestinationURL(const std::optional<QString>& folder);
    // Otherwise assigned only by a finished run; public so the final screen can be shown and
    // tested with a result without a real run.
    void setProvisionResult(const std::optional<ProvisionResult>& result);

    // --- unobserved
    ProvisioningEngine& engine() const { return *engine_; }
    const std::optional<AWSMethod>& awsMethod() const { return awsMethod_; }
    const std::optional<QString>& githubToken() const { return githubToken_; }
    // GitHub's numeric id of the signed-in user, when its answer gave one.
    const std::optional<qint64>& githubUserId() const { return githubUserId_; }
    const AWSAuthService& awsAuth() const { return awsAuth_; }
    const GitHubAuthService& github() const { return github_; }
    const SecretStore& store() const { return *store_; }
    const AvailabilityChecking& availability() const { return *availability_; }

    // --- navigation
    // To the next screen when the current one's guard holds: both sign-ins on the account
    // screen; a valid project name (normalised), owner e-mail and region on the intake screen.
    void advance();
    // One screen back from the account, intake and progress screens.
    void goBack();

    // --- derived
    // The plan for the typed project, owned by selectedOwner, else githubLogin, else nobody.
    ProjectPlan plan() const;
    // The text of the intake screen's confirmation.
    QString confirmationMessage() const;

    // --- operations
    // Signs in to AWS with a saved profile or IAM Identity Center.
    void connectAWS(const AWSMethod& method, const QString& region, QObject* context,
                    Completion<> done);
    // Signs in to AWS with an access key pair.
    void connectAWS(const QString& accessKeyId, const QString& secretAccessKey,
                    const QString& region, QObject* context, Completion<> done);
    // Checks a newly created account; only `ready` signs AWS in.
    void connectNewAWSAccount(const QString& accessKeyId, const QString& secret,
                              const QString& region, QObject* context,
                              Completion<AWSAccountReadiness> done);
    // Switches on AWS Organizations for the new account and signs AWS in.
    void enableAWSOrganization(const QString& region, QObject* context, Completion<> done);
    // Asks GitHub for a device code; nothing is assigned. The GitHub card shows the code, then
    // hands the start to completeGitHubSignIn.
    void startGitHubDeviceFlow(QObject* context, Completion<GitHubDeviceStart> done);
    // Waits for the user's approval of a started device flow, signs GitHub in, stores the
    // token and loads the repository owners; completes after the owners are loaded.
    void completeGitHubSignIn(const GitHubDeviceStart& start, QObject* context, Completion<> done);
    // Restores the stored AWS sign-in, then the stored GitHub token. Never fails; `done` runs
    // once both parts are over. A service that is signed in already, when the restore begins or
    // when its answer comes, keeps its sign-in, owners and chosen owner: the restore of a
    // further window changes nothing the user chose, and an IAM Identity Center check that
    // waited minutes for the browser must not bring back an older sign-in.
    void restoreSession(const QString& region, QObject* context = nullptr,
                        std::function<void()> done = {});
    // The stream of a new run, started at once: the real engine when both sign-ins and the
    // folder are known, else the fallback engine. A finished real run records its result.
    ProgressStream startProvisioning();
    // --- the run the progress screens show
    // Whether the wizard has just gone from intake to progress (Create confirmed) and no
    // progress screen has started that run yet; the first one to ask takes it. Any other
    // progress screen starts nothing when shown: it follows the going run or shows the last one.
    bool takeRunRequest();
    // Whether a run that a progress screen started is still delivering its lines. A progress
    // screen shown meanwhile follows that run: one folder, one ~/.aws/config and one
    // repository take one run at a time.
    bool isRunGoing() const { return run_ != nullptr; }
    // What takes the going run's events, or null.
    QObject* currentRun() const { return run_; }
    // Called by the progress screen that starts a run, with what takes its events; the run
    // goes until endRun, or until `consumer` is destroyed, which cancels the run (no signal).
    void beginRun(QObject* consumer);
    // The going run's stream has ended and its last line is in `events`.
    void endRun();

    // Whether the plan's repository and accounts exist. Never fails. The check is tied to
    // `context`: its destruction stops the check and drops the answer.
    void checkAvailability(QObject* context, std::function<void(const AvailabilityResult&)> done);

signals:
    void screenChanged();
    void configChanged();
    void isAWSSignedInChanged();
    void isGitHubSignedInChanged();
    void eventsChanged();
    void awsIdentityChanged();
    void githubLoginChanged();
    void awsPathChanged();
    void githubPathChanged();
    void selectedOwnerChanged();
    void availableOwnersChanged();
    void provisionResultChanged();
    void destinationURLChanged();
    // A progress screen has started a run; every other one shows it.
    void runBegan();
    // The going run's stream has ended: every screen showing it moves on or fails with it.
    void runEnded();

private:
    void setScreen(Screen screen);
    void setIsAWSSignedIn(bool signedIn);
    void setIsGitHubSignedIn(bool signedIn);
    void setAwsIdentity(const std::optional<ValidatedAWSIdentity>& identity);
    void setGithubLogin(const std::optional<QString>& login);
    void setAvailableOwners(const QStringList& owners);

    bool intakeChecksPass() const;
    void recordAWSSignIn(const AWSMethod& method, const ValidatedAWSIdentity& identity);
    // Counts one more GitHub sign-in.
    void recordGitHubSignIn(const QString& token, const GitHubUser& user);
    void signInToAWS(std::function<ValidatedAWSIdentity(std::stop_token)> call,
                     const AWSMethod& method, QObject* context, Completion<> done);
    // availableOwners = the listed owners, or the login alone, unless GitHub was signed in anew
    // since `signIn` (the count of the sign-in whose owners these are); then `then`.
    void loadOwners(const QString& token, const QString& login, std::uint64_t signIn,
                    std::function<void()> then);
    // The GitHub half of the restore; `finished` runs when it is over, whatever the outcome.
    void restoreGitHub(std::function<void()> finished);

    Screen screen_ = Screen::welcome;
    ProjectConfig config_;
    bool isAWSSignedIn_ = false;
    bool isGitHubSignedIn_ = false;
    QList<ProgressEvent> events_;
    std::shared_ptr<ProvisioningEngine> engine_;
    std::optional<AWSMethod> awsMethod_;
    std::optional<ValidatedAWSIdentity> awsIdentity_;
    std::optional<QString> githubToken_;
    std::optional<QString> githubLogin_;
    std::optional<qint64> githubUserId_;
    AccountPath awsPath_ = AccountPath::unknown;
    AccountPath githubPath_ = AccountPath::unknown;
    std::optional<QString> selectedOwner_;
    QStringList availableOwners_;
    std::optional<ProvisionResult> provisionResult_;
    std::optional<QString> destinationURL_;
    // GitHub sign-ins recorded so far: an owner list of an older sign-in is dropped.
    std::uint64_t githubSignIns_ = 0;
    bool runRequested_ = false;
    QPointer<QObject> run_;

    const AWSAuthService awsAuth_;
    const GitHubAuthService github_;
    const std::shared_ptr<const SecretStore> store_;
    const std::shared_ptr<const HTTPClient> http_;
    const awsapi::ClientOptions awsClientOptions_;
    const std::shared_ptr<const AvailabilityChecking> availability_;

    // Last: destroyed first, so no task outlives what its delivery touches.
    BackgroundTasks tasks_{this};
};

inline size_t qHash(AppState::Screen screen, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(screen), seed);
}
inline size_t qHash(AppState::AccountPath path, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(path), seed);
}

} // namespace qf
