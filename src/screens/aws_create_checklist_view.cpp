#include "screens/aws_create_checklist_view.h"

#include "qf/config.h"
#include "screens/account_parts.h"
#include "state/app_state.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/divider.h"
#include "ui/info_disclosure.h"
#include "ui/inline_message.h"
#include "ui/keyboard_focus.h"
#include "ui/palette.h"
#include "ui/section_label.h"
#include "ui/soft_field_style.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace qf {

namespace {

// A masked field echoes as a password, which the secret access key uses.
QLineEdit* keyField(const QString& placeholder, bool masked) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    if (masked) {
        field->setEchoMode(QLineEdit::Password);
    }
    SoftFieldStyle::apply(field);
    return field;
}

// The management account ID from the readiness result is quoted inside the sentence, between
// "managed by account " and the closing parenthesis.
QString otherOrganizationMessage(const QString& managementAccountId) {
    return QStringLiteral("This account already belongs to another AWS Organization (managed by "
                          "account ") +
           managementAccountId +
           QStringLiteral("), so it can't be used here. Please create or use a different AWS "
                          "account.");
}

} // namespace

// The host comes from the build's config and the path is fixed, so both URLs change only with that
// config.
QString AWSCreateChecklistView::signupURL() {
    return QStringLiteral("https://") + QString::fromUtf8(config::kAWSSignInHost) +
           QStringLiteral("/signup?request_type=register");
}

QString AWSCreateChecklistView::iamUsersURL() {
    return QStringLiteral("https://") + QString::fromUtf8(config::kAWSConsoleHost) +
           QStringLiteral("/iam/home#/users");
}

// Every part is created here and stays for the view's whole life. The steps that are not yet
// reached are hidden by refresh(), not created later.
AWSCreateChecklistView::AWSCreateChecklistView(AppState& app, QWidget* parent)
    : Card(20, nullptr, parent)
    , app_(&app)
    , accountStep_(new ChecklistStep(1, QStringLiteral("Create your AWS account")))
    , keyStep_(new ChecklistStep(2, QStringLiteral("Give Quill Fern a key")))
    , keyDivider_(new Divider(1))
    , organizationStep_(new QWidget)
    , organizationDivider_(new Divider(1))
    , errorMessage_(
          new InlineMessage({}, palette::danger(), QStringLiteral("exclamationmark.triangle.fill")))
    , openSignup_(new SecondaryButton(QStringLiteral("Open AWS sign-up")))
    , created_(new PrimaryButton(QStringLiteral("I've created it")))
    , openIAMUsers_(new SecondaryButton(QStringLiteral("Open IAM Users")))
    , accessKeyId_(keyField(QStringLiteral("Access Key ID"), false))
    , secret_(keyField(QStringLiteral("Secret Access Key"), true))
    , verify_(new PrimaryButton(QStringLiteral("Verify and continue")))
    , enable_(new PrimaryButton(QStringLiteral("Enable and finish"))) {
    accountStep_->addItem(bodyText(QStringLiteral("It's free to start and takes a few minutes — "
                                                  "you'll need an email address and a card for "
                                                  "verification."),
                                   13));
    accountStep_->addRow({openSignup_, created_});

    keyStep_->addItem(bodyText(
        QStringLiteral("In the AWS console, create an IAM user with administrator access, then "
                       "create an access key for that user and paste both values here. This lets "
                       "Quill Fern set things up for you."),
        13));
    keyStep_->addItem(openIAMUsers_, Qt::AlignLeft);
    keyStep_->addItem(accessKeyId_);
    keyStep_->addItem(secret_);
    keyStep_->addItem(new InfoDisclosure(
        QStringLiteral("Is it safe to paste my key here?"),
        QStringLiteral("Yes. The key stays on this computer and is only used to set up your "
                       "accounts. When everything's done, Quill Fern will show you how to remove "
                       "it for good measure.")));
    keyStep_->addItem(verify_, Qt::AlignLeft);

    auto* organization = new QVBoxLayout(organizationStep_);
    organization->setContentsMargins(0, 0, 0, 0);
    organization->setSpacing(10);
    organization->addWidget(new SectionLabel(
        QStringLiteral("wand.and.stars"), QStringLiteral("One more step"), palette::accentDeep()));
    organization->addWidget(bodyText(
        QStringLiteral("Your account is ready. Quill Fern will switch on AWS Organizations for "
                       "you — it's what safely groups your dev and prod accounts."),
        13));
    organization->addWidget(enable_, 0, Qt::AlignLeft);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(
        serviceHeading(QStringLiteral("cloud.fill"), QStringLiteral("Set up Amazon Web Services"),
                       QStringLiteral("We'll create your cloud account together, step by step.")));
    // The static_casts give the braced list one element type, QWidget*, so the range-for can
    // deduce it.
    for (QWidget* item :
         {static_cast<QWidget*>(accountStep_), keyDivider_, static_cast<QWidget*>(keyStep_),
          organizationDivider_, organizationStep_, static_cast<QWidget*>(errorMessage_)}) {
        layout->addWidget(item);
    }
    // Wrapping the content in a TransitionBox lets later visibility changes made inside
    // box_->animate() appear as a transition.
    box_ = new TransitionBox(content);
    setContent(box_);

    connect(openSignup_, &QAbstractButton::clicked, this, [] { Browser::open(signupURL()); });
    connect(openIAMUsers_, &QAbstractButton::clicked, this, [] { Browser::open(iamUsersURL()); });
    // The reason is taken before confirmAccount() changes the checklist, and then the focus goes
    // into the key step it reveals.
    connect(created_, &QAbstractButton::clicked, this, [this] {
        // The key step that comes in takes the focus.
        const Qt::FocusReason reason = handOnReason(created_);
        confirmAccount();
        focusFirstTabStop(keyStep_, reason);
    });
    connect(verify_, &QAbstractButton::clicked, this, &AWSCreateChecklistView::verifyAndContinue);
    connect(enable_, &QAbstractButton::clicked, this, &AWSCreateChecklistView::enableAndFinish);
    // Emptiness is judged on the text as typed: blanks count.
    connect(accessKeyId_, &QLineEdit::textChanged, this, &AWSCreateChecklistView::refresh);
    connect(secret_, &QLineEdit::textChanged, this, &AWSCreateChecklistView::refresh);
    // The first refresh hides the key and organization steps and keeps Verify disabled until both
    // key fields have text.
    refresh();
}

void AWSCreateChecklistView::confirmAccount() {
    // The flag is set inside animate() so that the key step coming into view runs through the
    // transition.
    box_->animate([this] {
        accountCreated_ = true;
        refresh();
    });
}

void AWSCreateChecklistView::verifyAndContinue() {
    // busy_ is shared by both actions, so a click on either button while one runs is ignored.
    if (!app_ || busy_) {
        return;
    }
    busy_ = true;
    // A retry starts fresh: the old error disappears and the organization step hides again while
    // the check runs. enabling_ false selects the "Checking…" label.
    enabling_ = false;
    error_.reset();
    needsOrg_ = false;
    refresh();
    // Not tied to the checklist: the check finishes, and signs AWS in, even when it is gone.
    app_->connectNewAWSAccount(
        accessKeyId_->text(), secret_->text(), app_->config().region, nullptr,
        [self =
             QPointer<AWSCreateChecklistView>(this)](const Outcome<AWSAccountReadiness>& outcome) {
            // If the checklist was destroyed, nothing is left to update. The sign-in itself is
            // handled on AppState's side.
            if (!self) {
                return;
            }
            std::optional<QString> error;
            // The result is handled in this order: a failure shows its message, and an account in
            // another organization shows otherOrganizationMessage. needsOrganization reveals the
            // last step without an error. Any other kind leaves no error; the account screen then
            // swaps this view away once AWS is signed in.
            if (!outcome) {
                error = outcome.errorMessage();
            } else if (const auto* other = std::get_if<AWSAccountReadiness::OtherOrganization>(
                           &outcome.value().value)) {
                error = otherOrganizationMessage(other->managementAccountId);
            } else if (outcome.value().kind() == AWSAccountReadiness::Kind::needsOrganization) {
                self->box_->animate([&self] {
                    self->needsOrg_ = true;
                    self->refresh();
                });
            }
            // This is reached on every branch, so busy_ is cleared even when only the organization
            // step was revealed.
            self->finished(error);
        });
}

// Works like verifyAndContinue, but with enabling_ true, so only Enable shows "Finishing…".
// needsOrg_ is left as is, so the step stays visible.
void AWSCreateChecklistView::enableAndFinish() {
    if (!app_ || busy_) {
        return;
    }
    busy_ = true;
    enabling_ = true;
    error_.reset();
    refresh();
    app_->enableAWSOrganization(
        app_->config().region, nullptr,
        [self = QPointer<AWSCreateChecklistView>(this)](const Outcome<>& outcome) {
            if (self) {
                // Success passes nullopt, which hides any earlier error.
                self->finished(outcome ? std::nullopt
                                       : std::optional<QString>(outcome.errorMessage()));
            }
        });
}

// This is the shared end of both actions: it stores the outcome's error or nullopt and frees the
// buttons.
void AWSCreateChecklistView::finished(const std::optional<QString>& error) {
    error_ = error;
    busy_ = false;
    refresh();
}

// Every visible state is recomputed from the flags on each call, so calling it twice changes
// nothing.
void AWSCreateChecklistView::refresh() {
    accountStep_->badge()->setDone(accountCreated_);
    keyDivider_->setVisible(accountCreated_);
    keyStep_->setVisible(accountCreated_);
    organizationDivider_->setVisible(needsOrg_);
    organizationStep_->setVisible(needsOrg_);
    // Only the running action's button shows that it runs; both are disabled meanwhile.
    verify_->setText(busy_ && !enabling_ ? QStringLiteral("Checking…")
                                         : QStringLiteral("Verify and continue"));
    // Verify needs the view to be idle and both fields to be non-empty. A field holding only
    // spaces counts as filled.
    verify_->setEnabled(!busy_ && !accessKeyId_->text().isEmpty() && !secret_->text().isEmpty());
    enable_->setText(busy_ && enabling_ ? QStringLiteral("Finishing…")
                                        : QStringLiteral("Enable and finish"));
    enable_->setEnabled(!busy_);
    // The text is replaced only when there is an error. With none, the old text stays but is
    // hidden by the next line.
    if (error_) {
        errorMessage_->setText(*error_);
    }
    errorMessage_->setVisible(error_.has_value());
}

} // namespace qf
