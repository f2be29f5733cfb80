#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace qf {

class AppState;
class ConnectGitHubView;
class StepBadge;
class TransitionBox;

// For someone without a GitHub account: a one-step checklist that opens GitHub's sign-up page,
// and once the user says the account exists, the GitHub card below it to sign in with.
class GitHubCreateChecklistView : public QWidget {
    Q_OBJECT
public:
    GitHubCreateChecklistView(AppState& app, QString signupURL, bool accountCreated = false,
                              QWidget* parent = nullptr);

    // GitHub's sign-up page on the configured web host.
    static QString defaultSignupURL();

    bool accountCreated() const { return accountCreated_; }
    StepBadge* badge() const { return badge_; }
    QAbstractButton* openSignupButton() const { return openSignup_; }
    QAbstractButton* createdButton() const { return created_; }
    // Present once the account is confirmed.
    ConnectGitHubView* connectView() const { return connect_; }
    // The confirmation runs through it.
    TransitionBox* transitionBox() const { return box_; }

private:
    void confirm();

    QPointer<AppState> app_;
    QString signupURL_;
    bool accountCreated_ = false;
    StepBadge* badge_ = nullptr;
    QAbstractButton* openSignup_ = nullptr;
    QAbstractButton* created_ = nullptr;
    ConnectGitHubView* connect_ = nullptr;
    TransitionBox* box_ = nullptr;
};

} // namespace qf
