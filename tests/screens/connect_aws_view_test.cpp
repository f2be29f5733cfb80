// The AWS connect card: which branch shows, the rules that enable its buttons, what each sign-in
// passes on, its messages, the IAM Identity Center wait, and a card that goes away mid-sign-in.

#include "screen_fixture.h"
#include "screens/connect_aws_view.h"

#include "fakes/aws/fake_aws_server.h"
#include "http/curl_http_client.h"
#include "ui/connection_header.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

namespace qf {
namespace {

using test::ScreenTest;

// Fixture for the AWS connect card, reading profiles from a temporary home directory.
class ConnectAWSViewTest : public ScreenTest {
protected:
    // Writes `config` as .aws/config under the temporary home, the file the card reads its
    // profiles from.
    void writeProfiles(const QByteArray& config) {
        ASSERT_TRUE(QDir(home.path()).mkpath(".aws"));
        QFile file(home.filePath(".aws/config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    ConnectAWSView* showView() { return show(new ConnectAWSView(*app, home.path())); }
    // The view once its profile list has been read.
    ConnectAWSView* showLoaded(int expectedProfiles) {
        ConnectAWSView* view = showView();
        EXPECT_TRUE(eventually([&] { return view->profiles().size() == expectedProfiles; }));
        return view;
    }
};

// The config lists zeta, default and ops. The view sorts them to default, ops, zeta, and
// "[default]" gives the name "default". Each row's title must match that order.
TEST_F(ConnectAWSViewTest, SavedProfilesFirstThenTheOtherMethodsAndBack) {
    writeProfiles("[profile zeta]\nregion = eu-west-1\n[default]\n[profile ops]\n");
    ConnectAWSView* view = showLoaded(3);
    EXPECT_EQ(view->profiles(), (QStringList{"default", "ops", "zeta"}));
    ASSERT_TRUE(view->showsProfiles());
    EXPECT_FALSE(view->showsForms());
    QStringList titles;
    for (QAbstractButton* row : view->profileButtons()) {
        titles.append(row->text());
    }
    EXPECT_EQ(titles, view->profiles());

    click(view->useAnotherMethodButton());
    EXPECT_TRUE(view->showsForms());
    EXPECT_FALSE(view->showsProfiles());
    click(view->backToProfilesButton());
    EXPECT_TRUE(view->showsProfiles());
}

// With no profiles there is nothing to go back to, so both forms show without a back button. Both
// region fields start at us-east-1.
TEST_F(ConnectAWSViewTest, WithoutSavedProfilesBothFormsShowAtOnce) {
    ConnectAWSView* view = showLoaded(0);
    EXPECT_TRUE(view->showsForms());
    EXPECT_TRUE(view->signInWithKeysButton()->isVisible());
    EXPECT_TRUE(view->signInWithSSOButton()->isVisible());
    EXPECT_FALSE(view->backToProfilesButton()->isVisible());
    EXPECT_EQ(view->regionField()->text(), "us-east-1");
    EXPECT_EQ(view->ssoRegionField()->text(), "us-east-1");
}

struct EnablingCase {
    const char* name;
    QString keyId, secret, ssoURL, ssoRegion, ssoAccount, ssoRole;
    bool keysEnabled, ssoEnabled;
};

void PrintTo(const EnablingCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectAWSEnabling : public ConnectAWSViewTest,
                           public ::testing::WithParamInterface<EnablingCase> {};

// Types every field of the case, even empty ones, then reads both buttons.
TEST_P(ConnectAWSEnabling, ButtonsFollowTheFieldsAsTyped) {
    const EnablingCase& c = GetParam();
    ConnectAWSView* view = showLoaded(0);
    type(view->accessKeyIdField(), c.keyId);
    type(view->secretField(), c.secret);
    type(view->ssoStartURLField(), c.ssoURL);
    type(view->ssoRegionField(), c.ssoRegion);
    type(view->ssoAccountIdField(), c.ssoAccount);
    type(view->ssoRoleNameField(), c.ssoRole);
    EXPECT_EQ(view->signInWithKeysButton()->isEnabled(), c.keysEnabled);
    EXPECT_EQ(view->signInWithSSOButton()->isEnabled(), c.ssoEnabled);
}

// Keys need a non-empty id and secret. SSO needs a start URL, an account and a role, and an empty
// SSO region does not block it. A blank counts as typed.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConnectAWSEnabling,
    ::testing::Values(
        EnablingCase{"empty", "", "", "", "us-east-1", "", "", false, false},
        EnablingCase{"key id only", "AKIA", "", "", "us-east-1", "", "", false, false},
        EnablingCase{"secret only", "", "s", "", "us-east-1", "", "", false, false},
        EnablingCase{"blanks count as typed", " ", "  ", "https://a.awsapps.com/start", "", " ",
                     " ", true, true},
        EnablingCase{"empty SSO region is not tested", "", "", "https://a.awsapps.com/start", "",
                     "111111111111", "Admin", false, true},
        EnablingCase{"SSO without role", "", "", "https://a.awsapps.com/start", "us-east-1",
                     "111111111111", "", false, false},
        EnablingCase{"SSO without start URL", "", "", "", "us-east-1", "111111111111", "Admin",
                     false, false}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces become
        // underscores.
        QString name = QString::fromUtf8(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

// A region typed on the forms page carries over to a profile sign-in. After sign-in the profile
// list is hidden and the header shows the account.
TEST_F(ConnectAWSViewTest, ProfileSignInUsesTheRegionField) {
    writeProfiles("[profile ops]\n");
    ConnectAWSView* view = showLoaded(1);
    click(view->useAnotherMethodButton());
    type(view->regionField(), "eu-west-2");
    click(view->backToProfilesButton());
    click(view->profileButtons().value(0));
    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_EQ(app->awsMethod(), AWSMethod::profile("ops"));
    EXPECT_EQ(app->awsIdentity()->region, "eu-west-2");
    EXPECT_TRUE(view->isConnected());
    EXPECT_FALSE(view->showsProfiles());
    EXPECT_EQ(view->header()->detailLine(), "Account 111122223333");
}

// Two failures are queued, then success. The first shows the invalid-credentials text and leaves
// the typed fields alone. The second shows "connection reset". The third stores the pair
// untrimmed, as " AKIAEXAMPLE :se cret ".
TEST_F(ConnectAWSViewTest, KeysPassAsTypedAndAFailureShowsUntilTheNextAttempt) {
    validator->failNext(std::make_exception_ptr(AuthError::invalidCredentials()));
    validator->failNext(std::make_exception_ptr(std::runtime_error("connection reset")));
    ConnectAWSView* view = showLoaded(0);
    type(view->accessKeyIdField(), " AKIAEXAMPLE ");
    type(view->secretField(), "se cret ");
    type(view->regionField(), "eu-north-1");

    click(view->signInWithKeysButton());
    ASSERT_TRUE(eventually([&] { return view->error().has_value(); }));
    EXPECT_EQ(view->error(), QString::fromUtf8(AuthError::invalidCredentials().what()));
    EXPECT_FALSE(app->isAWSSignedIn());
    EXPECT_EQ(view->accessKeyIdField()->text(), " AKIAEXAMPLE ");

    click(view->signInWithKeysButton());
    EXPECT_FALSE(view->error()) << "cleared when a new attempt starts";
    ASSERT_TRUE(eventually([&] { return view->error().has_value(); }));
    EXPECT_EQ(view->error(), "connection reset");

    click(view->signInWithKeysButton());
    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_FALSE(view->error());
    EXPECT_EQ(awsStore->get(AWSAuthService::kAccessKeyPairKey), " AKIAEXAMPLE :se cret ");
    EXPECT_EQ(app->awsIdentity()->region, "eu-north-1");
    EXPECT_EQ(view->header()->detailLine(), "Account 111122223333");
    EXPECT_FALSE(view->showsForms());
}

// holdNext makes the validator wait. The test first waits until the call has started, then
// destroys the card and releases the call. The app still ends up signed in with the access keys.
TEST_F(ConnectAWSViewTest, DestroyedWhileItsSignInRunsTheSignInStillCompletes) {
    validator->holdNext();
    QPointer<ConnectAWSView> view = showLoaded(0);
    type(view->accessKeyIdField(), "AKIAEXAMPLE");
    type(view->secretField(), "secret");
    click(view->signInWithKeysButton());
    ASSERT_TRUE(eventually([&] { return validator->calls() == 1; }));
    windows.clear();
    ASSERT_TRUE(view.isNull());
    validator->release();
    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_EQ(app->awsMethod(), AWSMethod::accessKeys());
}

// IAM Identity Center against the fake AWS over TLS: the page opens, the user approves there.
class ConnectAWSSSOTest : public ConnectAWSViewTest {
protected:
    // Starts the fake AWS server and routes the client's connections to it. It sets up an account
    // with an Organization and an IAM Identity Center instance in eu-central-1 that grants
    // AdministratorAccess. Retry sleeps are no-ops so retries never wait. The app is rebuilt with
    // these options and a page opener that approves at once.
    void SetUp() override {
        ConnectAWSViewTest::SetUp();
        server.start();
        CurlHttpClient::setConnectTo(server.connectToEntries());
        const QString account =
            server.aws().addAccount("acme-root", "root@acme.test", QStringLiteral("111111111111"));
        server.aws().createOrganization(account);
        server.aws().addSSOInstance(
            {"https://acme.awsapps.com/start", "eu-central-1", {{account, "AdministratorAccess"}}});
        awsapi::ClientOptions options;
        options.http =
            std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));
        options.retry.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        // The page opens on a worker thread; the user approves at once.
        app = makeApp(options, [this](const QUrl& url) {
            {
                std::lock_guard lock(mutex);
                ssoPages.push_back(url);
            }
            server.aws().approveDeviceAuthorization(
                QUrlQuery(url).queryItemValue(QStringLiteral("user_code")));
        });
    }
    // Clears the connection routing after the base teardown, so later tests do not reach the fake
    // server.
    void TearDown() override {
        ConnectAWSViewTest::TearDown();
        CurlHttpClient::setConnectTo({});
    }

    // The fake AWS endpoint over TLS, with the CA file that the HTTP client is given.
    fakes::FakeAWSServer server;
    std::mutex mutex;
    // Pages the opener received. Read them only while holding `mutex`.
    std::vector<QUrl> ssoPages;
};

// The validator is held, so the card stays in its browser wait. A second click in that state must
// start nothing, and the region eu-central-1 must reach both the device page host and the
// identity.
TEST_F(ConnectAWSSSOTest, WaitsVisiblyForTheBrowserIgnoresASecondClickAndUsesItsRegionTwice) {
    validator->holdNext();
    ConnectAWSView* view = showLoaded(0);
    type(view->ssoStartURLField(), "https://acme.awsapps.com/start");
    type(view->ssoRegionField(), "eu-central-1");
    type(view->ssoAccountIdField(), "111111111111");
    type(view->ssoRoleNameField(), "AdministratorAccess");
    EXPECT_FALSE(view->showsBrowserWait());

    click(view->signInWithSSOButton());
    EXPECT_TRUE(view->showsBrowserWait());
    EXPECT_TRUE(view->isSigningIn());
    ASSERT_TRUE(eventually([&] { return validator->calls() == 1; }));
    click(view->signInWithSSOButton());
    validator->release();

    ASSERT_TRUE(eventually([&] { return app->isAWSSignedIn(); }));
    EXPECT_EQ(validator->calls(), 1) << "the clicks while it ran started nothing";
    EXPECT_EQ(app->awsMethod(), AWSMethod::sso("https://acme.awsapps.com/start", "eu-central-1",
                                               "111111111111", "AdministratorAccess"));
    EXPECT_EQ(app->awsIdentity()->region, "eu-central-1");
    EXPECT_FALSE(view->showsBrowserWait());
    std::lock_guard lock(mutex);
    // Exactly one page was opened, on the device host of the typed SSO region.
    ASSERT_EQ(ssoPages.size(), 1u);
    EXPECT_EQ(ssoPages[0].host(), "device.sso.eu-central-1.amazonaws.com");
}

} // namespace
} // namespace qf
