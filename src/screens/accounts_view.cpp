/*
 * Builds the account screen: two TransitionBox areas, AWS above GitHub, inside a WizardScaffold
 * with a Back/Continue footer. Four AppState change signals all lead to refresh(), which turns
 * each service's sign-in flag and chosen path into an Area through areaFor() and passes it to
 * present(). present() builds new content through makeAWS() or makeGitHub() only when the wanted
 * Area differs from the one shown. When the change came from the question card, it moves the focus
 * into what replaced it. The question card's answers write the path back into AppState, whose
 * change signal brings the loop back to refresh(). Continue is enabled only while both services
 * are signed in.
 */
#include "screens/accounts_view.h"

#include "screens/account_parts.h"
#include "screens/aws_create_checklist_view.h"
#include "screens/connect_aws_view.h"
#include "screens/connect_github_view.h"
#include "screens/github_create_checklist_view.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/info_disclosure.h"
#include "ui/keyboard_focus.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"
#include "ui/typography.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qf {

namespace {

// "an Amazon Web Services account", "a GitHub account": the article the service's name takes.
QString withArticle(const QString& name) {
    // Only the first letter decides, upper-cased first: "Amazon Web Services" starts with 'A' and
    // gives "an Amazon Web Services", while "GitHub" gives "a GitHub". An empty name gives "a ".
    const bool vowel = !name.isEmpty() && QStringLiteral("AEIOU").contains(name.front().toUpper());
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + name;
}

} // namespace

ServiceCard::ServiceCard(const QString& icon, const QString& title, const QString& subtitle,
                         std::function<void(bool)> onChoose, const QString& explanation,
                         QWidget* parent)
    : QWidget(parent)
    , onChoose_(std::move(onChoose))
    , haveOne_(new SecondaryButton(QStringLiteral("Yes, I have one")))
    , needOne_(new SecondaryButton(QStringLiteral("No / Not sure")))
    , explanation_(new InfoDisclosure(QStringLiteral("Why do you need this?"), explanation)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(serviceHeading(icon, title, subtitle));
    // With the AWS title this reads "Do you already have an Amazon Web Services account?".
    question_ = new TextBlock(QStringLiteral("Do you already have ") + withArticle(title) +
                              QStringLiteral(" account?"));
    question_->setTextFont(systemFont(14, QFont::Medium));
    layout->addWidget(question_);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(10);
    answers->addWidget(haveOne_);
    answers->addWidget(needOne_);
    answers->addStretch(1);
    layout->addLayout(answers);
    layout->addWidget(explanation_);

    // "Yes" reports false (no account needed) and "No / Not sure" reports true, matching the
    // meaning of onChoose's argument.
    connect(haveOne_, &QAbstractButton::clicked, this, [this] { onChoose_(false); });
    connect(needOne_, &QAbstractButton::clicked, this, [this] { onChoose_(true); });
}

QString ServiceCard::question() const {
    return question_->text();
}

AccountsView::AccountsView(AppState& app, QString home, QWidget* parent)
    : QWidget(parent)
    , app_(&app)
    , home_(std::move(home)) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // Each area needs its box before the first refresh(), because present() puts the content into
    // area.box.
    for (ServiceArea* area : {&aws_, &github_}) {
        area->box = new TransitionBox;
        layout->addWidget(area->box);
    }
    layout->addStretch(1);

    // The lambdas capture the QPointer rather than this, so a click after AppState is destroyed
    // does nothing.
    const auto onBack = [app = app_] {
        if (app) {
            app->goBack();
        }
    };
    const auto onContinue = [app = app_] {
        if (app) {
            app->advance();
        }
    };
    // Continue starts disabled; refresh() enables it once both services are signed in.
    footer_ = new WizardFooter(QStringLiteral("Back"), onBack, QStringLiteral("Continue"), false,
                               onContinue);
    scaffold_ = new WizardScaffold(
        WizardStep::connect, QStringLiteral("Set up your accounts"),
        QStringLiteral("Quill Fern uses two services to build your project: Amazon Web Services "
                       "for the cloud, and GitHub for your code. Let's get both connected."),
        content, footer_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold_);

    // Any of the four signals reruns the whole refresh(). This is cheap because present() returns
    // early for an area whose Area has not changed.
    for (const auto signal : {&AppState::isAWSSignedInChanged, &AppState::isGitHubSignedInChanged,
                              &AppState::awsPathChanged, &AppState::githubPathChanged}) {
        connect(&app, signal, this, &AccountsView::refresh);
    }
    // The first call fills both areas. Since neither is shown yet, present() uses setContent, with
    // no transition.
    refresh();
}

// Sign-in wins over the answer: signed in with path create gives connect. When not signed in,
// create gives create, connect gives connect, and unknown gives the question card.
AccountsView::Area AccountsView::areaFor(bool signedIn, AppState::AccountPath path) {
    if (signedIn) {
        return Area::connect;
    }
    switch (path) {
    case AppState::AccountPath::create:
        return Area::create;
    case AppState::AccountPath::connect:
        return Area::connect;
    case AppState::AccountPath::unknown:
        break;
    }
    return Area::question;
}

// Once AppState is gone, the areas keep whatever they show.
void AccountsView::refresh() {
    if (!app_) {
        return;
    }
    // Each factory lambda is only called by present() when that area really changes.
    present(aws_, areaFor(app_->isAWSSignedIn(), app_->awsPath()),
            [this](Area area) { return makeAWS(area); });
    present(github_, areaFor(app_->isGitHubSignedIn(), app_->githubPath()),
            [this](Area area) { return makeGitHub(area); });
    footer_->setPrimaryEnabled(app_->isAWSSignedIn() && app_->isGitHubSignedIn());
}

void AccountsView::present(ServiceArea& area, Area wanted,
                           const std::function<QWidget*(Area)>& make) {
    // Returning here keeps existing content alive when an unrelated signal fires, for example the
    // GitHub path changing. Without it, AWS content would be rebuilt and lose any text typed in
    // its fields.
    if (area.shown && area.area == wanted) {
        return;
    }
    // An answer on the question card hands the focus to what it opens.
    const bool answered = area.shown && area.area == Area::question;
    // The reason is taken from the outgoing content while it is still the area's content.
    const Qt::FocusReason reason = handOnReason(area.content);
    area.area = wanted;
    area.content = make(wanted);
    // The first content comes with the screen; later ones replace it in a short transition
    // (the old content may be the sender of the click that led here: it goes later).
    if (area.shown) {
        area.box->swapContent(area.content);
    } else {
        area.box->setContent(area.content);
    }
    area.shown = true;
    // Only an answer moves the focus. A switch caused by sign-in, such as the checklist giving way
    // to the connect card, leaves the focus where it is.
    if (answered) {
        focusFirstTabStop(area.content, reason);
    }
}

// create gives the sign-up checklist and connect gives the connect card with home_. question falls
// out of the switch to the question card.
QWidget* AccountsView::makeAWS(Area area) {
    switch (area) {
    case Area::create:
        return new AWSCreateChecklistView(*app_);
    case Area::connect:
        return new ConnectAWSView(*app_, home_);
    case Area::question:
        break;
    }
    return new Card(20, new ServiceCard(
                            QStringLiteral("cloud.fill"), QStringLiteral("Amazon Web Services"),
                            QStringLiteral("Your own private cloud space, where your project will "
                                           "live."),
                            [app = app_](bool needsAccount) {
                                // needsAccount true (the "No / Not sure" answer) chooses the
                                // create path, and false chooses connect. The path change signal
                                // then makes refresh() swap this card out.
                                if (app) {
                                    app->setAwsPath(needsAccount ? AppState::AccountPath::create
                                                                 : AppState::AccountPath::connect);
                                }
                            },
                            QStringLiteral("AWS runs the servers and storage your app needs. "
                                           "Quill Fern creates separate dev and prod spaces so "
                                           "you can experiment safely.")));
}

// Follows the same mapping as makeAWS: create gives the checklist, connect gives the connect card,
// and question gives the question card.
QWidget* AccountsView::makeGitHub(Area area) {
    switch (area) {
    case Area::create:
        return new GitHubCreateChecklistView(*app_, GitHubCreateChecklistView::defaultSignupURL(),
                                             false);
    case Area::connect:
        return new ConnectGitHubView(*app_);
    case Area::question:
        break;
    }
    return new Card(
        20, new ServiceCard(
                QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("GitHub"),
                QStringLiteral("Where your project's code is stored and versioned."),
                [app = app_](bool needsAccount) {
                    if (app) {
                        // As for AWS, needing an account leads to the create checklist and having
                        // one leads to the connect card.
                        app->setGithubPath(needsAccount ? AppState::AccountPath::create
                                                        : AppState::AccountPath::connect);
                    }
                },
                QStringLiteral("GitHub holds your code in a private repository and "
                               "lets Quill Fern set up automatic deploys for you.")));
}

} // namespace qf
