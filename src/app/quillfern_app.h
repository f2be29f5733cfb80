#pragma once

#include "app/app_delegate.h"
#include "app/root_view.h"
#include "awsapi/service_client.h"
#include "http/http_client.h"
#include "state/app_state.h"

#include <QObject>

#include <memory>

namespace qf {

class MainWindow;

// What the services reach the outside world through. main() uses the defaults; tests point
// them at local servers.
struct QuillfernAppWiring {
    std::shared_ptr<const HTTPClient> http{};   // empty: a CurlHttpClient
    std::optional<awsapi::ClientOptions> aws{}; // empty: the default client options
    std::shared_ptr<UpdatePresenter> updates{}; // empty: dialogs
    QString keychainService{};                  // empty: the application id
    QString updateFeed{};                       // empty: the build's feed address
    RootView::ScreenFactory screens{};          // empty: the wizard's screens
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

private:
    Wiring wiring_;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<AppState> appState_;
};

// The screen for each AppState.Screen, in its initial state.
QWidget* makeScreen(AppState::Screen screen, AppState& app);

} // namespace qf
