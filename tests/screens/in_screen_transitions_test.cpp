// The changes a choice makes inside a screen run as a short transition: with motion on, each
// starts one, shows what appears at once (it can take the focus) and leaves no fade behind.

#include "screen_fixture.h"

#include "screens/accounts_view.h"
#include "screens/aws_create_checklist_view.h"
#include "screens/connect_aws_view.h"
#include "screens/connect_github_view.h"
#include "screens/done_view.h"
#include "screens/github_create_checklist_view.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/motion.h"
#include "ui/transition_box.h"

#include <QDir>
#include <QFile>
#include <QGraphicsEffect>

namespace qf {
namespace {

using test::ScreenTest;

// A view on screen, the box its change runs through, the change and what it shows.
struct Transition {
    // `box` runs the change, `change` makes the choice, and `appearing` finds the widget the
    // choice shows, looked up after the change.
    TransitionBox* box = nullptr;
    std::function<void()> change;
    std::function<QWidget*()> appearing;
};

// Declared ahead, because Place's set-up function takes the fixture before the fixture is defined.
class InScreenTransitions;

struct Place {
    const char* name;
    std::function<Transition(InScreenTransitions&)> setUp;
};

void PrintTo(const Place& p, std::ostream* os) {
    *os << p.name;
}

class InScreenTransitions : public ScreenTest, public ::testing::WithParamInterface<Place> {
public:
    // Motion is turned on for these tests and off again in TearDown, so other tests keep running
    // without animation.
    void SetUp() override {
        ScreenTest::SetUp();
        Motion::setEnabled(true);
    }
    void TearDown() override {
        Motion::setEnabled(false);
        ScreenTest::TearDown();
    }

    // These give the place functions the fixture's application state and its show().
    AppState& state() { return *app; }
    template <typename View>
    View* present(View* view) {
        return show(view);
    }
    // Advances the state once before building the accounts view over the test home.
    AccountsView* showAccounts() {
        app->advance();
        return show(new AccountsView(*app, home.path()));
    }
    // Writes an AWS config with two profiles, default and ops, into the test home. It then waits
    // until the view lists both.
    ConnectAWSView* showProfiles() {
        EXPECT_TRUE(QDir(home.path()).mkpath(".aws"));
        QFile file(home.filePath(".aws/config"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[default]\n[profile ops]\n");
        file.close();
        auto* view = show(new ConnectAWSView(*app, home.path()));
        EXPECT_TRUE(eventually([&] { return view->profiles().size() == 2; }));
        return view;
    }
    // Runs `change` as it lands with motion off.
    static void atOnce(const std::function<void()>& change) {
        Motion::setEnabled(false);
        change();
        Motion::setEnabled(true);
    }
};

TEST_P(InScreenTransitions, RunAsTransitionAndLeaveNoFadeBehind) {
    const Transition t = GetParam().setUp(*this);
    ASSERT_NE(t.box, nullptr);
    bool started = false;
    // `started` becomes true the first time the box's progress drops below 1, and stays true,
    // which proves a transition really ran.
    QObject::connect(t.box->progress(), &AnimatedValue::changed,
                     [&] { started = started || t.box->progress()->value() < 1; });
    t.change();
    ASSERT_TRUE(eventually([&] { return started; }));
    // The appearing widget is visible while the box is still animating.
    QWidget* appearing = t.appearing();
    ASSERT_NE(appearing, nullptr);
    EXPECT_TRUE(appearing->isVisible());

    EXPECT_TRUE(eventually([&] { return !t.box->isAnimating(); }));
    EXPECT_TRUE(appearing->isVisible());
    // Once the transition ends, no widget in the box may keep a graphics effect, such as a
    // leftover fade.
    for (const QWidget* widget : t.box->findChildren<QWidget*>()) {
        EXPECT_EQ(widget->graphicsEffect(), nullptr) << widget->metaObject()->className();
    }
}

// Returns nullptr unless `content` is a Card whose content is a ServiceCard.
ServiceCard* questionIn(QWidget* content) {
    auto* card = qobject_cast<Card*>(content);
    return card ? qobject_cast<ServiceCard*>(card->content()) : nullptr;
}

const Place kPlaces[] = {
    {"AccountsAreaChoice",
     [](InScreenTransitions& f) {
         auto* view = f.showAccounts();
         return Transition{view->githubBox(),
                           [view] { questionIn(view->githubContent())->needOneButton()->click(); },
                           [view] { return view->githubContent(); }};
     }},
    {"UseAnotherMethod",
     [](InScreenTransitions& f) {
         auto* view = f.showProfiles();
         return Transition{view->transitionBox(),
                           [view] { view->useAnotherMethodButton()->click(); },
                           [view] { return view->accessKeyIdField(); }};
     }},
    {"BackToSavedProfiles",
     [](InScreenTransitions& f) {
         auto* view = f.showProfiles();
         // First switches to the access-key form at once, then times the way back to the saved
         // profiles.
         f.atOnce([view] { view->useAnotherMethodButton()->click(); });
         return Transition{view->transitionBox(), [view] { view->backToProfilesButton()->click(); },
                           [view] { return view->useAnotherMethodButton(); }};
     }},
    {"GitHubAccountCreated",
     [](InScreenTransitions& f) {
         auto* view = f.present(new GitHubCreateChecklistView(
             f.state(), GitHubCreateChecklistView::defaultSignupURL(), false));
         return Transition{view->transitionBox(), [view] { view->createdButton()->click(); },
                           [view] { return view->connectView(); }};
     }},
    {"AWSAccountCreated",
     [](InScreenTransitions& f) {
         auto* view = f.present(new AWSCreateChecklistView(f.state()));
         return Transition{view->transitionBox(), [view] { view->createdButton()->click(); },
                           [view] { return view->accessKeyIdField(); }};
     }},
    {"AWSOrganizationNeeded",
     [](InScreenTransitions& f) {
         auto* view = f.present(new AWSCreateChecklistView(f.state()));
         // Confirms the new account at once and fills in the keys, then times the verify step that
         // reveals the button for the organization.
         f.atOnce([view] { view->createdButton()->click(); });
         view->accessKeyIdField()->setText("AKIANEW");
         view->secretField()->setText("secret");
         // With nothing scripted, the check answers that the account needs an organization.
         return Transition{view->transitionBox(), [view] { view->verifyButton()->click(); },
                           [view] { return view->enableButton(); }};
     }},
    {"KeyRemoved",
     [](InScreenTransitions& f) {
         // The create path makes the key card appear, so its "removed" button exists.
         f.state().setAwsPath(AppState::AccountPath::create);
         auto* view = f.present(new DoneView(f.state()));
         return Transition{view->keyTransitionBox(), [view] { view->keyRemovedButton()->click(); },
                           [view] { return view->keyRemovedLabel(); }};
     }},
};

INSTANTIATE_TEST_SUITE_P(Places, InScreenTransitions, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qf
