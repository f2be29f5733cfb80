#pragma once

#include "ui/card.h"

#include <QPointer>

#include <optional>

class QAbstractButton;
class QLineEdit;

namespace qf {

class AppState;
class ChecklistStep;
class InlineMessage;
class TransitionBox;

// For someone without an AWS account: create one on AWS's sign-up page, create an IAM user with
// an access key and paste the pair, which AppState checks; for an account in no organization
// yet, a last step switches AWS Organizations on. It never navigates: once AWS is signed in the
// account screen takes it away.
//
// Both actions run on AppState's side and finish even when the checklist is gone; they use the
// project's region as it is when the button is pressed.
class AWSCreateChecklistView : public Card {
    Q_OBJECT
public:
    explicit AWSCreateChecklistView(AppState& app, QWidget* parent = nullptr);

    // AWS's sign-up page and the console's IAM users page.
    static QString signupURL();
    static QString iamUsersURL();

    bool accountCreated() const { return accountCreated_; }
    bool isBusy() const { return busy_; }
    bool needsOrganization() const { return needsOrg_; }
    const std::optional<QString>& error() const { return error_; }

    ChecklistStep* accountStep() const { return accountStep_; }
    // Present once the account is confirmed.
    ChecklistStep* keyStep() const { return keyStep_; }
    QWidget* organizationStep() const { return organizationStep_; }
    QAbstractButton* openSignupButton() const { return openSignup_; }
    QAbstractButton* createdButton() const { return created_; }
    QAbstractButton* openIAMUsersButton() const { return openIAMUsers_; }
    QLineEdit* accessKeyIdField() const { return accessKeyId_; }
    QLineEdit* secretField() const { return secret_; }
    QAbstractButton* verifyButton() const { return verify_; }
    QAbstractButton* enableButton() const { return enable_; }
    // The steps that come into view run through it.
    TransitionBox* transitionBox() const { return box_; }

private:
    void confirmAccount();
    void verifyAndContinue();
    void enableAndFinish();
    void finished(const std::optional<QString>& error);
    void refresh();

    QPointer<AppState> app_;
    bool accountCreated_ = false;
    bool busy_ = false;
    bool enabling_ = false; // which action runs while busy
    bool needsOrg_ = false;
    std::optional<QString> error_;

    ChecklistStep* accountStep_;
    ChecklistStep* keyStep_;
    QWidget* keyDivider_;
    QWidget* organizationStep_;
    QWidget* organizationDivider_;
    InlineMessage* errorMessage_;
    QAbstractButton* openSignup_;
    QAbstractButton* created_;
    QAbstractButton* openIAMUsers_;
    QLineEdit* accessKeyId_;
    QLineEdit* secret_;
    QAbstractButton* verify_;
    QAbstractButton* enable_;
    TransitionBox* box_ = nullptr;
};

} // namespace qf
