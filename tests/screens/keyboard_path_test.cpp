// The keyboard path through the screens, driven by Tab and Space on the window as a person
// presses them: Tab follows the reading order (the content from the top, then the footer), what a
// choice opens takes the focus at its first control, and the focused control shows it.

#include "qt_printers.h"
#include "screen_fixture.h"
#include "screen_test_support.h"
#include "screens/accounts_view.h"
#include "screens/intake_view.h"
#include "ui/active_window.h"
#include "ui/button_styles.h"
#include "ui/info_disclosure.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>

namespace qf {
namespace {

using Path = AppState::AccountPath;

// What a person hears for a control: its accessible name, else its title.
QString nameOf(const QWidget* widget) {
    if (widget == nullptr) {
        return QStringLiteral("(nothing)");
    }
    if (!widget->accessibleName().isEmpty()) {
        return widget->accessibleName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return QString::fromLatin1(widget->metaObject()->className());
}

// Buttons draw a ring only for focus from the keyboard; fields and pickers show any focus.
bool showsFocus(const QWidget* widget) {
    if (const auto* button = qobject_cast<const StyledButton*>(widget)) {
        return button->showsFocusRing();
    }
    if (const auto* row = qobject_cast<const DisclosureRow*>(widget)) {
        return row->showsFocusRing();
    }
    return widget->hasFocus();
}

// The focused control lies inside the visible part of the screen's scroll area.
bool scrolledIntoView(const QWidget* widget) {
    const auto* scroll = widget->window()->findChild<QScrollArea*>();
    if (scroll == nullptr || !scroll->widget()->isAncestorOf(widget)) {
        return true;
    }
    const QRect rect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    return scroll->viewport()->rect().contains(rect);
}

void press(QWidget* window, Qt::Key key) {
    QTest::keyClick(window->windowHandle(), key);
    QApplication::processEvents();
    QApplication::processEvents();
}

// From nothing focused, Tab `count` times: the names reached, each checked to show its focus and
// to be scrolled into view.
QStringList tabThrough(QWidget* window, qsizetype count) {
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QStringList names;
    for (qsizetype i = 0; i < count; ++i) {
        press(window, Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        names.append(nameOf(focused));
        if (focused != nullptr) {
            EXPECT_TRUE(showsFocus(focused)) << nameOf(focused).toStdString();
            EXPECT_TRUE(scrolledIntoView(focused)) << nameOf(focused).toStdString();
        }
    }
    return names;
}

// The names of one round, then the first again: Tab wraps around.
QStringList round(QStringList names) {
    names.append(names.first());
    return names;
}

// --- the account screen

struct AccountOrder {
    const char* name;
    Path aws, github;
    bool signedIn;
    QStringList order;
};

void PrintTo(const AccountOrder& c, std::ostream* os) {
    *os << c.name;
}

class AccountsKeyboard : public test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        app->advance();
    }
    void TearDown() override {
        host.reset();
        ScreenTest::TearDown();
    }
    void showView() {
        view = new AccountsView(*app, home.path());
        host = std::make_unique<test::ActiveWindow>(view);
    }
    void signIn() {
        test::Reply<> aws;
        app->connectAWS(AWSMethod::profile("ops"), "us-east-1", nullptr, aws.callback());
        ASSERT_TRUE(aws.wait());
        test::Reply<> github;
        app->completeGitHubSignIn(
            {"device-9", "WDJB-MJHT", "https://github.com/login/device", 0, 900}, nullptr,
            github.callback());
        ASSERT_TRUE(github.wait());
    }
    void saveProfiles() {
        ASSERT_TRUE(QDir(home.path()).mkpath(".aws"));
        QFile file(home.filePath(".aws/config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[default]\n[profile ops]\n");
    }
    // Once the control named `name` is shown (saved profiles are read in the background), Tabs
    // from nothing focused to the `occurrence`-th one of that name and presses Space.
    void choose(const QString& name, int occurrence) {
        ASSERT_TRUE(eventually([&] {
            const auto widgets = window()->findChildren<QWidget*>();
            return std::any_of(widgets.begin(), widgets.end(), [&](const QWidget* widget) {
                return widget->isVisible() && nameOf(widget) == name;
            });
        })) << name.toStdString();
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        for (int tabs = 0; tabs < 40 && occurrence > 0; ++tabs) {
            press(window(), Qt::Key_Tab);
            if (nameOf(QApplication::focusWidget()) == name) {
                --occurrence;
            }
        }
        ASSERT_EQ(occurrence, 0) << "Tab never reached " << name.toStdString();
        press(window(), Qt::Key_Space);
    }
    QWidget* window() const { return &host->window; }

    AccountsView* view = nullptr;
    std::unique_ptr<test::ActiveWindow> host;
};

class AccountsTabOrder : public AccountsKeyboard,
                         public ::testing::WithParamInterface<AccountOrder> {};

// The areas change after the screen is shown, as they do when the user answers.
TEST_P(AccountsTabOrder, FollowsTheContentThenTheFooter) {
    const AccountOrder& c = GetParam();
    showView();
    app->setAwsPath(c.aws);
    app->setGithubPath(c.github);
    if (c.signedIn) {
        signIn();
    }
    QApplication::processEvents();
    EXPECT_EQ(tabThrough(window(), c.order.size() + 1), round(c.order));
}

const QStringList kQuestion{"Yes, I have one", "No / Not sure", "Why do you need this?"};

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountsTabOrder,
    ::testing::Values(
        AccountOrder{"questions", Path::unknown, Path::unknown, false,
                     kQuestion + kQuestion + QStringList{"Back"}},
        AccountOrder{"aws_form", Path::connect, Path::unknown, false,
                     QStringList{"Access Key ID", "Secret Access Key", "Region", "SSO start URL",
                                 "SSO region", "Management account ID", "Role name"} +
                         kQuestion + QStringList{"Back"}},
        AccountOrder{"github_card", Path::unknown, Path::connect, false,
                     kQuestion + QStringList{"Sign in with GitHub", "Back"}},
        AccountOrder{"checklists",
                     Path::create,
                     Path::create,
                     false,
                     {"Open AWS sign-up", "I've created it", "Open GitHub sign-up",
                      "I've created it", "Back"}},
        AccountOrder{"signed_in", Path::unknown, Path::unknown, true, {"Back", "Continue"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Choice {
    const char* name;
    bool savedProfiles;
    // Controls pressed with Space in turn: the name and which one of that name, counted by Tab.
    std::vector<std::pair<QString, int>> presses;
    QString focused, next;
};

void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.name;
}

class AccountsChoice : public AccountsKeyboard, public ::testing::WithParamInterface<Choice> {};

TEST_P(AccountsChoice, HandsTheFocusToWhatItOpens) {
    const Choice& c = GetParam();
    if (c.savedProfiles) {
        saveProfiles();
    }
    showView();
    // A window short enough that the GitHub card lies below the fold.
    window()->resize(900, 560);
    QApplication::processEvents();
    for (const auto& [name, occurrence] : c.presses) {
        ASSERT_NO_FATAL_FAILURE(choose(name, occurrence));
    }
    // With saved profiles, their list replaces the forms once it has been read.
    EXPECT_TRUE(eventually([&] { return nameOf(QApplication::focusWidget()) == c.focused; }))
        << nameOf(QApplication::focusWidget()).toStdString();
    const QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(showsFocus(focused));
    EXPECT_TRUE(scrolledIntoView(focused));
    press(window(), Qt::Key_Tab);
    EXPECT_EQ(nameOf(QApplication::focusWidget()), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountsChoice,
    ::testing::Values(
        Choice{
            "aws_have_one", false, {{"Yes, I have one", 1}}, "Access Key ID", "Secret Access Key"},
        Choice{
            "aws_have_one_with_saved_profiles", true, {{"Yes, I have one", 1}}, "default", "ops"},
        Choice{"aws_another_method",
               true,
               {{"Yes, I have one", 1}, {"Use another method…", 1}},
               "Access Key ID",
               "Secret Access Key"},
        Choice{"aws_back_to_profiles",
               true,
               {{"Yes, I have one", 1}, {"Use another method…", 1}, {"Back to saved profiles", 1}},
               "default",
               "ops"},
        Choice{
            "aws_need_one", false, {{"No / Not sure", 1}}, "Open AWS sign-up", "I've created it"},
        Choice{"aws_account_created",
               false,
               {{"No / Not sure", 1}, {"I've created it", 1}},
               "Open IAM Users",
               "Access Key ID"},
        Choice{"github_have_one", false, {{"Yes, I have one", 2}}, "Sign in with GitHub", "Back"},
        Choice{"github_need_one",
               false,
               {{"No / Not sure", 2}},
               "Open GitHub sign-up",
               "I've created it"},
        Choice{"github_account_created",
               false,
               {{"No / Not sure", 2}, {"I've created it", 1}},
               "Sign in with GitHub",
               "Back"}),
    [](const auto& info) { return std::string(info.param.name); });

// A click leaves the focus where it was: the form still takes it, a button does so quietly.
TEST_F(AccountsKeyboard, AClickedAnswerHandsOnTheFocusWithoutARing) {
    showView();
    auto* question = view->githubContent()->findChild<ServiceCard*>();
    ASSERT_NE(question, nullptr);
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    click(question->needOneButton());
    QApplication::processEvents();
    const QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(nameOf(focused), "Open GitHub sign-up");
    EXPECT_FALSE(showsFocus(focused));
    // The first Tab shows where the focus is before it moves on.
    press(window(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_TRUE(showsFocus(focused));
    press(window(), Qt::Key_Tab);
    EXPECT_EQ(nameOf(QApplication::focusWidget()), "I've created it");
}

// --- the intake screen

struct IntakeOrder {
    const char* name;
    bool signedInFirst; // else GitHub's owners arrive after the screen is shown
    bool folder;
    QStringList order;
};

void PrintTo(const IntakeOrder& c, std::ostream* os) {
    *os << c.name;
}

class IntakeTabOrder : public test::WizardScreenTest,
                       public ::testing::WithParamInterface<IntakeOrder> {
protected:
    void TearDown() override { host.reset(); }
    std::unique_ptr<test::ActiveWindow> host;
};

TEST_P(IntakeTabOrder, FollowsTheFormThenTheFooter) {
    const IntakeOrder& c = GetParam();
    app->setConfig({"Acme Shop", "us-east-1", "owner@example.com"});
    if (c.folder) {
        app->setDestinationURL(QDir::tempPath());
    }
    if (c.signedInFirst) {
        signIn();
    }
    host = std::make_unique<test::ActiveWindow>(
        new IntakeView(*app, [](std::chrono::nanoseconds, std::stop_token) {}));
    if (!c.signedInFirst) {
        signIn();
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->availableOwners().isEmpty(); }));
    QApplication::processEvents();
    EXPECT_EQ(tabThrough(&host->window, c.order.size() + 1), round(c.order));
}

const QStringList kIntakeForm{"Project name", "AWS region", "Owner email", "Choose…",
                              "Repository owner"};

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeTabOrder,
    ::testing::Values(IntakeOrder{"no_folder", true, false, kIntakeForm + QStringList{"Back"}},
                      IntakeOrder{"folder_chosen", true, true,
                                  kIntakeForm + QStringList{"Back", "Create"}},
                      IntakeOrder{"owners_arrive_later", false, true,
                                  kIntakeForm + QStringList{"Back", "Create"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qf
