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
    // The size a window opens at when its screen has room for it.
    static constexpr QSize kPreferredSize{960, 680};

    // What the menus ask of the application.
    struct Commands {
        std::function<void()> newWindow; // another window over the same state
        std::function<void()> quit;      // quit, once every run may end
    };

    MainWindow(AppState& app, RootView::ScreenFactory screens, const UpdaterController& updater,
               Commands commands, QWidget* parent = nullptr);

    // The size a window opens at: `preferred`, but no larger than the `available` area of its
    // screen, and never smaller than the `minimum` the window can be laid out in.
    static QSize initialSize(QSize preferred, QSize minimum, QSize available);

    RootView* rootView() const { return root_; }
    // While the application waits for a run before it quits: says so, and takes no input.
    void showQuitting(const QString& notice);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RootView* root_;
    Commands commands_;
};

} // namespace qf
