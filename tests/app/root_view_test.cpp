#include "app/main_window.h"
#include "app/quillfern_app.h"
#include "app/root_view.h"
#include "app/updater.h"
#include "screens/accounts_view.h"
#include "screens/done_view.h"
#include "screens/intake_view.h"
#include "screens/provisioning_progress_view.h"
#include "screens/welcome_view.h"
#include "secrets/in_memory_secret_store.h"
#include "state/app_state_support.h"
#include "ui/motion.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace qf;

namespace {

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    void TearDown() override { Motion::setEnabled(false); }

    std::unique_ptr<MainWindow> window() {
        auto made = std::make_unique<MainWindow>(
            *app, makeScreen, updater,
            MainWindow::Commands{[this] { ++newWindows; }, [this] { ++quits; }});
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
    int leftmost = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move) {
            leftmost = std::min(leftmost, static_cast<QWidget*>(watched)->x());
        }
        return false;
    }
};

template <typename View>
bool shows(QWidget* widget) {
    return dynamic_cast<View*>(widget) != nullptr;
}

TEST_F(RootViewTest, EachScreenHasItsView) {
    const auto screen = [&](AppState::Screen s) {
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

    app->advance();
    ASSERT_TRUE(shows<AccountsView>(root.currentScreen()));
    ASSERT_TRUE(shows<WelcomeView>(root.leavingScreen()));
    EXPECT_FALSE(root.leavingScreen()->isEnabled()); // nothing to press on the way out
    EXPECT_GT(root.currentScreen()->x(), 0);         // comes in from the right
    // Goes out to the left while it fades (every step moves it), and is gone once the spring
    // settles.
    MoveRecorder leaving;
    root.leavingScreen()->installEventFilter(&leaving);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.leavingScreen() == nullptr; }, 5000));
    EXPECT_LT(leaving.leftmost, 0);
    EXPECT_EQ(root.currentScreen()->x(), 0);
    EXPECT_EQ(root.currentScreen()->graphicsEffect(), nullptr);

    // Going back mid-way ends the running transition at once.
    app->goBack();
    app->advance();
    EXPECT_TRUE(shows<AccountsView>(root.currentScreen()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.leavingScreen() == nullptr; }, 5000));
}

TEST_F(RootViewTest, EveryWindowRestoresOnceAndSharesTheState) {
    const auto first = window();
    first->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->isAWSSignedIn(); }, 5000));
    EXPECT_EQ(validator->calls(), 1);
    first->hide();
    first->show(); // shown again: no second restore
    app->advance();

    const auto second = window();
    second->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return validator->calls() == 2; }, 5000));
    EXPECT_TRUE(shows<AccountsView>(second->rootView()->currentScreen()));
    EXPECT_TRUE(shows<AccountsView>(first->rootView()->currentScreen()));
    QTest::qWait(50);
    EXPECT_EQ(validator->calls(), 2);
}

TEST_F(RootViewTest, TheWindowKeepsItsMinimumSizeAndItsMenus) {
    const auto made = window();
    made->show();
    made->resize(200, 100);
    QApplication::processEvents();
    EXPECT_GE(made->rootView()->width(), 820);
    EXPECT_GE(made->rootView()->height(), 580);
    EXPECT_EQ(made->windowTitle(), "Quill Fern");

    QStringList menus;
    for (QAction* menu : made->menuBar()->actions()) {
        QStringList items;
        for (QAction* item : menu->menu()->actions()) {
            items.append(item->isSeparator() ? QStringLiteral("-")
                                             : item->text() + u' ' + item->shortcut().toString());
        }
        menus.append(menu->text() + QStringLiteral(": ") + items.join(u'|'));
    }
    EXPECT_EQ(menus, (QStringList{"Quill Fern: About Quill Fern |Check for Updates… |-|Quit Ctrl+Q",
                                  "File: New Window Ctrl+N|Close Window Ctrl+W"}));
    made->menuBar()->actions()[0]->menu()->actions()[3]->trigger();
    EXPECT_EQ(quits, 1);
    made->menuBar()->actions()[1]->menu()->actions()[0]->trigger();
    EXPECT_EQ(newWindows, 1);
    made->menuBar()->actions()[1]->menu()->actions()[1]->trigger();
    EXPECT_FALSE(made->isVisible());
}

} // namespace
