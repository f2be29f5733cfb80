// The intake screen over an application state with fake services: validation as typed, the
// folder and "Create", the confirmation, the owner picker, the preview and the availability
// check's key and late answers.

#include "screens/intake_view.h"

#include "qt_printers.h"
#include "screen_test_support.h"
#include "screens/alert.h"
#include "screens/folder_dialog.h"
#include "ui/active_window.h"
#include "ui/button_styles.h"
#include "ui/elided_label.h"
#include "ui/inline_message.h"
#include "ui/palette.h"
#include "ui/text_block.h"
#include "ui/wizard_footer.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

namespace qf {
namespace {

using Screen = AppState::Screen;

class IntakeViewTest : public test::WizardScreenTest {
protected:
    // Destroys the window, then clears the folder dialog's and the alert's scripted answers.
    void TearDown() override {
        host.reset();
        FolderDialog::setNextAnswer(std::nullopt);
        Alert::setNextAnswer(nullptr);
    }

    // The screen in an active window; its pause before a check is over at once.
    void show() {
        // The pause function returns at once and ignores its stop token, so the check never waits
        // before it runs.
        view = new IntakeView(*app, [](std::chrono::nanoseconds, std::stop_token) {});
        host = std::make_unique<test::ActiveWindow>(view);
    }
    // Replaces the field's text the way a person does: select all, delete, type.
    static void retype(LabeledField* field, const QString& text) {
        QLineEdit* edit = field->field();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Waits up to 10 seconds for the availability answer to reach the screen.
    bool waitForNotes() {
        return QTest::qWaitFor([this] { return view->availability().has_value(); }, 10000);
    }
    bool createEnabled() const { return view->footer()->primaryButton()->isEnabled(); }

    IntakeView* view = nullptr;
    std::unique_ptr<test::ActiveWindow> host;
};

// --- validation as typed

struct TypingCase {
    // A member pointer picks the field to retype. A null `message` means the entry is valid, and
    // an empty `previewAccounts` means no preview is expected.
    const char* name;
    LabeledField* (IntakeView::*field)() const;
    QString typed;
    std::optional<QString> message;
    QString previewAccounts; // empty: no preview
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class Typing : public IntakeViewTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, ValidatesWhatIsTypedAndPreviewsTheNormalisedName) {
    const TypingCase& c = GetParam();
    app->setConfig({QStringLiteral("Acme Shop"), QStringLiteral("us-east-1"),
                    QStringLiteral("owner@example.com")});
    // A folder is set, so Create depends only on the entries.
    app->setDestinationURL(QStringLiteral("/home/me/Projects"));
    show();
    LabeledField* field = (view->*c.field)();
    retype(field, c.typed);

    EXPECT_EQ(field->field()->text(), c.typed);
    const ProjectConfig& config = app->config();
    // The typed text reaches the config exactly as typed. Only the preview and the check use the
    // normalised form.
    EXPECT_TRUE(config.projectName == c.typed || config.region == c.typed ||
                config.ownerEmail == c.typed);
    EXPECT_EQ(field->error(), c.message);
    // Create is enabled exactly when the retyped field shows no error.
    EXPECT_EQ(createEnabled(), !c.message.has_value());
    // An invalid name such as "Acme!" still previews, as "acme!-dev · acme!-prod". Only an empty
    // name hides the preview.
    EXPECT_EQ(view->previewCard()->isVisible(), !c.previewAccounts.isEmpty());
    if (!c.previewAccounts.isEmpty()) {
        EXPECT_EQ(view->previewCard()->accountsRow()->value(), c.previewAccounts);
    }
    // Only valid entries are checked, in their normalised form.
    if (!c.message) {
        // The check the screen made when it was shown may answer first: wait for the one
        // made for what was typed.
        const QString checked = c.previewAccounts.section(QStringLiteral(" · "), 0, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList plans = availability->checkedPlans();
                return !plans.isEmpty() && plans.last() == checked;
            },
            10000));
        ASSERT_TRUE(waitForNotes());
    } else {
        // No check is made for invalid entries, so no availability answer appears.
        EXPECT_FALSE(view->availability().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Typing,
    ::testing::Values(
        TypingCase{"NameTrimmedJoinedLowered", &IntakeView::nameField, "  Acme Big Shop ",
                   std::nullopt, "acme-big-shop-dev · acme-big-shop-prod"},
        TypingCase{"EmptyName", &IntakeView::nameField, "", "Enter a project name.", ""},
        TypingCase{"NameWithPunctuation", &IntakeView::nameField, "Acme!",
                   "Use lowercase letters, numbers, and dashes (no leading/trailing dash).",
                   "acme!-dev · acme!-prod"},
        TypingCase{"RegionWithTrailingSpace", &IntakeView::regionField, "us-east-1 ",
                   "Unknown AWS region (e.g. us-east-1).", "acme-shop-dev · acme-shop-prod"},
        TypingCase{"EmailWithoutDot", &IntakeView::emailField, "owner@example",
                   "Enter a valid email address.", "acme-shop-dev · acme-shop-prod"}));

// The accounts' addresses depend on the name too: typing in the name field can make the e-mail
// too long for AWS, and shortening the name makes it fit again.
TEST_F(IntakeViewTest, AnEmailTooLongForTheAccountsIsRefusedUnderTheEmailField) {
    // With "+acme-shops-prod" the prod address is 65 characters long; with "+acme-shop-prod", 64.
    app->setConfig({QStringLiteral("Acme Shops"), QStringLiteral("us-east-1"),
                    QString(37, u'o') + QStringLiteral("@example.com")});
    app->setDestinationURL(QStringLiteral("/home/me/Projects"));
    show();
    // The limit is checked against the prod suffix. The address is 37 'o' characters plus
    // "@example.com", 49 characters in all. Adding the 16 of "+acme-shops-prod" gives 65, one over
    // the limit of 64.
    EXPECT_EQ(view->emailField()->error(),
              QStringLiteral("This e-mail is too long for the accounts' addresses (at most 64 "
                             "characters with +acme-shops-prod)."));
    EXPECT_EQ(view->nameField()->error(), std::nullopt);
    EXPECT_FALSE(createEnabled());
    // With an invalid entry, no availability check runs.
    EXPECT_FALSE(view->availability().has_value());

    QLineEdit* name = view->nameField()->field();
    name->setFocus();
    name->end(false);
    // Backspace at the end turns "Acme Shops" into "Acme Shop", which fits in 64 characters.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(view->emailField()->error(), std::nullopt);
    EXPECT_TRUE(createEnabled());
    // The only check made is the one for the entries that fit.
    ASSERT_TRUE(waitForNotes());
    EXPECT_EQ(availability->checkedPlans(), QStringList{QStringLiteral("acme-shop-dev")});
}

TEST_F(IntakeViewTest, EmptyEntriesShowTheirMessagesAtOnce) {
    // With an empty name and e-mail, both messages show at once. The region is valid, and without
    // a name there is no preview.
    show();
    EXPECT_EQ(view->nameField()->error(), QStringLiteral("Enter a project name."));
    EXPECT_EQ(view->emailField()->error(), QStringLiteral("Enter an owner email."));
    EXPECT_EQ(view->regionField()->error(), std::nullopt);
    EXPECT_FALSE(view->previewCard()->isVisible());
    EXPECT_EQ(view->ownerPicker(), nullptr); // GitHub offers no owners yet
}

// --- folder, Create and the confirmation

TEST_F(IntakeViewTest, CreateNeedsAFolderAndConfirmsBeforeMovingOn) {
    // Even with the screen reached and the check answered, Create stays disabled until a folder is
    // chosen.
    reach(Screen::intake);
    show();
    ASSERT_TRUE(waitForNotes());
    EXPECT_FALSE(createEnabled());
    EXPECT_EQ(view->folderText()->fullText(), QStringLiteral("No folder chosen yet"));

    // Cancelling the dialog leaves the destination unset.
    FolderDialog::setNextAnswer(FolderDialog::Answer::cancelled());
    view->chooseButton()->click();
    EXPECT_EQ(app->destinationURL(), std::nullopt);
    EXPECT_FALSE(createEnabled());

    FolderDialog::setNextAnswer(FolderDialog::Answer::chosen(QStringLiteral("/home/me/Projects")));
    view->chooseButton()->click();
    EXPECT_EQ(app->destinationURL(), QStringLiteral("/home/me/Projects"));
    EXPECT_EQ(view->folderText()->fullText(), QStringLiteral("/home/me/Projects"));
    EXPECT_TRUE(createEnabled());
    // The folder is not part of the check's key: the notes stay, no new check starts.
    EXPECT_TRUE(view->availability().has_value());
    EXPECT_EQ(availability->checkedPlans().size(), 1);

    // Cancelling again keeps the folder chosen earlier.
    FolderDialog::setNextAnswer(FolderDialog::Answer::cancelled());
    view->chooseFolder();
    EXPECT_EQ(app->destinationURL(), QStringLiteral("/home/me/Projects"));

    std::optional<AlertRequest> asked;
    // The alert stub records the request and answers Cancel. The screen stays on intake and is no
    // longer confirming.
    Alert::setNextAnswer([&](const AlertRequest& request) {
        asked = request;
        return QStringLiteral("Cancel");
    });
    QTest::mouseClick(view->footer()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, QStringLiteral("Create real AWS infrastructure?"));
    EXPECT_EQ(
        asked->message,
        QStringLiteral("This will create the AWS accounts acme-shop-dev and acme-shop-prod in "
                       "your Organization and a private GitHub repo octo/acme-shop. AWS "
                       "accounts can't be quickly deleted. The project will be scaffolded "
                       "at /home/me/Projects/acme-shop."));
    const QList<AlertRequest::Button> buttons{
        {QStringLiteral("Cancel"), AlertRequest::Role::cancel},
        {QStringLiteral("Create"), AlertRequest::Role::destructive}};
    EXPECT_EQ(asked->buttons, buttons);
    EXPECT_EQ(app->screen(), Screen::intake);
    EXPECT_FALSE(view->isConfirming());

    int asks = 0;
    // Return also triggers Create. It asks exactly once, and the answer "Create" moves the app to
    // the progress screen.
    Alert::setNextAnswer([&](const AlertRequest&) {
        ++asks;
        return QStringLiteral("Create");
    });
    QTest::keyClick(&host->window, Qt::Key_Return);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(app->screen(), Screen::progress);
}

// The folder dialog opens at the folder chosen before, while it is still there; else at home.
TEST_F(IntakeViewTest, FolderDialogStartsAtTheChosenFolderOrAtHome) {
    // A real temporary folder, so the "chosen" case exists on disk and its "gone" child does not.
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    struct Case {
        const char* name;
        std::optional<QString> destination;
        QString start;
    };
    show();
    for (const Case& c : {Case{"nothing chosen", std::nullopt, QDir::homePath()},
                          Case{"chosen", chosen.path(), chosen.path()},
                          Case{"chosen, since removed", chosen.filePath(QStringLiteral("gone")),
                               QDir::homePath()}}) {
        app->setDestinationURL(c.destination);
        std::optional<QString> start;
        // The stub receives the folder the dialog would start at, then cancels.
        FolderDialog::setNextAnswer([&](const QString& folder) {
            start = folder;
            return FolderDialog::Answer::cancelled();
        });
        view->chooseButton()->click();
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(app->destinationURL(), c.destination) << c.name; // cancelled: kept
    }
}

// Back returns to the sign-in screen, and the typed configuration survives.
TEST_F(IntakeViewTest, BackKeepsEverythingTyped) {
    reach(Screen::intake);
    show();
    QTest::mouseClick(view->footer()->backButton(), Qt::LeftButton);
    EXPECT_EQ(app->screen(), Screen::signIn);
    EXPECT_EQ(app->config().projectName, QStringLiteral("Acme Shop"));
}

// --- owners and the preview

TEST_F(IntakeViewTest, OwnerPickerShowsTheFirstOwnerUntilOneIsChosen) {
    // With no owner selected, the picker shows the first of its three owners. Down selects the
    // next owner, "acme", and the preview's repository follows it.
    reach(Screen::intake);
    app->setSelectedOwner(std::nullopt);
    show();
    QComboBox* picker = view->ownerPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("octo"));
    ASSERT_TRUE(waitForNotes());

    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(app->selectedOwner(), QStringLiteral("acme"));
    EXPECT_EQ(view->previewCard()->repositoryRow()->value(), QStringLiteral("acme/acme-shop"));
    // The owner is not part of the check's key.
    EXPECT_TRUE(view->availability().has_value());
    EXPECT_EQ(availability->checkedPlans().size(), 1);
}

TEST_F(IntakeViewTest, PreviewShowsAccountsEmailsAndRepository) {
    // The name " Acme Shop " is trimmed and dashed. Each account gets a plus-address from the
    // owner e-mail.
    app->setConfig({QStringLiteral(" Acme Shop "), QStringLiteral("us-east-1"),
                    QStringLiteral("owner@example.com")});
    show();
    PreviewCard* preview = view->previewCard();
    EXPECT_EQ(preview->accountsRow()->value(), QStringLiteral("acme-shop-dev · acme-shop-prod"));
    EXPECT_EQ(preview->emailsRow()->value(),
              QStringLiteral("owner+acme-shop-dev@example.com\nowner+acme-shop-prod@example.com"));
    EXPECT_EQ(preview->repositoryRow()->value(),
              QStringLiteral("Sign in to GitHub to see the repository"));
    // Before sign-in, the repository row shows a dimmed hint. After signIn() it shows
    // octo/acme-shop and is no longer dimmed.
    EXPECT_TRUE(preview->repositoryRow()->isDimmed());

    signIn();
    EXPECT_EQ(preview->repositoryRow()->value(), QStringLiteral("octo/acme-shop"));
    EXPECT_FALSE(preview->repositoryRow()->isDimmed());
}

struct NotesCase {
    const char* name;
    AvailabilityResult result;
    QStringList texts;
};

void PrintTo(const NotesCase& c, std::ostream* os) {
    *os << c.name;
}

class Notes : public ::testing::TestWithParam<NotesCase> {};

TEST_P(Notes, ShowTheTakenRepositoryAboveTheExistingAccounts) {
    // A stale result is set first, so the case also shows that a new result replaces the old notes
    // entirely. Every note is tinted as a warning.
    AvailabilityNotes notes;
    notes.setResult({true, {QStringLiteral("stale-dev")}, std::nullopt});
    notes.setResult(GetParam().result);
    QStringList texts;
    for (const InlineMessage* note : notes.notes()) {
        texts.append(note->text());
        EXPECT_EQ(note->tint(), palette::warning());
    }
    EXPECT_EQ(texts, GetParam().texts);
}

const QString kRepoNote = QStringLiteral(
    "That GitHub repository already exists. Choose a different project name to avoid a clash.");

// In each result, a taken repository comes first and existing accounts second. The third value
// never appears among the notes.
INSTANTIATE_TEST_SUITE_P(
    Results, Notes,
    ::testing::Values(
        NotesCase{"RepoAndBothAccounts",
                  {true, {"acme-shop-dev", "acme-shop-prod"}, QStringLiteral("never shown")},
                  {kRepoNote, "These accounts already exist and will be reused during setup: "
                              "acme-shop-dev, acme-shop-prod."}},
        NotesCase{"ProdOnlyWithoutRepoAnswer",
                  {std::nullopt, {"acme-shop-prod"}, std::nullopt},
                  {"These accounts already exist and will be reused during setup: "
                   "acme-shop-prod."}},
        NotesCase{"NothingExists", {false, {}, std::nullopt}, {}}));

// --- the availability check

TEST_F(IntakeViewTest, QuickTypingRunsOneCheckForTheFinalEntries) {
    // Typing "shop" key by key runs a single check for the final entries, and the fake's answer
    // gives two notes.
    app->setConfig({QString(), QStringLiteral("us-east-1"), QStringLiteral("owner@example.com")});
    show();
    QTest::keyClicks(view->nameField()->field(), QStringLiteral("shop"));
    ASSERT_TRUE(waitForNotes());
    EXPECT_EQ(availability->checkedPlans(), QStringList{QStringLiteral("shop-dev")});
    EXPECT_EQ(view->availabilityNotes()->notes().size(), 2);
}

TEST_F(IntakeViewTest, AnAnswerAskedForBeforeTheEntriesChangedIsStillShown) {
    app->setConfig({QStringLiteral("Acme Shop"), QStringLiteral("us-east-1"),
                    QStringLiteral("owner@example.com")});
    // Holding the fake keeps the check made at show unanswered while the name is made invalid.
    availability->hold();
    show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return availability->checkedPlans().size() == 1; }));

    // The "!" makes the name invalid and clears the availability on screen.
    QTest::keyClicks(view->nameField()->field(), QStringLiteral("!"));
    ASSERT_TRUE(view->nameField()->error().has_value());
    EXPECT_FALSE(view->availability().has_value());

    // Once released, the answer to the earlier check still shows, and no check was made for the
    // invalid entry.
    availability->release();
    ASSERT_TRUE(waitForNotes());
    EXPECT_TRUE(view->availabilityNotes()->isVisible());
    EXPECT_EQ(availability->checkedPlans(), QStringList{QStringLiteral("acme-shop-dev")});
}

} // namespace
} // namespace qf
