// The AWS checklist: its pages, the key step's rule, and each verdict on a pasted key through to
// switching Organizations on, with the project's region as it is when a button is pressed.

#include "screen_fixture.h"
#include "screens/aws_create_checklist_view.h"

#include "screens/account_parts.h"

namespace qf {
namespace {

using test::ScreenTest;

// Fixture for the checklist that walks through creating an AWS account.
class AWSCreateChecklistViewTest : public ScreenTest {
protected:
    // Opens the checklist and presses "created". The key step must stay hidden until that press,
    // so it is checked before the click.
    AWSCreateChecklistView* showConfirmed() {
        auto* view = show(new AWSCreateChecklistView(*app));
        EXPECT_FALSE(view->keyStep()->isVisible());
        click(view->createdButton());
        return view;
    }
    // Writes a copy of the config back with only the region changed. Tests call it between presses
    // to show that each press reads the region of that moment.
    void setRegion(const QString& region) {
        ProjectConfig config = app->config();
        config.region = region;
        app->setConfig(config);
    }
    // Pastes values wrapped in blanks and a secret made of one space. Both count as typed, and
    // they are stored untrimmed, as the stored pair " AKIANEW : " shows.
    static void paste(AWSCreateChecklistView* view) {
        type(view->accessKeyIdField(), " AKIANEW ");
        type(view->secretField(), " ");
    }
};

// The account step's badge goes from "1" to a checkmark once confirmed, and the key step appears
// with badge "2". `opened` records the links in click order.
TEST_F(AWSCreateChecklistViewTest, PagesAndTheKeyStep) {
    auto* view = show(new AWSCreateChecklistView(*app));
    click(view->openSignupButton());
    EXPECT_EQ(view->accountStep()->badge()->shown(), "1");
    click(view->createdButton());
    EXPECT_EQ(view->accountStep()->badge()->shown(), "checkmark");
    EXPECT_TRUE(view->createdButton()->isVisible()) << "both buttons stay";
    ASSERT_TRUE(view->keyStep()->isVisible());
    EXPECT_EQ(view->keyStep()->badge()->shown(), "2");
    click(view->openIAMUsersButton());
    EXPECT_EQ(opened,
              (std::vector<QUrl>{QUrl("https://signin.aws.amazon.com/signup?request_type=register"),
                                 QUrl("https://console.aws.amazon.com/iam/home#/users")}));

    // Verify needs both key fields to be non-empty, and a field holding only blanks counts as
    // filled.
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    type(view->accessKeyIdField(), "AKIA");
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    type(view->secretField(), " ");
    EXPECT_TRUE(view->verifyButton()->isEnabled()) << "blanks count as typed";
}

// Scripted: the first verify answers that the account needs an Organization, and the first enable
// fails with "throttled". The first region seen is eu-west-3, and the three calls after the switch
// all see ap-south-1.
TEST_F(AWSCreateChecklistViewTest, NeedsOrganizationThenEnableSignsInWithTheRegionOfTheMoment) {
    bootstrapper->answer(AWSAccountReadiness::needsOrganization(test::identityIn("eu-west-3")));
    bootstrapper->failCreate(std::make_exception_ptr(std::runtime_error("throttled")));
    AWSCreateChecklistView* view = showConfirmed();
    setRegion("eu-west-3");
    paste(view);
    click(view->verifyButton());
    // While the check runs, the verify button is disabled and shows the busy text.
    EXPECT_TRUE(view->isBusy());
    EXPECT_EQ(view->verifyButton()->text(), "Checking…");
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !view->isBusy(); }));
    EXPECT_TRUE(view->needsOrganization());
    EXPECT_TRUE(view->organizationStep()->isVisible());
    EXPECT_TRUE(view->keyStep()->isVisible());
    EXPECT_EQ(view->verifyButton()->text(), "Verify and continue");
    EXPECT_FALSE(app->isAWSSignedIn());
    // The pasted pair is stored, untrimmed and joined by a colon, even though sign-in has not
    // happened yet.
    EXPECT_EQ(awsStore->get(AWSAuthService::kAccessKeyPairKey), " AKIANEW : ");

    // A failed enable keeps the step and lets the user try again.
    setRegion("ap-south-1");
    click(view->enableButton());
    // While enabling runs, only the enable button shows busy text. Verify keeps its label but
    // stays disabled.
    EXPECT_EQ(view->enableButton()->text(), "Finishing…");
    EXPECT_EQ(view->verifyButton()->text(), "Verify and continue");
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    ASSERT_TRUE(eventually([&] { return !view->isBusy(); }));
    EXPECT_EQ(view->error(), "throttled");
    EXPECT_TRUE(view->organizationStep()->isVisible());
    EXPECT_TRUE(view->enableButton()->isEnabled());

    // A second press clears the old error before it runs, and this time enabling succeeds and
    // signs in with the access keys.
    click(view->enableButton());
    EXPECT_FALSE(view->error());
    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_EQ(app->awsMethod(), AWSMethod::accessKeys());
    EXPECT_EQ(bootstrapper->regions(),
              (QStringList{"eu-west-3", "ap-south-1", "ap-south-1", "ap-south-1"}));
}

// A verdict for the second verify and the message the view must show for it.
struct VerdictCase {
    const char* name;
    test::ScriptedBootstrapper::Answer answer;
    QString message;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class AWSCreateChecklistVerdict : public AWSCreateChecklistViewTest,
                                  public ::testing::WithParamInterface<VerdictCase> {};

// Two scripted answers. The first shows the organization step, and the second is the case's
// verdict for the re-verify.
TEST_P(AWSCreateChecklistVerdict, ShowsTheMessageWithoutTheOrganizationStep) {
    const VerdictCase& c = GetParam();
    bootstrapper->answer(AWSAccountReadiness::needsOrganization(test::identityIn("us-east-1")));
    bootstrapper->answer(c.answer);
    AWSCreateChecklistView* view = showConfirmed();
    paste(view);
    click(view->verifyButton());
    // Waits until the organization step is shown, so the second click really starts from that
    // state.
    ASSERT_TRUE(eventually([&] { return view->needsOrganization(); }));
    QApplication::processEvents();
    // Verifying again hides the organization step until the new verdict.
    click(view->verifyButton());
    EXPECT_FALSE(view->organizationStep()->isVisible());
    ASSERT_TRUE(eventually([&] { return !view->isBusy(); }));
    EXPECT_EQ(view->error(), c.message);
    // None of these verdicts brings the organization step back. Verify is enabled again so the
    // user can retry.
    EXPECT_FALSE(view->organizationStep()->isVisible());
    EXPECT_TRUE(view->verifyButton()->isEnabled());
    EXPECT_FALSE(app->isAWSSignedIn());
}

// other_organization puts the managing account id into the message. root_user shows the error's
// own text, and any other failure shows its what() text.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, AWSCreateChecklistVerdict,
    ::testing::Values(
        VerdictCase{"other_organization",
                    AWSAccountReadiness::otherOrganization("555555555555", "999988887777"),
                    "This account already belongs to another AWS Organization (managed by account "
                    "999988887777), so it can't be used here. Please create or use a different "
                    "AWS account."},
        VerdictCase{"root_user", std::make_exception_ptr(AuthError::rootUser("555555555555")),
                    QString::fromUtf8(AuthError::rootUser("555555555555").what())},
        VerdictCase{"other_failure", std::make_exception_ptr(std::runtime_error("timed out")),
                    "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// A ready verdict signs in. The window is destroyed right after the click, and the sign-in still
// completes, so it does not depend on the view.
TEST_F(AWSCreateChecklistViewTest, ReadyKeySignsInAndOutlivesTheChecklist) {
    bootstrapper->answer(AWSAccountReadiness::ready(test::identityIn("us-east-1")));
    QPointer<AWSCreateChecklistView> view = showConfirmed();
    paste(view);
    click(view->verifyButton());
    windows.clear();
    ASSERT_TRUE(view.isNull());
    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_EQ(app->awsMethod(), AWSMethod::accessKeys());
}

} // namespace
} // namespace qf
