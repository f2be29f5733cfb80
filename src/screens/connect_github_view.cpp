/*
 * Runs the GitHub card's device-flow sign-in and keeps its widgets in step with it.
 * signInWithGitHub asks AppState to start the flow, passes the returned code to received, then has
 * AppState complete the sign-in and reports the outcome to ended. Each of these steps updates
 * busy_, start_ and error_ and then calls refresh, which derives the State and shows or hides the
 * widgets to match. The callbacks reach the card only through a QPointer, so an attempt keeps
 * running on AppState's side after the card is destroyed and just stops touching the UI.
 */
#include "screens/connect_github_view.h"

#include "state/app_state.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/connection_header.h"
#include "ui/device_code_panel.h"
#include "ui/inline_message.h"
#include "ui/palette.h"

#include <QVBoxLayout>

namespace qf {

ConnectGitHubView::ConnectGitHubView(AppState& app, QWidget* parent)
    : Card(20, nullptr, parent)
    , app_(&app)
    , header_(new ConnectionHeader(
          QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("GitHub"),
          QStringLiteral("To create a private repository for your project"), false))
    , signIn_(new SecondaryButton(QStringLiteral("Sign in with GitHub")))
    , errorMessage_(new InlineMessage({}, palette::danger(),
                                      QStringLiteral("exclamationmark.triangle.fill"))) {
    auto* content = new QWidget;
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(16);
    layout_->addWidget(header_);
    layout_->addWidget(signIn_, 0, Qt::AlignLeft);
    layout_->addWidget(errorMessage_);
    setContent(content);

    connect(signIn_, &QAbstractButton::clicked, this, &ConnectGitHubView::signInWithGitHub);
    connect(&app, &AppState::isGitHubSignedInChanged, this, &ConnectGitHubView::refresh);
    connect(&app, &AppState::githubLoginChanged, this, &ConnectGitHubView::refresh);
    refresh();
}

// Being signed in outranks any attempt. While busy, a received device start means the user has a
// code to enter (waiting); without one the flow is still starting. Outside an attempt, a kept
// error gives failed.
ConnectGitHubView::State ConnectGitHubView::state() const {
    if (app_ && app_->isGitHubSignedIn()) {
        return State::signedIn;
    }
    if (busy_) {
        return start_ ? State::waiting : State::starting;
    }
    return error_ ? State::failed : State::idle;
}

void ConnectGitHubView::signInWithGitHub() {
    // A click during an attempt, or after AppState is gone, does nothing, so two attempts never
    // overlap.
    if (!app_ || busy_) {
        return;
    }
    busy_ = true;
    // Clearing the old error before refresh hides its message while the new attempt runs.
    error_.reset();
    refresh();
    // Not tied to the card: the attempt finishes and is recorded even when the card is gone.
    const QPointer<ConnectGitHubView> self(this);
    // The raw pointer is captured so the completion call can still be made from inside the
    // callback, where the card, and so app_, may already be gone.
    AppState* app = app_;
    app->startGitHubDeviceFlow(nullptr, [self, app](const Outcome<GitHubDeviceStart>& started) {
        // A failed start ends the attempt with its message; there is nothing to complete.
        if (!started) {
            if (self) {
                self->ended(started.errorMessage());
            }
            return;
        }
        const GitHubDeviceStart start = started.value();
        if (self) {
            // The code is on screen before the browser opens; without the card there is no code
            // to type, so no page either.
            self->received(start);
            Browser::open(start.verificationURI);
        }
        // Runs only while AppState exists: its tasks end with it.
        app->completeGitHubSignIn(start, nullptr, [self](const Outcome<>& completed) {
            if (self) {
                self->ended(completed ? std::nullopt
                                      : std::optional<QString>(completed.errorMessage()));
            }
        });
    });
}

void ConnectGitHubView::received(const GitHubDeviceStart& start) {
    start_ = start;
    refresh();
}

// Clearing start_ makes the next refresh remove the code panel, and clearing busy_ re-enables the
// button. With a null error and no sign-in, state() then gives idle.
void ConnectGitHubView::ended(const std::optional<QString>& error) {
    error_ = error;
    start_.reset();
    busy_ = false;
    refresh();
}

void ConnectGitHubView::refresh() {
    const State current = state();
    const bool signedIn = current == State::signedIn;
    header_->setConnected(signedIn,
                          signedIn ? std::optional<QString>(QStringLiteral("@") +
                                                            app_->githubLogin().value_or(QString()))
                                   : std::nullopt);

    // The panel is rebuilt only when the code or URL differs from what it shows, such as a new
    // userCode from a second attempt. Index 1 places it right after the header, where the sign-in
    // button would be, since that button is hidden while the panel shows.
    const bool showPanel = !signedIn && start_.has_value();
    if (showPanel && (!panel_ || panel_->code() != start_->userCode ||
                      panel_->url() != start_->verificationURI)) {
        delete panel_;
        const QString url = start_->verificationURI;
        panel_ = new DeviceCodePanel(start_->userCode, url, [url] { Browser::open(url); });
        layout_->insertWidget(1, panel_);
        panel_->show();
    } else if (!showPanel && panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    signIn_->setVisible(!signedIn && !showPanel);
    // "Starting…" can show only before a code arrives; once the panel is shown the button is
    // hidden.
    signIn_->setText(busy_ ? QStringLiteral("Starting…") : QStringLiteral("Sign in with GitHub"));
    signIn_->setEnabled(!busy_);
    // The text is replaced only when an error exists. An old text is left in place but stays
    // hidden by the visibility line below.
    if (error_) {
        errorMessage_->setText(*error_);
    }
    errorMessage_->setVisible(!signedIn && error_.has_value());
}

} // namespace qf
