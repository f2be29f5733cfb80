/*
 * Builds a card with one checklist step whose buttons open the sign-up page in a browser or
 * confirm that the account exists. Confirming is one-way: through the transition box's animation
 * it ticks the step badge, hides the confirm button and adds a ConnectGitHubView to the column
 * under the card. Passing accountCreated runs the same confirmation during construction. connect_
 * is assigned only inside the animation callback, so it stays null until the confirmation has run.
 */
#include "screens/github_create_checklist_view.h"

#include "qf/config.h"
#include "screens/account_parts.h"
#include "screens/connect_github_view.h"
#include "state/app_state.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/keyboard_focus.h"
#include "ui/text_block.h"
#include "ui/transition_box.h"

#include <QVBoxLayout>

namespace qf {

QString GitHubCreateChecklistView::defaultSignupURL() {
    return QStringLiteral("https://") + QString::fromUtf8(config::kGitHubWebHost) +
           QStringLiteral("/signup");
}

GitHubCreateChecklistView::GitHubCreateChecklistView(AppState& app, QString signupURL,
                                                     bool accountCreated, QWidget* parent)
    : QWidget(parent)
    , app_(&app)
    , signupURL_(std::move(signupURL)) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(serviceHeading(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                     QStringLiteral("Set up GitHub"),
                                     QStringLiteral("We'll create your code account together, "
                                                    "step by step.")));
    auto* step = new ChecklistStep(1, QStringLiteral("Create your GitHub account"), 8);
    badge_ = step->badge();
    step->addItem(bodyText(QStringLiteral("It's free — just an email and a username. Verify your "
                                          "email, then come back here."),
                           13));
    openSignup_ = new SecondaryButton(QStringLiteral("Open GitHub sign-up"));
    created_ = new PrimaryButton(QStringLiteral("I've created it"));
    step->addRow({openSignup_, created_});
    layout->addWidget(step);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(14);
    columnLayout->addWidget(new Card(20, content));
    box_ = new TransitionBox(column);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box_);

    connect(openSignup_, &QAbstractButton::clicked, this, [this] { Browser::open(signupURL_); });
    connect(created_, &QAbstractButton::clicked, this, [this] {
        // The connect card that comes in takes the focus.
        const Qt::FocusReason reason = handOnReason(created_);
        confirm();
        focusFirstTabStop(connect_, reason);
    });
    // The confirmation at construction uses the same animated path as the button but moves no
    // focus.
    if (accountCreated) {
        confirm();
    }
}

void GitHubCreateChecklistView::confirm() {
    // The early return keeps a second click or the constructor flag from adding a second connect
    // view. It also stops when the AppState has been destroyed, because app_ is a QPointer and the
    // connect view is built on it.
    if (accountCreated_ || !app_) {
        return;
    }
    accountCreated_ = true;
    // Every visible change happens inside the animation callback, so badge, button and the new
    // connect view change as one transition.
    box_->animate([this] {
        badge_->setDone(true);
        created_->hide();
        connect_ = new ConnectGitHubView(*app_);
        box_->content()->layout()->addWidget(connect_);
        connect_->show();
    });
}

} // namespace qf
