#include "screens/welcome_view.h"
#include "state/app_state.h"

#include "state/app_state_support.h"
#include "ui/active_window.h"
#include "ui/button_styles.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace qf;
using qf::test::ActiveWindow;

namespace {

TEST(WelcomeViewTest, EntersOnShowAndGetStartedRunsTheAction) {
    int started = 0;
    auto* welcome = new WelcomeView([&] { ++started; });
    EXPECT_DOUBLE_EQ(welcome->appearance(), 0);
    EXPECT_FALSE(welcome->hasAppeared());
    ActiveWindow host(welcome);
    EXPECT_TRUE(welcome->hasAppeared());
    EXPECT_DOUBLE_EQ(welcome->appearance(), 1);

    EXPECT_EQ(welcome->getStartedButton()->text(), QStringLiteral("Get Started"));
    QTest::mouseClick(welcome->getStartedButton(), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    QTest::keyClick(&host.window, Qt::Key_Return);
    EXPECT_EQ(started, 2);
    // The button and the hint stay inside the view at the smallest window size.
    host.window.resize(820, 580);
    QApplication::processEvents();
    EXPECT_LE(welcome->getStartedButton()->geometry().bottom(), welcome->height());
}

// The window hands "Get Started" the focus quietly when it opens; the first Tab shows it there,
// and Return still starts.
TEST(WelcomeViewTest, TheFirstTabShowsTheFocusOnGetStarted) {
    int started = 0;
    auto* welcome = new WelcomeView([&] { ++started; });
    ActiveWindow host(welcome);
    PrimaryButton* button = welcome->getStartedButton();
    EXPECT_FALSE(button->showsFocusRing());
    for (int tab = 0; tab < 2; ++tab) {
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Tab);
        EXPECT_TRUE(button->hasFocus());
        EXPECT_TRUE(button->showsFocusRing());
    }
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(started, 1);
}

TEST(WelcomeViewTest, GetStartedMovesTheWizardToTheAccountScreen) {
    const auto http = std::make_shared<test::FakeGitHubHTTP>();
    AppState::Wiring wiring;
    wiring.http = http;
    wiring.aws.http = http;
    AppState app(AWSAuthService(std::make_shared<test::FakeValidator>(),
                                std::make_shared<test::FakeBootstrapper>(),
                                std::make_shared<InMemorySecretStore>(), wiring.aws, {}),
                 GitHubAuthService(QStringLiteral("Iv1.test"), http,
                                   [](std::chrono::nanoseconds, std::stop_token) {}),
                 std::make_shared<InMemorySecretStore>(), nullptr, wiring);
    auto* welcome = new WelcomeView(app);
    ActiveWindow host(welcome);
    ASSERT_EQ(app.screen(), AppState::Screen::welcome);
    QTest::keyClick(&host.window, Qt::Key_Return);
    EXPECT_EQ(app.screen(), AppState::Screen::signIn);
}

} // namespace
