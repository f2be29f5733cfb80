// The GitHub checklist: the sign-up page, and the confirmation that reveals the GitHub card.

#include "screen_fixture.h"
#include "screens/github_create_checklist_view.h"

#include "screens/account_parts.h"
#include "screens/connect_github_view.h"

namespace qf {
namespace {

using test::ScreenTest;
using GitHubCreateChecklistViewTest = ScreenTest;

// Before confirmation, the badge shows "1" and no GitHub card exists. After it, the badge shows a
// checkmark and the card appears in its idle state.
TEST_F(GitHubCreateChecklistViewTest, ConfirmationRevealsTheGitHubCard) {
    auto* view = show(
        new GitHubCreateChecklistView(*app, GitHubCreateChecklistView::defaultSignupURL(), false));
    EXPECT_EQ(view->badge()->shown(), "1");
    EXPECT_EQ(view->connectView(), nullptr);
    click(view->openSignupButton());
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://github.com/signup")});

    click(view->createdButton());
    EXPECT_TRUE(view->accountCreated());
    EXPECT_EQ(view->badge()->shown(), "checkmark");
    EXPECT_FALSE(view->createdButton()->isVisible());
    ASSERT_NE(view->connectView(), nullptr);
    EXPECT_TRUE(view->connectView()->isVisible());
    EXPECT_EQ(view->connectView()->state(), ConnectGitHubView::State::idle);

    // Sign-up stays available; the revealed card signs in.
    click(view->openSignupButton());
    EXPECT_EQ(opened.size(), 2u);
    click(view->connectView()->signInButton());
    // The revealed card runs on the fixture's default answers through to a signed-in app.
    EXPECT_TRUE(eventually([&] { return app->isGitHubSignedIn(); }));
}

// A sign-up address that is not a web address opens nothing at all.
TEST_F(GitHubCreateChecklistViewTest, AnAddressThatIsNoWebAddressOpensNothing) {
    auto* view = show(new GitHubCreateChecklistView(*app, "not a web address"));
    click(view->openSignupButton());
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace qf
