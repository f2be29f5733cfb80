// The account screen: which view each service area shows for the sign-ins and answers, the
// answer buttons, and the footer.

#include "screen_fixture.h"
#include "screens/accounts_view.h"

#include "screens/aws_create_checklist_view.h"
#include "screens/connect_aws_view.h"
#include "screens/connect_github_view.h"
#include "screens/github_create_checklist_view.h"
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/wizard_footer.h"

namespace qf {
namespace {

using test::ScreenTest;
using Area = AccountsView::Area;
using Path = AppState::AccountPath;

// Fixture that starts each test on the sign-in screen. SetUp advances the app once and stops the
// test if that step lands anywhere else, since every case here reads areas that only this screen
// has.
class AccountsViewTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        app->advance();
        ASSERT_EQ(app->screen(), AppState::Screen::signIn);
    }
    // Builds the screen over the fixture's app and its temporary home directory, which stands in
    // for the user's home.
    AccountsView* showView() { return show(new AccountsView(*app, home.path())); }

    // Signs in to AWS with the profile "ops" in us-east-1 and blocks until the reply arrives, so
    // the caller sees a finished sign-in.
    void signInAWS() {
        test::Reply<> reply;
        app->connectAWS(AWSMethod::profile("ops"), "us-east-1", nullptr, reply.callback());
        ASSERT_TRUE(reply.wait());
    }
    void signInGitHub() {
        test::Reply<> reply;
        // Finishes a GitHub sign-in from a ready-made device authorization, so no user has to
        // approve anything, and waits for the reply.
        app->completeGitHubSignIn(
            {"device-9", "WDJB-MJHT", "https://github.com/login/device", 0, 900}, nullptr,
            reply.callback());
        ASSERT_TRUE(reply.wait());
    }
    // The question card of an area, when it shows one.
    static ServiceCard* questionIn(QWidget* content) {
        // A question area is a Card that wraps a ServiceCard. Any other content, or a Card around
        // something else, gives null, and the tests read that null as "no question shown".
        auto* card = qobject_cast<Card*>(content);
        return card ? qobject_cast<ServiceCard*>(card->content()) : nullptr;
    }
};

// One row of the table: whether each service is signed in, the answer stored for each service, and
// the area each side is expected to show.
struct AreaCase {
    const char* name;
    bool awsSignedIn, githubSignedIn;
    Path awsPath, githubPath;
    Area aws, github;
};

void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountsViewAreas : public AccountsViewTest,
                          public ::testing::WithParamInterface<AreaCase> {};

// The answers are stored before any sign-in. processEvents lets the view handle the queued state
// changes before the areas are read.
TEST_P(AccountsViewAreas, FollowTheSignInsAndAnswers) {
    const AreaCase& c = GetParam();
    AccountsView* view = showView();
    app->setAwsPath(c.awsPath);
    app->setGithubPath(c.githubPath);
    if (c.awsSignedIn) {
        signInAWS();
    }
    if (c.githubSignedIn) {
        signInGitHub();
    }
    QApplication::processEvents();
    EXPECT_EQ(view->awsArea(), c.aws);
    EXPECT_EQ(view->githubArea(), c.github);

    // Checks that the widget in each area matches the expected area. A connect area must also
    // agree with the sign-in state.
    switch (c.aws) {
    case Area::question:
        EXPECT_NE(questionIn(view->awsContent()), nullptr);
        break;
    case Area::create:
        EXPECT_NE(qobject_cast<AWSCreateChecklistView*>(view->awsContent()), nullptr);
        break;
    case Area::connect: {
        auto* connectView = qobject_cast<ConnectAWSView*>(view->awsContent());
        ASSERT_NE(connectView, nullptr);
        EXPECT_EQ(connectView->isConnected(), c.awsSignedIn);
        break;
    }
    }
    switch (c.github) {
    case Area::question:
        EXPECT_NE(questionIn(view->githubContent()), nullptr);
        break;
    case Area::create:
        EXPECT_NE(qobject_cast<GitHubCreateChecklistView*>(view->githubContent()), nullptr);
        break;
    case Area::connect: {
        auto* connectView = qobject_cast<ConnectGitHubView*>(view->githubContent());
        ASSERT_NE(connectView, nullptr);
        EXPECT_EQ(connectView->state() == ConnectGitHubView::State::signedIn, c.githubSignedIn);
        break;
    }
    }
    // Continue is enabled only when both services are signed in. Going back to welcome must keep
    // the AWS answer and the AWS sign-in.
    const bool both = c.awsSignedIn && c.githubSignedIn;
    EXPECT_EQ(view->footer()->primaryButton()->isEnabled(), both);
    click(view->footer()->backButton());
    EXPECT_EQ(app->screen(), AppState::Screen::welcome);
    EXPECT_EQ(app->awsPath(), c.awsPath);
    EXPECT_EQ(app->isAWSSignedIn(), c.awsSignedIn);
}

// Two cases show that a sign-in beats the answer. In "signed_in_while_creating" both answers are
// create, yet both areas show connect. In "aws_restored_with_unknown_answer" AWS shows connect
// with no answer given.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountsViewAreas,
    ::testing::Values(AreaCase{"nothing_yet", false, false, Path::unknown, Path::unknown,
                               Area::question, Area::question},
                      AreaCase{"answers_chosen", false, false, Path::connect, Path::create,
                               Area::connect, Area::create},
                      AreaCase{"aws_restored_with_unknown_answer", true, false, Path::unknown,
                               Path::unknown, Area::connect, Area::question},
                      AreaCase{"signed_in_while_creating", true, true, Path::create, Path::create,
                               Area::connect, Area::connect},
                      AreaCase{"github_only", false, true, Path::unknown, Path::connect,
                               Area::question, Area::connect}),
    [](const auto& info) { return std::string(info.param.name); });

// The AWS question uses "an" and the GitHub question uses "a", matching the first sound of each
// service name.
TEST_F(AccountsViewTest, EachQuestionTakesTheArticleOfItsServiceName) {
    AccountsView* view = showView();
    ASSERT_NE(questionIn(view->awsContent()), nullptr);
    ASSERT_NE(questionIn(view->githubContent()), nullptr);
    EXPECT_EQ(questionIn(view->awsContent())->question(),
              "Do you already have an Amazon Web Services account?");
    EXPECT_EQ(questionIn(view->githubContent())->question(),
              "Do you already have a GitHub account?");
}

// Trace: "have one" on AWS stores connect and shows ConnectAWSView, and "need one" on GitHub
// stores create and shows its checklist. With only AWS signed in, Continue stays off. The GitHub
// sign-in then swaps the checklist for the connect view, and Continue leads to intake.
TEST_F(AccountsViewTest, AnswersChooseTheAreasAndContinueNeedsBothSignIns) {
    AccountsView* view = showView();
    ServiceCard* awsQuestion = questionIn(view->awsContent());
    ASSERT_NE(awsQuestion, nullptr);
    click(awsQuestion->haveOneButton());
    ServiceCard* githubQuestion = questionIn(view->githubContent());
    ASSERT_NE(githubQuestion, nullptr);
    click(githubQuestion->needOneButton());
    QApplication::processEvents();
    EXPECT_EQ(app->awsPath(), Path::connect);
    EXPECT_EQ(app->githubPath(), Path::create);
    EXPECT_NE(qobject_cast<ConnectAWSView*>(view->awsContent()), nullptr);
    EXPECT_NE(qobject_cast<GitHubCreateChecklistView*>(view->githubContent()), nullptr);

    signInAWS();
    EXPECT_FALSE(view->footer()->primaryButton()->isEnabled());
    signInGitHub();
    QApplication::processEvents();
    EXPECT_NE(qobject_cast<ConnectGitHubView*>(view->githubContent()), nullptr);
    click(view->footer()->primaryButton());
    EXPECT_EQ(app->screen(), AppState::Screen::intake);
}

} // namespace
} // namespace qf
