// A person's whole path through the application, in this process: QuillfernApp wired as main()
// wires it (real Secret Service, real libcurl over TLS, real git), its window driven with Qt
// Test events from the welcome screen to the final one, against the fake AWS and the fake
// GitHub. Only the desktop's dialogs, the browser and quitting go through the screens' seams.

#include "app/main_window.h"
#include "app/quillfern_app.h"
#include "app/updater.h"
#include "e2e/secret_scan.h"
#include "fakes/aws/fake_aws_server.h"
#include "fakes/github/fake_github_server.h"
#include "http/curl_http_client.h"
#include "qf/config.h"
#include "scaffold/scaffold_test_support.h"
#include "screens/accounts_view.h"
#include "screens/alert.h"
#include "screens/connect_aws_view.h"
#include "screens/connect_github_view.h"
#include "screens/done_view.h"
#include "screens/folder_dialog.h"
#include "screens/intake_view.h"
#include "screens/provisioning_progress_view.h"
#include "screens/welcome_view.h"
#include "secrets/keychain_secret_store.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/connection_header.h"
#include "ui/device_code_panel.h"
#include "ui/elided_label.h"
#include "ui/wizard_footer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace qf {
namespace {

const QString kKeychainService = QStringLiteral("dev.quillfern.QuillFern.e2e");

// What the updater would say; this build names no feed, so nothing is expected.
struct SilentUpdates : UpdatePresenter {
    void offer(const UpdateOffer&, const QString&) override { ADD_FAILURE() << "update offer"; }
    void upToDate(const QString&) override {}
    void failed(const QString&) override {}
};

// Whether the variable `name` of a child's environment is the value of git's configuration
// entry that sends the GitHub token as an HTTP header.
bool isTokenHeader(const QList<QByteArray>& environment, const QString& name) {
    const QString prefix = QStringLiteral("GIT_CONFIG_VALUE_");
    if (!name.startsWith(prefix)) {
        return false;
    }
    const QByteArray key = "GIT_CONFIG_KEY_" + name.mid(prefix.size()).toUtf8() + "=http.https://" +
                           QByteArray(config::kGitHubWebHost) + "/.extraHeader";
    return environment.contains(key);
}

class WholeApplication : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(projects()));

        // AWS: a management account with its organization and an administrator's keys.
        aws.start();
        managementId =
            aws.aws().addAccount(QStringLiteral("acme-root"), QStringLiteral("root@acme.test"));
        organizationId = aws.aws().createOrganization(managementId);
        admin = aws.aws().addUserKey(managementId, QStringLiteral("admin"));

        // GitHub: octo, a member of acme; only this build's client id may sign in.
        github.github().addUser("octo");
        github.github().addOrganization("acme", {"octo"});
        github.github().setClientID(config::kGitHubClientId);
        github.github().setDeviceTiming(1, 900);

        auto connectTo = aws.connectToEntries();
        for (const auto& entry : github.connectTo()) {
            connectTo.push_back(entry);
        }
        CurlHttpClient::setConnectTo(connectTo);
        ASSERT_EQ(github.caPath(), aws.caPath()); // one test authority for both fakes

        // Every git command the application runs goes through a stand-in that records its
        // arguments and environment, outside the folders the secret scan reads.
        const QString recordingBin = test::writeRecordingProgram(
            scratch.path(), QStringLiteral("git"), QStringLiteral("/usr/bin/git"), gitRecords());
        ASSERT_FALSE(recordingBin.isEmpty());

        // The user's environment: a home of their own, AWS trusting the test authority as a
        // user's AWS_CA_BUNDLE would make it, and git, never set up (no identity), reaching
        // github.com through the fake's proxy with its own settings only.
        auto variables = test::isolatedGitEnvironment(home());
        variables.insert(
            {{"AWS_CA_BUNDLE", aws.caPath().string()},
             {"PATH", (recordingBin + u':' + qEnvironmentVariable("PATH")).toStdString()},
             {"GIT_CONFIG_COUNT", "1"},
             {"GIT_CONFIG_KEY_0", "http.proxy"},
             {"GIT_CONFIG_VALUE_0", github.proxy().url()},
             {"GIT_SSL_CAINFO", github.caPath().string()},
             {"GIT_TERMINAL_PROMPT", "0"}});
        test::dropGitIdentity(variables);
        environment.emplace(variables, test::kGitIdentityVariables);

        for (const QString& key :
             {QStringLiteral("aws-method"), QStringLiteral("aws-access-key-secret"),
              QStringLiteral("github-token")}) {
            keychain.remove(key);
        }
        previousOpener = Browser::setOpener([this](const QUrl& url) { opened.push_back(url); });
    }

    void TearDown() override {
        if (window) {
            window->close();
        }
        QApplication::processEvents();
        app.reset();
        Browser::setOpener(previousOpener);
        Alert::setNextAnswer(nullptr);
        FolderDialog::setNextAnswer(std::nullopt);
        environment.reset();
        CurlHttpClient::setConnectTo({});
    }

    QString home() const { return scratch.filePath(QStringLiteral("home")); }
    QString projects() const { return scratch.filePath(QStringLiteral("projects")); }
    QString gitRecords() const { return scratch.filePath(QStringLiteral("git-records")); }

    // The screen the window shows, once it is a `View`.
    template <typename View>
    View* screen() {
        View* view = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                view = qobject_cast<View*>(window->rootView()->currentScreen());
                return view != nullptr;
            },
            10000);
        EXPECT_TRUE(shown) << "screen " << View::staticMetaObject.className() << " not shown";
        return view;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 10000))
            << button->text().toStdString();
        // The press goes to the window at the button's place, as a person's would: the button
        // scrolled into view and laid out first.
        for (QWidget* ancestor = button->parentWidget(); ancestor != nullptr;
             ancestor = ancestor->parentWidget()) {
            if (auto* scrollArea = qobject_cast<QScrollArea*>(ancestor)) {
                scrollArea->ensureWidgetVisible(button);
            }
        }
        QApplication::processEvents();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void type(QLineEdit* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    static QAbstractButton* buttonTitled(QWidget* within, const QString& title) {
        for (auto* button : within->findChildren<QAbstractButton*>()) {
            if (button->text() == title && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    QTemporaryDir scratch;
    fakes::FakeAWSServer aws;
    fakes::FakeGitHubServer github;
    QString managementId;
    QString organizationId;
    fakes::FakeKeys admin;
    KeychainSecretStore keychain{kKeychainService};
    std::optional<test::ScopedEnvironment> environment;
    std::unique_ptr<QuillfernApp> app;
    QPointer<MainWindow> window;
    std::vector<QUrl> opened;
    int quits = 0;

private:
    Browser::Opener previousOpener;
};

TEST_F(WholeApplication, FromWelcomeToAProvisionedProjectThroughTheWindow) {
    // main()'s wiring, with the HTTP client trusting the test authority.
    QuillfernApp::Wiring wiring;
    wiring.http = std::make_shared<CurlHttpClient>(QString::fromStdString(aws.caPath().string()));
    wiring.updates = std::make_shared<SilentUpdates>();
    wiring.keychainService = kKeychainService;
    // "Done" quits through the application, which ends the event loop once no run is left.
    wiring.exitEventLoop = [this] { ++quits; };
    app = std::make_unique<QuillfernApp>(std::move(wiring));
    window = app->newWindow();
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Welcome.
    WelcomeView* welcome = screen<WelcomeView>();
    ASSERT_NE(welcome, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(buttonTitled(welcome, QStringLiteral("Get Started"))));

    // Accounts: AWS with access keys.
    AccountsView* accounts = screen<AccountsView>();
    ASSERT_NE(accounts, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        click(accounts->awsContent()->findChild<ServiceCard*>()->haveOneButton()));
    ConnectAWSView* connectAWS = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (connectAWS = qobject_cast<ConnectAWSView*>(accounts->awsContent())); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectAWS->showsForms(); }));
    ASSERT_NO_FATAL_FAILURE(type(connectAWS->accessKeyIdField(), admin.accessKeyId));
    ASSERT_NO_FATAL_FAILURE(type(connectAWS->secretField(), admin.secretAccessKey));
    EXPECT_EQ(connectAWS->regionField()->text(), "us-east-1");
    ASSERT_NO_FATAL_FAILURE(click(connectAWS->signInWithKeysButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectAWS->isConnected(); }, 20000))
        << connectAWS->error().value_or("no error").toStdString();
    EXPECT_TRUE(connectAWS->header()->isConnected());
    EXPECT_EQ(app->appState().awsIdentity()->accountId, managementId);

    // Accounts: GitHub by the device flow, approved on the fake as the person would in the
    // browser.
    ASSERT_NO_FATAL_FAILURE(
        click(accounts->githubContent()->findChild<ServiceCard*>()->haveOneButton()));
    ConnectGitHubView* connectGitHub = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (connectGitHub = qobject_cast<ConnectGitHubView*>(accounts->githubContent()));
    }));
    ASSERT_NO_FATAL_FAILURE(click(connectGitHub->signInButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectGitHub->codePanel() != nullptr; }, 20000))
        << connectGitHub->error().value_or("no error").toStdString();
    const QString userCode = connectGitHub->codePanel()->code();
    EXPECT_EQ(userCode.toStdString(), github.github().lastUserCode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back(), QUrl(QStringLiteral("https://github.com/login/device")));
    github.github().approve(userCode.toStdString(), "octo");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return connectGitHub->state() == ConnectGitHubView::State::signedIn; }, 20000))
        << connectGitHub->error().value_or("no error").toStdString();
    EXPECT_EQ(connectGitHub->header()->detailLine(), "@octo");
    ASSERT_NO_FATAL_FAILURE(click(accounts->footer()->primaryButton()));

    // Intake: name, region, e-mail, a folder, the organization as owner; confirmed.
    IntakeView* intake = screen<IntakeView>();
    ASSERT_NE(intake, nullptr);
    ASSERT_NO_FATAL_FAILURE(type(intake->nameField()->field(), QStringLiteral("Acme Shop")));
    ASSERT_NO_FATAL_FAILURE(type(intake->regionField()->field(), QStringLiteral("eu-west-1")));
    ASSERT_NO_FATAL_FAILURE(
        type(intake->emailField()->field(), QStringLiteral("owner@example.com")));
    FolderDialog::setNextAnswer(FolderDialog::Answer::chosen(projects()));
    ASSERT_NO_FATAL_FAILURE(click(intake->chooseButton()));
    EXPECT_EQ(intake->folderText()->fullText(), projects());
    ASSERT_TRUE(QTest::qWaitFor([&] { return intake->ownerPicker() != nullptr; }));
    QComboBox* owners = intake->ownerPicker();
    ASSERT_EQ(owners->currentText(), "octo");
    QTest::keyClick(owners, Qt::Key_Down);
    ASSERT_EQ(app->appState().selectedOwner(), "acme");
    std::optional<AlertRequest> asked;
    Alert::setNextAnswer([&](const AlertRequest& request) {
        asked = request;
        return QStringLiteral("Create");
    });
    ASSERT_NO_FATAL_FAILURE(click(intake->footer()->primaryButton()));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Create real AWS infrastructure?");

    // Progress, then the final screen.
    ProvisioningProgressView* progress = screen<ProvisioningProgressView>();
    ASSERT_NE(progress, nullptr);
    QStringList lines;
    const bool finished = QTest::qWaitFor(
        [&] {
            return qobject_cast<DoneView*>(window->rootView()->currentScreen()) != nullptr ||
                   (progress->isFailed());
        },
        60000);
    for (const ProgressEvent& event : app->appState().events()) {
        lines.append(event.step + " " + toText(event.status) + " " + event.detail.value_or(""));
    }
    ASSERT_TRUE(finished) << lines.join('\n').toStdString();
    ASSERT_FALSE(progress->isFailed()) << lines.join('\n').toStdString();
    DoneView* done = screen<DoneView>();
    ASSERT_NE(done, nullptr);

    // What the run made: two member accounts created in the organization ...
    const fakes::FakeAWSState state = aws.aws().state();
    QString devId;
    QString prodId;
    for (const fakes::FakeAccount& account : state.accounts) {
        if (account.name == "acme-shop-dev") {
            devId = account.id;
        } else if (account.name == "acme-shop-prod") {
            prodId = account.id;
        } else {
            continue;
        }
        EXPECT_EQ(account.organizationId, organizationId);
        EXPECT_EQ(account.oidcProviders.size(), 1U) << account.name.toStdString();
        const QString role = account.name.endsWith("-dev") ? QStringLiteral("AppDeployRoleDev")
                                                           : QStringLiteral("AppDeployRoleProd");
        EXPECT_NE(account.role(role), nullptr) << role.toStdString();
    }
    ASSERT_FALSE(devId.isEmpty());
    ASSERT_FALSE(prodId.isEmpty());
    EXPECT_EQ(state.createAccountRequests.size(), 2U);

    // ... the organization's private repository, holding the pushed project ...
    const auto repository = github.github().repository("acme", "acme-shop");
    ASSERT_TRUE(repository);
    EXPECT_TRUE(repository->isPrivate);
    const auto files = test::runProgram(
        QStringLiteral("git"),
        {QStringLiteral("--git-dir=") + QString::fromStdString(repository->gitDirectory),
         QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("--name-only"),
         QStringLiteral("HEAD")});
    ASSERT_EQ(files.exitCode, 0) << files.err.toStdString();
    EXPECT_TRUE(files.out.contains(".github/workflows/deploy.yml")) << files.out.toStdString();

    // ... the project folder, whose commit is the one pushed, made as the GitHub user ...
    const QString projectDir = QDir(projects()).filePath(QStringLiteral("acme-shop"));
    EXPECT_TRUE(QFile::exists(QDir(projectDir).filePath(".github/workflows/deploy.yml")));
    const auto local = test::runProgram(
        QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, projectDir);
    const auto pushed = test::runProgram(
        QStringLiteral("git"),
        {QStringLiteral("--git-dir=") + QString::fromStdString(repository->gitDirectory),
         QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    EXPECT_EQ(local.exitCode, 0) << local.err.toStdString();
    EXPECT_EQ(local.out, pushed.out);
    const QByteArray noReply = "octo <" + QByteArray::number(github.github().userID("octo")) +
                               "+octo@users.noreply.github.com>";
    EXPECT_EQ(
        test::runProgram(QStringLiteral("git"),
                         {QStringLiteral("log"), QStringLiteral("--format=%an <%ae>|%cn <%ce>")},
                         projectDir)
            .out,
        noReply + '|' + noReply + '\n');

    // ... the AWS CLI profiles in this home ...
    const QByteArray awsConfig = test::readBytes(QDir(home()).filePath(".aws/config"));
    EXPECT_TRUE(awsConfig.contains("[profile acme-shop-dev]")) << awsConfig.toStdString();
    EXPECT_TRUE(awsConfig.contains("[profile acme-shop-prod]")) << awsConfig.toStdString();
    EXPECT_TRUE(awsConfig.contains(devId.toUtf8()));
    EXPECT_TRUE(awsConfig.contains(prodId.toUtf8()));

    // ... and the sign-ins in the keychain, as the next launch restores them.
    EXPECT_EQ(keychain.get(QStringLiteral("aws-method")), R"({"accessKeys":{}})");
    EXPECT_EQ(keychain.get(QStringLiteral("aws-access-key-secret")),
              admin.accessKeyId + ':' + admin.secretAccessKey);
    const std::optional<QString> token = keychain.get(QStringLiteral("github-token"));
    ASSERT_TRUE(token);
    EXPECT_EQ(app->appState().githubToken(), token);

    // The final screen shows the same, and "Done" quits.
    const auto rows = done->summaryRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->valueLabel()->fullText(), devId);
    EXPECT_EQ(rows[1]->valueLabel()->fullText(), prodId);
    EXPECT_EQ(rows[2]->valueLabel()->fullText(), QString::fromStdString(repository->htmlURL));
    EXPECT_EQ(rows[3]->valueLabel()->fullText(), projectDir);
    ASSERT_NO_FATAL_FAILURE(click(done->doneButton()));
    EXPECT_EQ(quits, 1);

    // No secret of the run is anywhere but in its keychain item and in the one setting of the
    // push that hands git the token.
    const fakes::FakeAWSState issued = aws.aws().state();
    std::vector<test::Secret> secrets = test::awsSecrets(issued);
    const auto sessions = std::count_if(secrets.begin(), secrets.end(), [](const auto& secret) {
        return secret.name.startsWith(QStringLiteral("session token"));
    });
    EXPECT_GT(sessions, 0) << "the run assumed no role";
    const test::Secret githubToken{QStringLiteral("GitHub token"), token->toUtf8()};
    secrets.push_back(githubToken);
    QStringList found = test::findSecretsInFolder(home(), secrets);
    found += test::findSecretsInFolder(projects(), secrets);
    found += test::findSecretsInGitObjects(projectDir, secrets);
    EXPECT_THAT(test::findSecretsInKeychain(kKeychainService, secrets),
                testing::UnorderedElementsAre(
                    "keychain item aws-access-key-secret: secret access key of " +
                        admin.accessKeyId + " (" + issued.accessKey(admin.accessKeyId)->arn + ")",
                    "keychain item github-token: GitHub token"));
    int pushesWithToken = 0;
    const QList<test::ChildRecord> children = test::readChildRecords(gitRecords());
    EXPECT_GE(children.size(), 7);
    for (const test::ChildRecord& child : children) {
        const QString place = child.folder + QStringLiteral(" (git ") +
                              QString::fromUtf8(child.arguments.value(0)) + u')';
        found += test::findSecrets(child.arguments.join('\0'), secrets, place + " arguments");
        for (const QByteArray& variable : child.environment) {
            const QString name = QString::fromUtf8(variable.left(variable.indexOf('=')));
            const QStringList inVariable =
                test::findSecrets(variable, secrets, place + u' ' + name);
            if (child.arguments.value(0) == "push" && isTokenHeader(child.environment, name) &&
                inVariable == test::findSecrets(variable, {githubToken}, place + u' ' + name)) {
                pushesWithToken += inVariable.size();
                continue;
            }
            found += inVariable;
        }
    }
    EXPECT_EQ(pushesWithToken, 1) << "the push carried no token where the scan can see it";
    EXPECT_THAT(found, testing::IsEmpty());
}

} // namespace
} // namespace qf

// One QApplication, with the platform's own animations as the program runs them.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(qf::config::kApplicationName));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
