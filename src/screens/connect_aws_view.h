#pragma once

#include "state/app_state.h"
#include "state/background_tasks.h"
#include "ui/card.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace qf {

class ConnectionHeader;
class InlineMessage;
class LinkButton;
class TextBlock;
class TransitionBox;

// The AWS card for someone who has an account: one of the AWS CLI profiles saved on this
// computer, an access key pair, or IAM Identity Center. Once AWS is signed in it shows the
// account instead of the forms.
//
// Sign-ins run on AppState's side and finish even when the card is gone. The card keeps no busy
// flag on its buttons; a click while one of its sign-ins runs is ignored.
class ConnectAWSView : public Card {
    Q_OBJECT
public:
    // `home`: where the AWS CLI files are looked for; empty: the user's home folder.
    explicit ConnectAWSView(AppState& app, QString home = {}, QWidget* parent = nullptr);
    ~ConnectAWSView() override;

    const QStringList& profiles() const { return profiles_; }
    // Which branch shows below the header while signed out.
    bool showsForms() const;
    bool showsProfiles() const;
    bool isConnected() const;
    bool isSigningIn() const { return signingIn_; }
    // The note that an IAM Identity Center sign-in waits for the user in the browser.
    bool showsBrowserWait() const;
    const std::optional<QString>& error() const { return error_; }

    ConnectionHeader* header() const { return header_; }
    // Switching between the saved profiles and the other methods runs through it.
    TransitionBox* transitionBox() const { return box_; }
    QList<QAbstractButton*> profileButtons() const;
    QAbstractButton* useAnotherMethodButton() const { return useAnother_; }
    QAbstractButton* backToProfilesButton() const;
    QLineEdit* accessKeyIdField() const { return accessKeyId_; }
    QLineEdit* secretField() const { return secret_; }
    QLineEdit* regionField() const { return region_; }
    QLineEdit* ssoStartURLField() const { return ssoStartURL_; }
    QLineEdit* ssoRegionField() const { return ssoRegion_; }
    QLineEdit* ssoAccountIdField() const { return ssoAccountId_; }
    QLineEdit* ssoRoleNameField() const { return ssoRoleName_; }
    QAbstractButton* signInWithKeysButton() const { return signInWithKeys_; }
    QAbstractButton* signInWithSSOButton() const { return signInWithSSO_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildForms();
    QWidget* buildProfiles();
    QWidget* buildBrowserWait();
    void loadProfiles();
    void setProfiles(const QStringList& profiles);
    void connectProfile(const QString& name);
    void signInWithKeys();
    void signInWithSSO();
    // Runs one sign-in unless one of this card's is already running.
    void runSignIn(bool viaBrowser,
                   const std::function<void(AppState&, AppState::Completion<>)>& call);
    void refresh();

    QPointer<AppState> app_;
    QString home_;
    QStringList profiles_;
    bool showOtherAWS_ = false;
    std::optional<QString> error_;
    bool signingIn_ = false;
    bool viaBrowser_ = false;

    ConnectionHeader* header_;
    TransitionBox* box_ = nullptr;
    QWidget* forms_;
    QWidget* profilesBox_;
    QWidget* browserWait_;
    InlineMessage* errorMessage_;
    QVBoxLayout* profileRows_ = nullptr;
    QAbstractButton* useAnother_ = nullptr;
    LinkButton* backToProfiles_ = nullptr;
    QLineEdit* accessKeyId_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLineEdit* region_ = nullptr;
    QLineEdit* ssoStartURL_ = nullptr;
    QLineEdit* ssoRegion_ = nullptr;
    QLineEdit* ssoAccountId_ = nullptr;
    QLineEdit* ssoRoleName_ = nullptr;
    QAbstractButton* signInWithKeys_ = nullptr;
    QAbstractButton* signInWithSSO_ = nullptr;

    // Last: the profile loads are tied to the card and end with it.
    BackgroundTasks tasks_{this};
};

} // namespace qf
