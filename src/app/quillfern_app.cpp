#include "app/quillfern_app.h"

#include "app/main_window.h"
#include "app/update_dialogs.h"
#include "aws/aws_account_checks.h"
#include "aws/aws_auth_service.h"
#include "awsapi/client_factory.h"
#include "github/github_auth_service.h"
#include "http/curl_http_client.h"
#include "provisioning/provisioning_runs.h"
#include "qf/config.h"
#include "screens/accounts_view.h"
#include "screens/application_exit.h"
#include "screens/done_view.h"
#include "screens/intake_view.h"
#include "screens/provisioning_progress_view.h"
#include "screens/welcome_view.h"
#include "secrets/keychain_secret_store.h"
#include "state/background_tasks.h"
#include "ui/browser.h"

#include <QCoreApplication>

namespace qf {

namespace {

Browser::Opener sharedOpener() {
    // Called by the IAM Identity Center sign-in on its worker thread: posted, never waited for.
    return [](const QUrl& url) { Browser::open(url); };
}

} // namespace

QuillfernApp::QuillfernApp(Wiring wiring, QObject* parent)
    : QObject(parent)
    , wiring_(std::move(wiring)) {
    if (!wiring_.http) {
        wiring_.http = std::make_shared<CurlHttpClient>();
    }
    if (!wiring_.updates) {
        wiring_.updates = std::make_shared<DialogUpdatePresenter>();
    }
    if (wiring_.keychainService.isEmpty()) {
        wiring_.keychainService = QString::fromUtf8(config::kApplicationId);
    }
    if (wiring_.updateFeed.isEmpty()) {
        wiring_.updateFeed = QString::fromUtf8(config::kUpdateFeedURL);
    }
    if (!wiring_.screens) {
        wiring_.screens = makeScreen;
    }
    if (!wiring_.exitEventLoop) {
        wiring_.exitEventLoop = [] { QCoreApplication::quit(); };
    }
    const awsapi::ClientOptions aws = wiring_.aws ? *wiring_.aws : awsapi::defaultClientOptions();

    // 1. The delegate, with its updater not started yet.
    appDelegate_ = std::make_unique<AppDelegate>(wiring_.http, wiring_.updates);
    // 2. The AWS sign-in service over the keychain.
    const auto store = std::make_shared<KeychainSecretStore>(wiring_.keychainService);
    AWSAuthService awsAuth(std::make_shared<SDKAWSValidator>(aws),
                           std::make_shared<SDKAWSBootstrapper>(aws), store, aws, sharedOpener());
    // 3. The GitHub sign-in service.
    GitHubAuthService github(QString::fromUtf8(config::kGitHubClientId), wiring_.http, defaultSleep,
                             QString::fromUtf8(config::kGitHubScope));
    // 4. The one state, over the same keychain items, with the default availability checker.
    AppState::Wiring stateWiring;
    stateWiring.http = wiring_.http;
    stateWiring.aws = aws;
    stateWiring.engine = wiring_.engine;
    appState_ = std::make_unique<AppState>(
        std::move(awsAuth), std::move(github),
        std::make_shared<KeychainSecretStore>(wiring_.keychainService), nullptr, stateWiring);
    // Every way out (Quit, the final screen's Done) waits for the runs.
    ApplicationExit::setQuitter([this] { quit(); });
}

QuillfernApp::~QuillfernApp() {
    ApplicationExit::setQuitter({});
    // The windows show the state: they go first.
    for (const QPointer<MainWindow>& window : std::as_const(windows_)) {
        delete window.data();
    }
}

MainWindow* QuillfernApp::newWindow() {
    auto* window = new MainWindow(*appState_, wiring_.screens, appDelegate_->updater(),
                                  {[this] { newWindow(); }, [this] { quit(); }});
    windows_.removeAll(nullptr);
    windows_.append(window);
    window->show();
    return window;
}

void QuillfernApp::quit() {
    ProvisioningRuns::stopAll();
    if (ProvisioningRuns::active() == 0) {
        wiring_.exitEventLoop();
        return;
    }
    if (quitting_ == nullptr) {
        // Polled rather than signalled: a run ends on its own thread, and this wait must leave
        // the event loop free for the run's last hand-over to the GUI thread.
        quitting_ = new QTimer(this);
        quitting_->setInterval(50);
        connect(quitting_, &QTimer::timeout, this, &QuillfernApp::waitForRunsThenExit);
        quitting_->start();
    }
    waitForRunsThenExit();
}

void QuillfernApp::waitForRunsThenExit() {
    ProvisioningRuns::stopAll(); // also a run a window started meanwhile
    if (ProvisioningRuns::active() == 0) {
        quitting_->stop();
        wiring_.exitEventLoop();
        return;
    }
    const QString notice = ProvisioningRuns::finishingAStep()
                               ? QStringLiteral("Finishing the push to GitHub. Quill Fern quits "
                                                "as soon as it is done.")
                               : QStringLiteral("Stopping the current step…");
    for (const QPointer<MainWindow>& window : std::as_const(windows_)) {
        if (window) {
            window->showQuitting(notice);
        }
    }
}

void QuillfernApp::shutdown() {
    closeGuiHandOvers();
    ProvisioningRuns::stopAll();
    // Unbounded on purpose: a push that has started must end before its process does.
    while (!ProvisioningRuns::waitForAll(std::chrono::seconds(1))) {
    }
}

void QuillfernApp::applicationDidFinishLaunching() {
    appDelegate_->applicationDidFinishLaunching(wiring_.updateFeed);
}

QWidget* makeScreen(AppState::Screen screen, AppState& app) {
    switch (screen) {
    case AppState::Screen::welcome:
        return new WelcomeView(app);
    case AppState::Screen::signIn:
        return new AccountsView(app);
    case AppState::Screen::intake:
        return new IntakeView(app);
    case AppState::Screen::progress:
        return new ProvisioningProgressView(app);
    case AppState::Screen::done:
        return new DoneView(app);
    }
    return new WelcomeView(app);
}

} // namespace qf
