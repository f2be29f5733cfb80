/*
 * Tests the main window and its root view against a shared AppState. They check that the screen
 * factory builds the right view class for each screen, and that RootView animates a screen change
 * and settles. They check that several windows restore sign-in once and share state, and that the
 * window keeps its minimum size and starts within its screen. They also check the File menu, and
 * the Help menu's update item under each updater timing. Real windows are shown, so several tests
 * wait on the event loop with timeouts.
 */
#include "app/main_window.h"
#include "app/quillfern_app.h"
#include "app/root_view.h"
#include "app/updater.h"
#include "app_test_support.h"
#include "screens/accounts_view.h"
#include "screens/done_view.h"
#include "screens/intake_view.h"
#include "screens/provisioning_progress_view.h"
#include "screens/welcome_view.h"
#include "secrets/in_memory_secret_store.h"
#include "state/app_state_support.h"
#include "ui/motion.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace qf;

namespace {

// Each test gets fresh fakes for the validator, the GitHub HTTP client and the secret store, with
// an AppState wired to them.
class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stores an AWS profile method under the key the auth service reads, so a window's restore
        // has a method to validate; validator->calls() counts those validations.
        store->set(AWSMethod::profile(QStringLiteral("org-admin")).toJSON(),
                   AWSAuthService::kMethodKey);
        AppState::Wiring wiring;
        wiring.http = http;
        wiring.aws.http = http;
        app = std::make_unique<AppState>(
            AWSAuthService(validator, std::make_shared<test::FakeBootstrapper>(), store, wiring.aws,
                           {}),
            GitHubAuthService(QStringLiteral("Iv1.test"), http,
                              [](std::chrono::nanoseconds, std::stop_token) {}),
            store, nullptr, wiring);
    }
    // Motion is switched off after every test; only the slide test switches it on.
    void TearDown() override { Motion::setEnabled(false); }

    // Every window shares this fixture's AppState and updater. Its commands only count calls, so
    // New Window and Quit can be checked without opening windows or ending the process.
    std::unique_ptr<MainWindow> window() {
        auto made = std::make_unique<MainWindow>(
            *app, makeScreen, updater,
            MainWindow::Commands{[this] { ++newWindows; }, [this] { ++quits; }});
        // With delete-on-close off, Close Window only hides the window, and the unique_ptr stays
        // its sole owner.
        made->setAttribute(Qt::WA_DeleteOnClose, false);
        return made;
    }

    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<test::FakeValidator> validator = std::make_shared<test::FakeValidator>();
    std::shared_ptr<test::FakeGitHubHTTP> http = std::make_shared<test::FakeGitHubHTTP>();
    std::unique_ptr<AppState> app;
    UpdaterController updater;
    int newWindows = 0;
    int quits = 0;
};

// The leftmost place a widget was moved to.
struct MoveRecorder : QObject {
    // Starts at 0, so it records only moves to the left of x = 0; a widget that never goes left
    // leaves it at 0.
    int leftmost = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move) {
            leftmost = std::min(leftmost, static_cast<QWidget*>(watched)->x());
        }
        // Returning false lets the Move event through unchanged.
        return false;
    }
};

template <typename View>
bool shows(QWidget* widget) {
    // dynamic_cast of a null pointer also gives null, so this is false when no screen is present.
    return dynamic_cast<View*>(widget) != nullptr;
}

TEST_F(RootViewTest, EachScreenHasItsView) {
    const auto screen = [&](AppState::Screen s) {
        // The unique_ptr deletes each view the factory builds; a null view gives an empty class
        // name.
        std::unique_ptr<QWidget> view(makeScreen(s, *app));
        return view.get() ? std::string(view->metaObject()->className()) : std::string();
    };
    EXPECT_EQ(screen(AppState::Screen::welcome), "qf::WelcomeView");
    EXPECT_EQ(screen(AppState::Screen::signIn), "qf::AccountsView");
    EXPECT_EQ(screen(AppState::Screen::intake), "qf::IntakeView");
    EXPECT_EQ(screen(AppState::Screen::progress), "qf::ProvisioningProgressView");
    EXPECT_EQ(screen(AppState::Screen::done), "qf::DoneView");
}

TEST_F(RootViewTest, AScreenChangeSlidesTheNewScreenInAndTheOldOneOut) {
    Motion::setEnabled(true);
    RootView root(*app, makeScreen);
    root.resize(900, 640);
    root.show();
    ASSERT_TRUE(shows<WelcomeView>(root.currentScreen()));

    // Moves from the welcome screen to sign-in, which starts the first transition.
    app->advance();
    ASSERT_TRUE(shows<AccountsView>(root.currentScreen()));
    ASSERT_TRUE(shows<WelcomeView>(root.leavingScreen()));
    EXPECT_FALSE(root.leavingScreen()->isEnabled()); // nothing to press on the way out
    EXPECT_GT(root.currentScreen()->x(), 0);         // comes in from the right
    // Goes out to the left while it fades (every step moves it), and is gone once the spring
    // settles.
    MoveRecorder leaving;
    // Installed after the slide has begun, so only the moves from here on are recorded.
    root.leavingScreen()->installEventFilter(&leaving);
    // leavingScreen() turns null once the transition has ended; the wait gives up after 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.leavingScreen() == nullptr; }, 5000));
    EXPECT_LT(leaving.leftmost, 0);
    EXPECT_EQ(root.currentScreen()->x(), 0);
    // After settling, the arrived screen carries no graphics effect and sits at x = 0.
    EXPECT_EQ(root.currentScreen()->graphicsEffect(), nullptr);

    // Going back mid-way ends the running transition at once.
    app->goBack();
    app->advance();
    EXPECT_TRUE(shows<AccountsView>(root.currentScreen()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.leavingScreen() == nullptr; }, 5000));
}

TEST_F(RootViewTest, EveryWindowRestoresOnceAndSharesTheState) {
    // A stored GitHub token lets the restore sign in to GitHub as well; the fake HTTP client then
    // supplies three owners.
    store->set(QStringLiteral("gho_stored"), AppState::kGitHubTokenKey);
    const auto first = window();
    first->show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->isAWSSignedIn() && app->availableOwners().size() == 3; }, 5000));
    // Exactly one AWS validation after the first restore.
    EXPECT_EQ(validator->calls(), 1);
    first->hide();
    first->show(); // shown again: no second restore
    // Leaves the welcome screen and picks an owner, giving the second window state it must not
    // reset.
    app->advance();
    app->setSelectedOwner(QStringLiteral("acme"));
    // The GitHub request count before the second window, compared after it.
    const std::size_t githubRequests = http->requests().size();

    // A further window's restore finds both signed in: it asks nothing and changes nothing.
    const auto second = window();
    second->show();
    EXPECT_TRUE(shows<AccountsView>(second->rootView()->currentScreen()));
    EXPECT_TRUE(shows<AccountsView>(first->rootView()->currentScreen()));
    // A short wait, so any restore the second window did start would have time to send requests.
    QTest::qWait(50);
    EXPECT_EQ(validator->calls(), 1);
    EXPECT_EQ(http->requests().size(), githubRequests);
    EXPECT_EQ(app->selectedOwner(), QStringLiteral("acme"));
}

// A menu's title or item as shown: mnemonics stripped, the shortcut after the text.
QString shown(const QAction* action) {
    // A separator is listed as "-".
    if (action->isSeparator()) {
        return QStringLiteral("-");
    }
    // Removes mnemonic markers, so "&File" is listed as "File".
    QString text = action->text().remove(u'&');
    if (!action->shortcut().isEmpty()) {
        // Appends the shortcut's text, for example "New Window Ctrl+N".
        text += u' ' + action->shortcut().toString();
    }
    return text;
}

// The items a menu shows, once it is opened.
QStringList shownItems(QMenu* menu) {
    // Emitting aboutToShow lets a menu that fills or updates its items on opening do so before
    // they are read.
    emit menu->aboutToShow();
    QStringList items;
    for (const QAction* item : menu->actions()) {
        // Hidden actions are left out, as the menu would not show them.
        if (item->isVisible()) {
            items.append(shown(item));
        }
    }
    return items;
}

QAction* item(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        // A prefix match, so "Quit" finds "Quit Ctrl+Q". It returns the first visible match, or
        // null when none matches.
        if (action->isVisible() && shown(action).startsWith(text)) {
            return action;
        }
    }
    return nullptr;
}

TEST_F(RootViewTest, TheWindowKeepsItsMinimumSizeAndItsFileMenu) {
    const auto made = window();
    made->show();
    // Asks for a size far below the minimum; the root view must still be at least 820 x 580.
    made->resize(200, 100);
    QApplication::processEvents();
    EXPECT_GE(made->rootView()->width(), 820);
    EXPECT_GE(made->rootView()->height(), 580);
    EXPECT_EQ(made->windowTitle(), "Quill Fern");

    QStringList titles;
    for (const QAction* menu : made->menuBar()->actions()) {
        titles.append(shown(menu));
    }
    EXPECT_EQ(titles, (QStringList{"File", "Help"}));
    // File is the first action of the menu bar and Help the second.
    QMenu* file = made->menuBar()->actions()[0]->menu();
    EXPECT_EQ(shownItems(file),
              (QStringList{"New Window Ctrl+N", "Close Window Ctrl+W", "-", "Quit Ctrl+Q"}));
    // Quit and New Window only bump the fixture's counters.
    item(file, QStringLiteral("Quit"))->trigger();
    EXPECT_EQ(quits, 1);
    item(file, QStringLiteral("New Window"))->trigger();
    EXPECT_EQ(newWindows, 1);
    item(file, QStringLiteral("Close Window"))->trigger();
    // Close Window hides the window, since delete-on-close is off.
    EXPECT_FALSE(made->isVisible());
}

// The window opens at its preferred size where the screen has room, within the screen's
// available area where it has not, and at its minimum on a screen smaller than that.
TEST_F(RootViewTest, TheWindowOpensWithinItsScreen) {
    struct Case {
        QSize available;
        QSize opened;
    };
    const QSize preferred = MainWindow::kPreferredSize;
    // Traced cases: 1920 x 1080 has room, so the window opens at 960 x 680. 1280 x 600 keeps width
    // 960 but raises height to the minimum 605. 800 x 480 is below the minimum on both sides, so
    // it opens at 820 x 605.
    const QSize minimum(820, 605);
    for (const Case c : {Case{{1920, 1080}, {960, 680}}, Case{{900, 640}, {900, 640}},
                         Case{{1280, 600}, {960, 605}}, Case{{800, 480}, {820, 605}}}) {
        EXPECT_EQ(MainWindow::initialSize(preferred, minimum, c.available), c.opened)
            << c.available.width() << "x" << c.available.height();
    }

    // The test screen (offscreen: 800 x 600) is smaller than the preferred size.
    const auto made = window();
    const QSize available = made->screen()->availableGeometry().size();
    ASSERT_TRUE(available.width() < preferred.width() || available.height() < preferred.height());
    made->show();
    QApplication::processEvents();
    const QSize least = made->minimumSizeHint();
    // The window may exceed the available area only as far as its minimum size hint needs.
    EXPECT_LE(made->width(), std::max(available.width(), least.width()));
    EXPECT_LE(made->height(), std::max(available.height(), least.height()));
    EXPECT_GE(made->rootView()->width(), 820);
    EXPECT_GE(made->rootView()->height(), 580);
}

struct HelpCase {
    const char* name;
    // Whether the updater is started before the window is made, after it, or not at all.
    enum class Updater { none, startedBefore, startedAfter } updater;
    QStringList items;
};

void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

class HelpMenuTest : public RootViewTest, public ::testing::WithParamInterface<HelpCase> {};

// "Check for Updates…" is there only with an updater, also one started after the window opened,
// and asks it for a check the user sees the outcome of.
TEST_P(HelpMenuTest, OffersTheUpdateCheckOnlyWithAnUpdater) {
    const HelpCase& c = GetParam();
    const QString feed = QStringLiteral("https://updates.quillfern.dev/appcast.xml");
    // The feed answers 404, so every check fails and the presenter records "failed".
    http->route(QStringLiteral("GET"), feed, 404, {});
    const auto presenter = std::make_shared<test::RecordingPresenter>();
    if (c.updater == HelpCase::Updater::startedBefore) {
        updater.start(feed, http, presenter);
    }
    const auto made = window();
    // Started after the window exists: the Help menu must still offer the check when it opens.
    if (c.updater == HelpCase::Updater::startedAfter) {
        updater.start(feed, http, presenter);
    }
    QMenu* help = made->menuBar()->actions()[1]->menu();
    EXPECT_EQ(shownItems(help), c.items);

    // In the no-updater case the item is absent, so nothing is triggered.
    if (QAction* check = item(help, QStringLiteral("Check for Updates"))) {
        check->trigger();
        // Waits up to 20 s for exactly one "failed" message, and prints what was said if the wait
        // times out.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return presenter->said == QStringList{QStringLiteral("failed")}; }, 20'000))
            << presenter->said.join(u',').toStdString();
    }
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Updaters, HelpMenuTest,
    ::testing::Values(HelpCase{"no_update_feed", HelpCase::Updater::none, {"About Quill Fern"}},
                      HelpCase{"updater_running",
                               HelpCase::Updater::startedBefore,
                               {"Check for Updates…", "About Quill Fern"}},
                      HelpCase{"updater_started_after_the_window_opened",
                               HelpCase::Updater::startedAfter,
                               {"Check for Updates…", "About Quill Fern"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
