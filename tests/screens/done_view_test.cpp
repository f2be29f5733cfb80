// The final screen: its banner, the summary with "Reveal in File Manager" over a real session
// bus to a recording file manager, the key-removal card and "Done".

#include "screens/done_view.h"

#include "qt_printers.h"
#include "screen_test_support.h"
#include "screens/application_exit.h"
#include "ui/active_window.h"
#include "ui/browser.h"
#include "ui/button_styles.h"
#include "ui/elided_label.h"
#include "ui/file_manager.h"
#include "ui/text_block.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QProcess>

#include <csignal>

namespace qf {
namespace {

using Path = AppState::AccountPath;

// The project folder is long enough that its summary row must be elided, and it contains spaces,
// which the reveal test's URI has to encode.
const ProvisionResult kResult{
    QStringLiteral("111122223333"), QStringLiteral("444455556666"),
    QStringLiteral("https://github.com/octo/acme-shop"),
    QStringLiteral("/home/me/Projects/with a very long folder name that will not fit in one line "
                   "of the summary card/acme-shop")};

class DoneViewTest : public test::WizardScreenTest {
protected:
    // Destroys the window first, then clears the quitter, browser and folder-opener hooks, so a
    // stub from one test cannot catch another test's calls.
    void TearDown() override {
        host.reset();
        ApplicationExit::setQuitter({});
        Browser::setOpener({});
        FileManager::setFolderOpener({});
    }
    // Builds the screen over the fixture's app and places it in an active window, so key presses
    // reach it.
    void show() {
        view = new DoneView(*app);
        host = std::make_unique<test::ActiveWindow>(view);
    }

    DoneView* view = nullptr;
    std::unique_ptr<test::ActiveWindow> host;
};

struct BannerCase {
    const char* name;
    QString projectName;
    QString title;
};

void PrintTo(const BannerCase& c, std::ostream* os) {
    *os << c.name;
}

class Banner : public DoneViewTest, public ::testing::WithParamInterface<BannerCase> {};

// The banner names the project in its normalised form. It trims the name, joins the words with
// dashes and lowercases it. For example, " Acme Big Shop " becomes "acme-big-shop is ready".
TEST_P(Banner, NamesTheNormalisedProject) {
    app->setConfig({GetParam().projectName, QStringLiteral("us-east-1"), QString()});
    show();
    EXPECT_EQ(view->bannerTitle()->text(), GetParam().title);
    EXPECT_DOUBLE_EQ(view->appearance(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Banner,
    ::testing::Values(BannerCase{"Normalised", " Acme Big Shop ", "acme-big-shop is ready"},
                      BannerCase{"Empty", "", "Your project is ready"},
                      BannerCase{"SpacesOnly", " \t ", "Your project is ready"}));

TEST_F(DoneViewTest, SummaryShowsTheResultOnOneLineEachAndDoneQuits) {
    show();
    // The summary and the reveal button stay hidden until a provision result exists. Setting one
    // shows the card straight away.
    EXPECT_FALSE(view->summaryCard()->isVisible());
    EXPECT_FALSE(view->revealButton()->isVisible());

    app->setProvisionResult(kResult);
    ASSERT_TRUE(view->summaryCard()->isVisible());
    QStringList labels;
    QStringList values;
    for (const SummaryRow* row : view->summaryRows()) {
        labels.append(row->label());
        values.append(row->valueLabel()->fullText());
    }
    EXPECT_EQ(labels, (QStringList{"Dev account", "Prod account", "Repository", "Project folder"}));
    EXPECT_EQ(values, (QStringList{kResult.devAccountId, kResult.prodAccountId, kResult.repoURL,
                                   kResult.projectDir}));
    // The folder row is elided with "…" but still ends in "/acme-shop", so the last part of the
    // path stays readable. The full text remains in fullText().
    const ElidedLabel* folder = view->summaryRows().last()->valueLabel();
    EXPECT_TRUE(folder->isElided());
    EXPECT_TRUE(folder->text().contains(QStringLiteral("…")));
    EXPECT_TRUE(folder->text().endsWith(QStringLiteral("/acme-shop")));
    EXPECT_TRUE(folder->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Return activates Done, which quits through the stubbed hook exactly once.
    int quits = 0;
    ApplicationExit::setQuitter([&] { ++quits; });
    QTest::keyClick(&host->window, Qt::Key_Return);
    EXPECT_EQ(quits, 1);
}

struct KeyCardCase {
    const char* name;
    Path awsPath;
    bool shown;
};

void PrintTo(const KeyCardCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyCard : public DoneViewTest, public ::testing::WithParamInterface<KeyCardCase> {};

// The reminder to remove the access key appears only on the create path. Connecting an account, or
// an unknown path, shows no card.
TEST_P(KeyCard, RemindsOnlyUsersWhoCreatedTheirAccountHere) {
    app->setAwsPath(GetParam().awsPath);
    show();
    ASSERT_EQ(view->keyRemovalCard()->isVisible(), GetParam().shown);
    if (!GetParam().shown) {
        return;
    }
    EXPECT_EQ(view->keyRemovalText()->text(),
              QStringLiteral("Quill Fern used a temporary access key to set up your AWS account. "
                             "Now that everything's ready, remove that key so it can't be used "
                             "again. Open your IAM users, find the user you created for Quill "
                             "Fern, and delete its access key."));
    QList<QUrl> opened;
    // The opener hook records URLs instead of opening a browser.
    Browser::setOpener([&](const QUrl& url) { opened.append(url); });
    EXPECT_EQ(view->openIAMUsersButton()->text(), QStringLiteral("Open IAM Users"));
    view->openIAMUsersButton()->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://console.aws.amazon.com/iam/home#/users")});

    // After "removed" is pressed, the button gives way to the label, while the IAM users button
    // stays available.
    EXPECT_FALSE(view->keyRemovedLabel()->isVisible());
    view->keyRemovedButton()->click();
    EXPECT_FALSE(view->keyRemovedButton()->isVisible());
    EXPECT_TRUE(view->keyRemovedLabel()->isVisible());
    EXPECT_TRUE(view->openIAMUsersButton()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Paths, KeyCard,
                         ::testing::Values(KeyCardCase{"Create", Path::create, true},
                                           KeyCardCase{"Connect", Path::connect, false},
                                           KeyCardCase{"Unknown", Path::unknown, false}));

// A file manager on the session bus that records what it is asked to show, and may refuse.
class RecordingFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // With `refuse` set, every ShowItems call is recorded and then answered with an error.
    explicit RecordingFileManager(bool refuse)
        : refuse_(refuse) {}

    // The URI lists of each ShowItems call, in the order they arrived.
    QList<QStringList> shown;

public slots:
    // Q_SCRIPTABLE together with ExportScriptableSlots puts this slot on the bus. The second
    // argument is ignored.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) {
        shown.append(uris);
        if (refuse_) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no window to show it in"));
        }
    }

private:
    bool refuse_;
};

// ctest runs test processes side by side in one D-Bus session, where only one at a time could own
// the file manager's name: a process that reveals starts a session bus of its own.
class OwnSessionBus : public ::testing::Environment {
public:
    // Points this process's session bus at its own daemon, started on first use.
    static bool use() {
        static const bool started = [] {
            QProcess daemon;
            daemon.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--fork"),
                          QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
            if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) {
                return false;
            }
            const QList<QByteArray> lines = daemon.readAllStandardOutput().split('\n');
            if (lines.size() < 2) {
                return false;
            }
            // The address has to be in the environment before this process makes its first
            // session-bus connection, or the connection would use the shared session.
            qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());
            pid() = lines[1].trimmed().toInt();
            return true;
        }();
        return started;
    }
    // Runs once after all tests. It stops the daemon only if one was started and its pid read.
    void TearDown() override {
        if (pid() > 0) {
            ::kill(pid(), SIGTERM);
        }
    }

private:
    // Function-local storage shared by use(), which fills it, and TearDown(), which reads it.
    static pid_t& pid() {
        static pid_t daemon = 0;
        return daemon;
    }
};

// Registered during static initialisation. gtest takes ownership of the environment and runs its
// TearDown at the end.
[[maybe_unused]] const auto* const ownSessionBus =
    ::testing::AddGlobalTestEnvironment(new OwnSessionBus);

class Reveal : public DoneViewTest, public ::testing::WithParamInterface<bool> {
protected:
    // Puts the recorder on its own connection under the standard file manager path and name, so
    // the screen's reveal call reaches it.
    void SetUp() override {
        DoneViewTest::SetUp();
        ASSERT_TRUE(ownBus) << "needs dbus-daemon (Debian package dbus)";
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &recorder,
                                       QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    // Releases the name and the path and drops the named connection, so the next case can register
    // them again.
    void TearDown() override {
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        DoneViewTest::TearDown();
    }

    // Declared before `bus`, so use() has already pointed the environment at the private daemon
    // when connectToBus runs.
    const bool ownBus = OwnSessionBus::use();
    // A connection of its own, so the call really travels over the bus.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    // The parameter chooses whether the recorder refuses.
    RecordingFileManager recorder{GetParam()};
};

TEST_P(Reveal, AsksTheFileManagerAndOpensTheFolderWhenItRefuses) {
    const bool refuses = GetParam();
    QList<QUrl> opened;
    FileManager::setFolderOpener([&](const QUrl& url) { opened.append(url); });
    app->setProvisionResult(kResult);
    show();
    view->revealButton()->click();

    // The call is over once its watcher is gone.
    ASSERT_TRUE(QTest::qWaitFor([] {
        return QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>().isEmpty();
    }));
    // The expected URI is the fully encoded file URL, so each space in the folder name appears as
    // %20.
    const QString uri = QUrl::fromLocalFile(kResult.projectDir).toString(QUrl::FullyEncoded);
    EXPECT_EQ(recorder.shown, QList<QStringList>{{uri}});
    // The folder opener is used as a fallback only when the file manager refuses.
    EXPECT_EQ(opened,
              refuses ? QList<QUrl>{QUrl::fromLocalFile(kResult.projectDir)} : QList<QUrl>{});
}

INSTANTIATE_TEST_SUITE_P(FileManager, Reveal, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "Refuses" : "Shows");
});

} // namespace
} // namespace qf

#include "done_view_test.moc"
