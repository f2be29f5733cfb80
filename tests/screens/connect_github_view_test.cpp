// The GitHub card through its states: the code on screen before the browser opens and the
// completion starts, the failures, and a card that goes away while its attempt runs.

#include "screen_fixture.h"
#include "screens/connect_github_view.h"

#include "ui/button_styles.h"
#include "ui/connection_header.h"
#include "ui/device_code_panel.h"

namespace qf {
namespace {

using test::ScreenTest;
using State = ConnectGitHubView::State;

class ConnectGitHubViewTest : public ScreenTest {
protected:
    // Sums the recorded HTTP requests that went to the token endpoint. Each match adds 1, because
    // the bool converts to 1 or 0. A count of 0 means the completion has not started polling yet.
    int tokenRequests() const {
        int count = 0;
        for (const HTTPRequest& request : http->requests()) {
            count += request.url == "https://github.com/login/oauth/access_token";
        }
        return count;
    }
};

// This test sets no routes of its own, so it runs on the fixture's default answers. The
// expectations show that those answers give the code WDJB-MJHT and the login octo.
TEST_F(ConnectGitHubViewTest, CodeOnScreenThenBrowserThenCompletion) {
    ConnectGitHubView* view = show(new ConnectGitHubView(*app));
    EXPECT_EQ(view->state(), State::idle);
    EXPECT_EQ(view->signInButton()->text(), "Sign in with GitHub");

    // A snapshot of the card and the app at the moment the browser is asked to open a page, so the
    // order of events can be checked afterwards.
    struct AtOpen {
        State state;
        QString code;
        int tokenRequests;
        bool signedIn;
    };
    std::vector<AtOpen> atOpen;
    // The fixture calls this hook for every page it is asked to open. It records what was true at
    // that moment rather than what is true later.
    onOpen = [&](const QUrl&) {
        atOpen.push_back({view->state(), view->codePanel() ? view->codePanel()->code() : QString(),
                          tokenRequests(), app->isGitHubSignedIn()});
    };

    // Right after the click, before any answer can arrive, the card is already starting and its
    // button is disabled.
    click(view->signInButton());
    EXPECT_EQ(view->state(), State::starting);
    EXPECT_EQ(view->signInButton()->text(), "Starting…");
    EXPECT_FALSE(view->signInButton()->isEnabled());

    // Exactly one page was opened. At that moment the code was already on screen, the card was
    // waiting, and no token request had been sent.
    ASSERT_TRUE(eventually([&] { return app->isGitHubSignedIn(); }));
    ASSERT_EQ(atOpen.size(), 1u);
    EXPECT_EQ(atOpen[0].state, State::waiting);
    EXPECT_EQ(atOpen[0].code, "WDJB-MJHT");
    EXPECT_EQ(atOpen[0].tokenRequests, 0) << "the completion starts after the browser";
    EXPECT_FALSE(atOpen[0].signedIn);
    EXPECT_EQ(opened.at(0), QUrl("https://github.com/login/device"));

    // The app can be signed in before the card has shown it, so the card's own state gets a
    // separate wait.
    EXPECT_TRUE(eventually([&] { return view->state() == State::signedIn; }));
    EXPECT_EQ(view->header()->detailLine(), "@octo");
    EXPECT_FALSE(view->signInButton()->isVisible());
    EXPECT_EQ(view->codePanel(), nullptr);
}

TEST_F(ConnectGitHubViewTest, OpenGitHubOpensTheVerificationPageAgain) {
    // The user has not answered yet: the poll gets "pending" and waits.
    http->route("POST", "https://github.com/login/device/code", 200,
                R"({"device_code":"d","user_code":"WDJB-MJHT",)"
                R"("verification_uri":"https://github.com/login/device","interval":5,)"
                R"("expires_in":900})");
    http->route("POST", "https://github.com/login/oauth/access_token", 200,
                R"({"error":"authorization_pending"})");
    // Holding the gate keeps the completion from moving on, so the card is still waiting when the
    // open button is clicked.
    pollGate->hold();
    ConnectGitHubView* view = show(new ConnectGitHubView(*app));
    click(view->signInButton());
    ASSERT_TRUE(eventually([&] { return view->state() == State::waiting; }));
    QApplication::processEvents();
    click(view->codePanel()->openButton());
    // Two openings: the one made when the attempt started, and the one from the panel's button.
    EXPECT_EQ(opened, (std::vector<QUrl>(2, QUrl("https://github.com/login/device"))));
    // The route changes to a denial before the gate opens, so the next poll ends the attempt and
    // the test finishes in the failed state.
    http->route("POST", "https://github.com/login/oauth/access_token", 200,
                R"({"error":"access_denied"})");
    pollGate->release();
    EXPECT_TRUE(eventually([&] { return view->state() == State::failed; }));
}

// One failure. It holds the endpoint whose answer is replaced, the body and status of that answer,
// the message the card should show, and how many pages and token requests the failure allows.
struct FailureCase {
    const char* name;
    QString url;
    QByteArray answer;
    int status;
    QString message;
    size_t pagesOpened;
    int tokenRequests;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectGitHubFailure : public ConnectGitHubViewTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Each case replaces only one route, and the other endpoints keep the fixture's default answers.
TEST_P(ConnectGitHubFailure, EndsInTheFailedStateWithTheMessageAndMayStartAgain) {
    const FailureCase& c = GetParam();
    http->route("POST", c.url, c.status, c.answer);
    ConnectGitHubView* view = show(new ConnectGitHubView(*app));
    click(view->signInButton());
    ASSERT_TRUE(eventually([&] { return view->state() == State::failed; }));
    EXPECT_EQ(view->error(), c.message);
    // A failure at the start or in the verification page leaves 0 pages and 0 token requests. A
    // denied or expired code comes after one page and one poll.
    EXPECT_EQ(opened.size(), c.pagesOpened);
    EXPECT_EQ(tokenRequests(), c.tokenRequests);
    EXPECT_EQ(view->codePanel(), nullptr);
    EXPECT_FALSE(app->isGitHubSignedIn());
    EXPECT_EQ(view->signInButton()->text(), "Sign in with GitHub");

    // A new attempt clears the message.
    http->route("POST", "https://github.com/login/device/code", 200,
                R"({"device_code":"d","user_code":"AAAA-BBBB",)"
                R"("verification_uri":"https://github.com/login/device","interval":0,)"
                R"("expires_in":900})");
    http->route("POST", "https://github.com/login/oauth/access_token", 200,
                R"({"access_token":"gho_fresh"})");
    // Both routes now succeed with a new code and a token, so the same card can sign in after its
    // failure.
    click(view->signInButton());
    // The old message is gone as soon as the click is handled, before any answer arrives.
    EXPECT_FALSE(view->error());
    EXPECT_TRUE(eventually([&] { return view->state() == State::signedIn; }));
}

// The name lambda turns each case's name into its gtest name, for example
// Failures/ConnectGitHubFailure.user_denied.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectGitHubFailure,
    ::testing::Values(
        FailureCase{"start_refused", "https://github.com/login/device/code", "{}", 503,
                    QString::fromUtf8(AuthError::network("device/code HTTP 503").what()), 0, 0},
        // Handed to the desktop's opener, such a page would start a local program.
        FailureCase{"verification_page_not_https", "https://github.com/login/device/code",
                    R"({"device_code":"d","user_code":"WDJB-MJHT",)"
                    R"("verification_uri":"smb://files.example/share/setup.desktop",)"
                    R"("interval":0,"expires_in":900})",
                    200, "Network error: GitHub's sign-in page is not an https address.", 0, 0},
        FailureCase{"user_denied", "https://github.com/login/oauth/access_token",
                    R"({"error":"access_denied"})", 200,
                    QString::fromUtf8(AuthError::githubDenied().what()), 1, 1},
        FailureCase{"code_expired", "https://github.com/login/oauth/access_token",
                    R"({"error":"expired_token"})", 200,
                    QString::fromUtf8(AuthError::githubTimedOut().what()), 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing the fixture's windows destroys the card while its attempt runs. The QPointer becomes
// null, which proves the card is gone. The app still signs in, and since no card showed the code,
// no page is opened.
TEST_F(ConnectGitHubViewTest, DestroyedWhileItsAttemptRunsTheSignInStillCompletes) {
    QPointer<ConnectGitHubView> view = show(new ConnectGitHubView(*app));
    click(view->signInButton());
    windows.clear();
    ASSERT_TRUE(view.isNull());
    ASSERT_TRUE(eventually([&] { return app->isGitHubSignedIn(); }));
    EXPECT_EQ(app->githubLogin(), "octo");
    EXPECT_TRUE(opened.empty()) << "no code on screen, so no page to type it on";
}

} // namespace
} // namespace qf
