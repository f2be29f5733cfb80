#pragma once

#include "app/root_view.h"

#include <QMainWindow>

#include <functional>

namespace qf {

class UpdaterController;

// One window of the application: the root view over the shared AppState, and the menus a Linux
// desktop shows in each window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{820, 580};

    // `newWindow` opens another window over the same state ("New Window").
    MainWindow(AppState& app, RootView::ScreenFactory screens, const UpdaterController& updater,
               std::function<void()> newWindow, QWidget* parent = nullptr);

    RootView* rootView() const { return root_; }

private:
    RootView* root_;
};

} // namespace qf
