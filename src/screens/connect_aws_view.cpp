/*
 * Signs an existing AWS account in, in one of three ways: a saved CLI profile, an access-key pair
 * with a region, or IAM Identity Center (SSO) through the browser. Inside a TransitionBox sit the
 * connection header, the forms, the saved-profile list, a browser wait row and an inline error.
 * Profile names are read in the background whenever the card is shown by the program, and
 * setProfiles() rebuilds the rows. What shows depends on isConnected(), whether any profiles
 * exist, showOtherAWS_ and signingIn_/viaBrowser_. refresh() applies all of it and reruns on field
 * edits and on AppState's AWS sign-in and identity signals. Every method goes through runSignIn(),
 * which allows one sign-in at a time and records its error.
 */
#include "screens/connect_aws_view.h"

#include "aws/saved_profile_names.h"
#include "screens/account_parts.h"
#include "ui/activity_indicator.h"
#include "ui/button_styles.h"
#include "ui/connection_header.h"
#include "ui/divider.h"
#include "ui/info_disclosure.h"
#include "ui/inline_message.h"
#include "ui/keyboard_focus.h"
#include "ui/palette.h"
#include "ui/section_label.h"
#include "ui/soft_field_style.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"
#include "ui/typography.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace qf {

namespace {

// This is the starting text of both the key form's region field and the SSO region field.
const QString kDefaultRegion = QStringLiteral("us-east-1");

QLineEdit* softField(const QString& placeholder, const QString& text = {}, bool masked = false) {
    auto* field = new QLineEdit(text);
    field->setPlaceholderText(placeholder);
    if (masked) {
        field->setEchoMode(QLineEdit::Password);
    }
    SoftFieldStyle::apply(field);
    return field;
}

// Side margins are always zero, and verticalPadding goes above and below. For example,
// column(keys, 10, 4) gives 4 px at the top and bottom and 10 px between the items.
QVBoxLayout* column(QWidget* widget, int spacing, int verticalPadding = 0) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// An empty home falls back to QDir::homePath(), which is where savedProfileNames() is then
// pointed.
ConnectAWSView::ConnectAWSView(AppState& app, QString home, QWidget* parent)
    : Card(20, nullptr, parent)
    , app_(&app)
    , home_(home.isEmpty() ? QDir::homePath() : std::move(home))
    , header_(
          new ConnectionHeader(QStringLiteral("cloud.fill"), QStringLiteral("Amazon Web Services"),
                               QStringLiteral("Your AWS Organization management account"), false)) {
    auto* content = new QWidget;
    auto* layout = column(content, 16);
    layout->addWidget(header_);
    // The build order sets the vertical order of the parts. The focus lambdas read forms_ and
    // profilesBox_ only when clicked, so building forms before profiles is fine.
    forms_ = buildForms();
    layout->addWidget(forms_);
    profilesBox_ = buildProfiles();
    layout->addWidget(profilesBox_);
    browserWait_ = buildBrowserWait();
    layout->addWidget(browserWait_);
    errorMessage_ =
        new InlineMessage({}, palette::danger(), QStringLiteral("exclamationmark.triangle.fill"));
    layout->addWidget(errorMessage_);
    box_ = new TransitionBox(content);
    setContent(box_);

    // awsIdentityChanged matters because the header's account label can only be filled once the
    // identity arrives, which may be after sign-in.
    connect(&app, &AppState::isAWSSignedInChanged, this, &ConnectAWSView::refresh);
    connect(&app, &AppState::awsIdentityChanged, this, &ConnectAWSView::refresh);
    refresh();
}

ConnectAWSView::~ConnectAWSView() = default;

QWidget* ConnectAWSView::buildForms() {
    auto* forms = new QWidget;
    auto* layout = column(forms, 0);
    // This replaces the zero spacing that column() was given.
    layout->setSpacing(16);

    auto* keys = new QWidget;
    auto* keysLayout = column(keys, 10, 4);
    keysLayout->addWidget(new SectionLabel(QStringLiteral("key.fill"),
                                           QStringLiteral("Access keys"), palette::accentDeep()));
    accessKeyId_ = softField(QStringLiteral("Access Key ID"));
    secret_ = softField(QStringLiteral("Secret Access Key"), {}, true);
    region_ = softField(QStringLiteral("Region"), kDefaultRegion);
    signInWithKeys_ = new SecondaryButton(QStringLiteral("Sign in with keys"));
    for (QWidget* item : {static_cast<QWidget*>(accessKeyId_), static_cast<QWidget*>(secret_),
                          static_cast<QWidget*>(region_)}) {
        keysLayout->addWidget(item);
    }
    keysLayout->addWidget(signInWithKeys_, 0, Qt::AlignLeft);
    layout->addWidget(keys);

    auto* sso = new QWidget;
    auto* ssoLayout = column(sso, 10);
    auto* divider = new QWidget;
    // The divider sits in its own padded column so it gets 4 px above and below.
    column(divider, 0, 4)->addWidget(new Divider(1));
    ssoLayout->addWidget(divider);
    ssoLayout->addWidget(new SectionLabel(QStringLiteral("person.badge.key.fill"),
                                          QStringLiteral("IAM Identity Center (SSO)"),
                                          palette::accentDeep()));
    ssoStartURL_ = softField(QStringLiteral("SSO start URL"));
    ssoRegion_ = softField(QStringLiteral("SSO region"), kDefaultRegion);
    ssoAccountId_ = softField(QStringLiteral("Management account ID"));
    ssoRoleName_ = softField(QStringLiteral("Role name"));
    for (QLineEdit* field : {ssoStartURL_, ssoRegion_, ssoAccountId_, ssoRoleName_}) {
        ssoLayout->addWidget(field);
    }
    signInWithSSO_ = new SecondaryButton(QStringLiteral("Sign in with SSO"));
    ssoLayout->addWidget(signInWithSSO_, 0, Qt::AlignLeft);
    layout->addWidget(sso);

    backToProfiles_ = new LinkButton(QStringLiteral("Back to saved profiles"));
    layout->addWidget(backToProfiles_, 0, Qt::AlignLeft);

    // The texts are judged as typed: blanks count.
    for (QLineEdit* field :
         {accessKeyId_, secret_, region_, ssoStartURL_, ssoRegion_, ssoAccountId_, ssoRoleName_}) {
        connect(field, &QLineEdit::textChanged, this, &ConnectAWSView::refresh);
    }
    connect(signInWithKeys_, &QAbstractButton::clicked, this, &ConnectAWSView::signInWithKeys);
    connect(signInWithSSO_, &QAbstractButton::clicked, this, &ConnectAWSView::signInWithSSO);
    // Leaves the forms for the profile list in a transition and moves the focus into the list.
    connect(backToProfiles_, &QAbstractButton::clicked, this, [this] {
        const Qt::FocusReason reason = handOnReason(backToProfiles_);
        box_->animate([this] {
            showOtherAWS_ = false;
            refresh();
        });
        focusFirstTabStop(profilesBox_, reason);
    });
    return forms;
}

QWidget* ConnectAWSView::buildProfiles() {
    auto* box = new QWidget;
    auto* layout = column(box, 8);
    layout->addWidget(bodyText(
        QStringLiteral("These are AWS logins already saved on this computer. Pick the one for "
                       "your organization's main account:"),
        13));
    auto* rows = new QWidget;
    profileRows_ = column(rows, 8);
    layout->addWidget(rows);
    useAnother_ = new ChoiceButton(QStringLiteral("key"), QStringLiteral("Use another method…"));
    layout->addWidget(useAnother_);
    auto* about = new InfoDisclosure(
        QStringLiteral("What are these, and where do they come from?"),
        QStringLiteral(
            "Each one is an AWS “profile” — a saved login for an AWS account, kept on this "
            "computer in the hidden .aws folder by Amazon’s command-line tools (Quill Fern didn’t "
            "create them). The name is just a label someone picked, so it doesn’t tell you which "
            "account it opens.\n\nQuill Fern needs the profile that signs in to your "
            "organization’s main (management) account — the only one allowed to create the new "
            "dev and prod accounts. If none of these are it, choose “Use another method” to paste "
            "keys or use single sign-on."));
    layout->addSpacing(4);
    layout->addWidget(about);
    // The opposite of "Back to saved profiles": it shows the forms in a transition and focuses
    // their first field.
    connect(useAnother_, &QAbstractButton::clicked, this, [this] {
        const Qt::FocusReason reason = handOnReason(useAnother_);
        box_->animate([this] {
            showOtherAWS_ = true;
            refresh();
        });
        focusFirstTabStop(forms_, reason);
    });
    return box;
}

QWidget* ConnectAWSView::buildBrowserWait() {
    auto* box = new QWidget;
    auto* layout = column(box, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(new ActivityIndicator, 0, Qt::AlignVCenter);
    auto* title = new TextBlock(QStringLiteral("Waiting for you to sign in with your browser…"));
    title->setTextFont(systemFont(13, QFont::Medium));
    row->addWidget(title, 1, Qt::AlignVCenter);
    layout->addLayout(row);
    layout->addWidget(bodyText(
        QStringLiteral("Your browser opens the IAM Identity Center page. Sign in there and allow "
                       "the request, then come back here: this card carries on by itself."),
        12));
    return box;
}

// Collects only the rows that are buttons, in layout order from top to bottom, which is the order
// of profiles_.
QList<QAbstractButton*> ConnectAWSView::profileButtons() const {
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < profileRows_->count(); ++i) {
        if (auto* button = qobject_cast<QAbstractButton*>(profileRows_->itemAt(i)->widget())) {
            buttons.append(button);
        }
    }
    return buttons;
}

QAbstractButton* ConnectAWSView::backToProfilesButton() const {
    return backToProfiles_;
}

bool ConnectAWSView::isConnected() const {
    return app_ && app_->isAWSSignedIn();
}

// When not connected, forms and profiles exclude each other. With no profiles the forms show, and
// with profiles they show only after "Use another method…". Once connected, neither shows.
bool ConnectAWSView::showsForms() const {
    return !isConnected() && (profiles_.isEmpty() || showOtherAWS_);
}

bool ConnectAWSView::showsProfiles() const {
    return !isConnected() && !profiles_.isEmpty() && !showOtherAWS_;
}

// Only an SSO sign-in that is still running shows the browser wait row, because the key and
// profile methods pass viaBrowser false.
bool ConnectAWSView::showsBrowserWait() const {
    return !isConnected() && signingIn_ && viaBrowser_;
}

void ConnectAWSView::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    // Only a show made by the program triggers a reload, not a window-system show such as
    // restoring a minimized window. Each reload replaces the list completely.
    if (!event->spontaneous()) {
        loadProfiles();
    }
}

void ConnectAWSView::loadProfiles() {
    // home is copied into the work lambda, so the background read uses no member of the card.
    tasks_.start([home = home_](std::stop_token) { return savedProfileNames(home); },
                 [this](const Outcome<QStringList>& outcome) {
                     // Reading the AWS CLI files cannot fail; unreadable ones count as empty.
                     setProfiles(outcome ? outcome.value() : QStringList());
                 });
}

void ConnectAWSView::setProfiles(const QStringList& profiles) {
    profiles_ = profiles;
    // takeAt(0) returns null once the layout is empty. Both the row widget and its layout item are
    // deleted, so no stale profile buttons remain.
    while (QLayoutItem* item = profileRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& name : profiles_) {
        auto* row = new ChoiceButton(QStringLiteral("person.crop.circle"), name);
        // The name is captured by value, so each row signs in with its own profile even after
        // profiles_ is replaced.
        connect(row, &QAbstractButton::clicked, this, [this, name] { connectProfile(name); });
        profileRows_->addWidget(row);
    }
    // A list that has just become non-empty switches the card from the forms to the profiles,
    // unless the user chose another method.
    refresh();
}

void ConnectAWSView::runSignIn(bool viaBrowser,
                               const std::function<void(AppState&, AppState::Completion<>)>& call) {
    // While a sign-in runs, further clicks on any method are ignored. Once AppState is gone,
    // clicks do nothing.
    if (!app_ || signingIn_) {
        return;
    }
    signingIn_ = true;
    viaBrowser_ = viaBrowser;
    error_.reset();
    refresh();
    // Not tied to the card: the sign-in finishes and is recorded even when the card is gone.
    call(*app_, [self = QPointer<ConnectAWSView>(this)](const Outcome<>& outcome) {
        if (!self) {
            return;
        }
        // signingIn_ is cleared on both outcomes, but error_ is set only on failure. The connected
        // state itself arrives through AppState's signal.
        self->signingIn_ = false;
        if (!outcome) {
            self->error_ = outcome.errorMessage();
        }
        self->refresh();
    });
}

void ConnectAWSView::connectProfile(const QString& name) {
    // A profile sign-in takes its region from the key form's region field, which holds us-east-1
    // unless edited.
    runSignIn(false, [method = AWSMethod::profile(name),
                      region = region_->text()](AppState& app, AppState::Completion<> done) {
        app.connectAWS(method, region, nullptr, std::move(done));
    });
}

void ConnectAWSView::signInWithKeys() {
    runSignIn(false, [id = accessKeyId_->text(), secret = secret_->text(),
                      region = region_->text()](AppState& app, AppState::Completion<> done) {
        app.connectAWS(id, secret, region, nullptr, std::move(done));
    });
}

void ConnectAWSView::signInWithSSO() {
    // The SSO region is used both inside the SSO method and as the sign-in region.
    const QString region = ssoRegion_->text();
    runSignIn(true, [method = AWSMethod::sso(ssoStartURL_->text(), region, ssoAccountId_->text(),
                                             ssoRoleName_->text()),
                     region](AppState& app, AppState::Completion<> done) {
        app.connectAWS(method, region, nullptr, std::move(done));
    });
}

void ConnectAWSView::refresh() {
    const bool connected = isConnected();
    std::optional<QString> label;
    if (connected) {
        // Until AppState has an identity, the label reads "Account " with no ID. The
        // awsIdentityChanged signal fills it in later.
        label = QStringLiteral("Account ") +
                (app_->awsIdentity() ? app_->awsIdentity()->accountId : QString());
    }
    header_->setConnected(connected, label);
    forms_->setVisible(showsForms());
    profilesBox_->setVisible(showsProfiles());
    // The back link appears only when there is a profile list to go back to.
    backToProfiles_->setVisible(!profiles_.isEmpty());
    signInWithKeys_->setEnabled(!accessKeyId_->text().isEmpty() && !secret_->text().isEmpty());
    // Neither button requires a region: keys need the ID and secret, and SSO needs the start URL,
    // account ID and role name.
    signInWithSSO_->setEnabled(!ssoStartURL_->text().isEmpty() &&
                               !ssoAccountId_->text().isEmpty() && !ssoRoleName_->text().isEmpty());
    browserWait_->setVisible(showsBrowserWait());
    // Once connected, any leftover error is hidden, and its text is no longer updated.
    if (error_ && !connected) {
        errorMessage_->setText(*error_);
    }
    errorMessage_->setVisible(error_.has_value() && !connected);
}

} // namespace qf
