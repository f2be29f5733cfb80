#pragma once

#include "app/app_delegate.h"
#include "app/root_view.h"
#include "awsapi/service_client.h"
#include "http/http_client.h"
#include "state/app_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

#include <memory>

namespace qf {

class MainWindow;

// What the services reach the outside world through. main() uses the defaults; tests point
// them at local servers.
struct QuillfernAppWiring {
    std::shared_ptr<const HTTPClient> http{};     // empty: a CurlHttpClient
    std::optional<awsapi::ClientOptions> aws{};   // empty: the default client options
    std::shared_ptr<UpdatePresenter> updates{};   // empty: dialogs
    QString keychainService{};                    // empty: the application id
    QString updateFeed{};                         // empty: the build's feed address
    RootView::ScreenFactory screens{};            // empty: the wizard's screens
    std::shared_ptr<ProvisioningEngine> engine{}; // the fallback run; empty: the simulated one
    std::function<void()> exitEventLoop{};        // empty: QCoreApplication::quit
};

// The application: wires the long-lived services and the one AppState once, and opens windows
// that all show that state.
class QuillfernApp : public QObject {
    Q_OBJECT
public:
    using Wiring = QuillfernAppWiring;

    explicit QuillfernApp(Wiring wiring = {}, QObject* parent = nullptr);
    ~QuillfernApp() override;

    AppDelegate& appDelegate() { return *appDelegate_; }
    AppState& appState() { return *appState_; }

    // A new window over the shared state; it runs its own launch restore when first shown.
    MainWindow* newWindow();
    // To be called once the event loop runs.
    void applicationDidFinishLaunching();

    // Quits: asks every provisioning run to stop and ends the event loop once none is left. A
    // push already started runs to its end first; the windows say so meanwhile.
    void quit();
    // For main(), once the event loop has ended: no run may wait for it any more; runs still
    // going are stopped and waited for (a push runs to its end).
    void shutdown();

private:
    void waitForRunsThenExit();

    Wiring wiring_;
    QList<QPointer<MainWindow>> windows_;
    QTimer* quitting_ = nullptr;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<AppState> appState_;
};

// The screen for each AppState.Screen, in its initial state.
QWidget* makeScreen(AppState::Screen screen, AppState& app);

} // namespace qf
