#pragma once

#include "state/app_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qf {

class AnimatedValue;
class WizardBackground;

// The content of every window: the wizard background under the screen that AppState.screen
// names. A change of screen slides the new one in from the right and the old one out to the
// left, both fading, on one spring. When first shown it restores the stored sign-ins.
class RootView : public QWidget {
    Q_OBJECT
public:
    // Makes the widget for a screen, in its initial state.
    using ScreenFactory = std::function<QWidget*(AppState::Screen, AppState&)>;

    static constexpr int kSlideDistance = 24;
    static inline const QString kLaunchRegion = QStringLiteral("us-east-1");

    RootView(AppState& app, ScreenFactory factory, QWidget* parent = nullptr);

    // The screen shown (the one coming in, during a transition).
    QWidget* currentScreen() const { return current_; }
    // The screen going out, while a transition runs.
    QWidget* leavingScreen() const { return leaving_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showScreen(AppState::Screen screen);
    void place();
    void endTransition();

    AppState& app_;
    ScreenFactory factory_;
    WizardBackground* background_;
    QPointer<QWidget> current_;
    QPointer<QWidget> leaving_;
    AnimatedValue* transition_;
    bool restoreStarted_ = false;
};

} // namespace qf
