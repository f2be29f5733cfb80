#pragma once

#include "github/github_auth_service.h"
#include "ui/card.h"

#include <QPointer>

#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace qf {

class AppState;
class ConnectionHeader;
class DeviceCodePanel;
class InlineMessage;

// The GitHub card: signs in through the device flow. It puts the code on screen, then opens the
// verification page, then waits while AppState completes the sign-in; once signed in it shows
// the login.
//
// An attempt runs on AppState's side and finishes even when the card is gone.
class ConnectGitHubView : public Card {
    Q_OBJECT
public:
    enum class State { idle, starting, waiting, failed, signedIn };

    explicit ConnectGitHubView(AppState& app, QWidget* parent = nullptr);

    State state() const;
    const std::optional<GitHubDeviceStart>& start() const { return start_; }
    const std::optional<QString>& error() const { return error_; }

    ConnectionHeader* header() const { return header_; }
    QAbstractButton* signInButton() const { return signIn_; }
    // Present while waiting for the user.
    DeviceCodePanel* codePanel() const { return panel_; }

private:
    void signInWithGitHub();
    void received(const GitHubDeviceStart& start);
    void ended(const std::optional<QString>& error);
    void refresh();

    QPointer<AppState> app_;
    std::optional<GitHubDeviceStart> start_;
    std::optional<QString> error_;
    bool busy_ = false;

    ConnectionHeader* header_;
    QAbstractButton* signIn_;
    DeviceCodePanel* panel_ = nullptr;
    InlineMessage* errorMessage_;
    QVBoxLayout* layout_;
};

} // namespace qf
