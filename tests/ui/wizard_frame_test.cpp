/*
 * Checks the wizard's pieces one by one: the step enum's raw values, texts and symbols, the rail's
 * per-row state for each current step, the footer's back button and default action, and the
 * scaffold's title, subtitle and scroll area. Each test builds real widgets, shows or drives them
 * through QTest or the event loop, then reads back visibility, geometry, colors and counters. The
 * rail and scaffold tests lean on the step table, since rail rows are compared against
 * kAllWizardSteps in order and named by step titles.
 */
#include "ui/button_styles.h"
#include "ui/card.h"
#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/step_rail.h"
#include "ui/text_block.h"
#include "ui/wizard_footer.h"
#include "ui/wizard_scaffold.h"
#include "ui/wizard_step.h"

#include "ui/active_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace qf;
using qf::test::ActiveWindow;

namespace {

// The table is walked by position against kAllWizardSteps, so its rows must stay in the enum's
// order, with raw values 0 to 3.
TEST(WizardStepTest, RawValuesTextsAndSymbols) {
    struct Row {
        int raw;
        WizardStep step;
        const char* title;
        const char* subtitle;
        const char* symbol;
    };
    const Row rows[] = {
        {0, WizardStep::connect, "Connect", "AWS & GitHub", "link"},
        {1, WizardStep::configure, "Configure", "Project details", "slider.horizontal.3"},
        {2, WizardStep::create, "Create", "Provisioning", "wand.and.stars"},
        {3, WizardStep::finish, "Finish", "All done", "checkmark"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(kAllWizardSteps[i], r.step);
        EXPECT_EQ(wizardStepFromRaw(r.raw), r.step);
        EXPECT_EQ(rawValue(r.step), r.raw);
        EXPECT_EQ(title(r.step), QString::fromUtf8(r.title));
        EXPECT_EQ(subtitle(r.step), QString::fromUtf8(r.subtitle));
        EXPECT_EQ(symbol(r.step), QString::fromUtf8(r.symbol));
    }
    // Raws just below and just above the valid range, plus one far out, must all map to no step
    // rather than be clamped.
    for (const int raw : {-1, 4, 100}) {
        EXPECT_EQ(wizardStepFromRaw(raw), std::nullopt) << raw;
    }
}

// The states string has one letter per rail row, four in all, read by row position.
struct RailCase {
    WizardStep current;
    // Per row: 'd' done, 'a' active, 'u' upcoming.
    const char* states;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const RailCase& c, std::ostream* os) {
    *os << c.states;
}

class StepRailTest : public ::testing::TestWithParam<RailCase> {};

TEST_P(StepRailTest, RowsShowDoneActiveAndUpcomingStages) {
    StepRail rail(GetParam().current);
    ASSERT_EQ(rail.rows().size(), 4);
    for (int p = 0; p < 4; ++p) {
        const StepRow* row = rail.rows()[p];
        // Any letter other than 'd' or 'a' falls to the upcoming branch below.
        const char state = GetParam().states[p];
        SCOPED_TRACE(p);
        EXPECT_EQ(row->step(), kAllWizardSteps[size_t(p)]);
        // Indexes count from one: the third row has index 3, and while upcoming its badge text is
        // "3".
        EXPECT_EQ(row->index(), p + 1);
        EXPECT_EQ(row->isLast(), p == 3);
        switch (state) {
        case 'd':
            EXPECT_EQ(row->state(), StepRail::RowState::done);
            EXPECT_EQ(row->badgeSymbol(), QStringLiteral("checkmark"));
            EXPECT_TRUE(row->badgeText().isEmpty());
            break;
        case 'a':
            EXPECT_EQ(row->state(), StepRail::RowState::active);
            EXPECT_EQ(row->badgeSymbol(), symbol(row->step()));
            EXPECT_TRUE(row->badgeText().isEmpty());
            break;
        default:
            EXPECT_EQ(row->state(), StepRail::RowState::upcoming);
            EXPECT_TRUE(row->badgeSymbol().isEmpty());
            EXPECT_EQ(row->badgeText(), QString::number(p + 1));
            break;
        }
        // The connector below a row takes that row's own state; the last row has none.
        if (p == 3) {
            EXPECT_FALSE(row->connectorColor().isValid());
        } else {
            // With "dauu" the first connector uses the accent color, while those under the active
            // second row and the upcoming third row use the hairline color of that row's palette.
            EXPECT_EQ(row->connectorColor(),
                      state == 'd' ? palette::accent() : palette::hairline(row->palette()));
        }
    }
}

// Each case is named by its current step's title, so the four instances appear as Connect,
// Configure, Create and Finish.
INSTANTIATE_TEST_SUITE_P(Stages, StepRailTest,
                         ::testing::Values(RailCase{WizardStep::connect, "auuu"},
                                           RailCase{WizardStep::configure, "dauu"},
                                           RailCase{WizardStep::create, "ddau"},
                                           RailCase{WizardStep::finish, "ddda"}),
                         [](const auto& info) { return title(info.param.current).toStdString(); });

// Equal minimum and maximum pin the rail to 244 points however its window is sized.
TEST(StepRailTest, HasTheFixedWidth) {
    StepRail rail(WizardStep::connect);
    EXPECT_EQ(rail.minimumWidth(), 244);
    EXPECT_EQ(rail.maximumWidth(), 244);
}

// All four title and action combinations are tried; only the one with both a title and a callback
// shows the button.
TEST(WizardFooterTest, BackButtonOnlyWithBothTitleAndAction) {
    struct Case {
        std::optional<QString> title;
        bool action;
        bool shown;
    };
    for (const Case& c :
         {Case{QStringLiteral("Back"), true, true}, Case{QStringLiteral("Back"), false, false},
          Case{std::nullopt, true, false}, Case{std::nullopt, false, false}}) {
        int backs = 0;
        auto* footer = new WizardFooter(
            c.title, c.action ? std::function<void()>([&] { ++backs; }) : std::function<void()>(),
            QStringLiteral("Continue"), true, [] {});
        ActiveWindow host(footer);
        // The check follows the host's creation because isVisible is true only when every ancestor
        // is shown too.
        EXPECT_EQ(footer->backButton()->isVisible(), c.shown);
        // The primary button keeps the trailing edge either way.
        const QRect primary = footer->primaryButton()->geometry();
        // Hiding the back button must not let the primary button drift from the footer's right
        // contents edge.
        EXPECT_EQ(primary.right(), footer->contentsRect().right());
        if (c.shown) {
            EXPECT_EQ(footer->backButton()->text(), *c.title);
            // The lambda bumps a counter captured by reference, so exactly one click must yield
            // exactly one call.
            QTest::mouseClick(footer->backButton(), Qt::LeftButton);
            EXPECT_EQ(backs, 1);
        }
    }
}

TEST(WizardFooterTest, ReturnTriggersThePrimaryActionOnlyWhileEnabled) {
    int primaries = 0;
    auto* page = new QWidget;
    auto* field = new QLineEdit(page);
    auto* footer = new WizardFooter(
        QStringLiteral("Back"), [] {}, QStringLiteral("Continue"), true, [&] { ++primaries; },
        page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(field);
    layout->addWidget(footer);
    ActiveWindow host(page);

    // Return reaches the default action even while a text field has the focus.
    field->setFocus();
    // The key goes to the focused field, not the footer, so the field must not swallow Return.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(primaries, 1);
    // The keypad Enter key, sent to the window, counts as well.
    QTest::keyClick(&host.window, Qt::Key_Enter);
    EXPECT_EQ(primaries, 2);

    // While disabled, neither Return nor a mouse click may fire the action, so the count stays at
    // 2.
    footer->setPrimaryEnabled(false);
    EXPECT_FALSE(footer->primaryButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(footer->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(primaries, 2);

    // Re-enabling restores the click path, taking the count to 3.
    footer->setPrimaryEnabled(true);
    QTest::mouseClick(footer->primaryButton(), Qt::LeftButton);
    EXPECT_EQ(primaries, 3);
}

TEST(WizardScaffoldTest, SubtitleIsOptionalAndContentScrolls) {
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    WizardScaffold withSubtitle(WizardStep::configure, QStringLiteral("Name your project"),
                                QStringLiteral("A long subtitle that wraps."), tall,
                                new WizardFooter(std::nullopt, {}, QStringLiteral("Go"), true, {}));
    // Passing a subtitle creates a subtitle block holding exactly that text.
    ASSERT_NE(withSubtitle.subtitleBlock(), nullptr);
    EXPECT_EQ(withSubtitle.subtitleBlock()->text(), QStringLiteral("A long subtitle that wraps."));
    EXPECT_EQ(withSubtitle.rail()->current(), WizardStep::configure);
    withSubtitle.resize(900, 600);
    withSubtitle.show();
    QApplication::processEvents();
    // Tall content scrolls inside the area; the footer bar stays within the window.
    EXPECT_GT(withSubtitle.scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(withSubtitle.footerBar()->geometry().bottom(), withSubtitle.rect().bottom());

    // With no subtitle the block is absent, returned as null, while the title is still set.
    WizardScaffold without(WizardStep::finish, QStringLiteral("Done"), std::nullopt, new QWidget,
                           new QWidget);
    EXPECT_EQ(without.subtitleBlock(), nullptr);
    EXPECT_EQ(without.titleBlock()->text(), QStringLiteral("Done"));
}

TEST(WizardScaffoldTest, ContentShadowsStayInsideTheScrollArea) {
    // A card at the very top of the content: its shadow spreads above the scrolled page, yet it
    // must scroll with the page and stay clipped by the scroll area.
    auto* card = new Card(20, new QWidget);
    card->setMinimumHeight(120);
    WizardScaffold scaffold(WizardStep::connect, QStringLiteral("Connect"), std::nullopt, card,
                            new QWidget);
    scaffold.resize(900, 600);
    scaffold.show();
    QApplication::processEvents();
    // The shadow is a child of the card, but its host is checked separately because the shadow is
    // drawn there.
    auto* shadow = card->findChild<DropShadow*>();
    ASSERT_NE(shadow, nullptr);
    ASSERT_NE(shadow->host(), nullptr);
    // With its host inside the viewport's subtree, the shadow moves with the scrolled page and is
    // clipped at the viewport's edges.
    EXPECT_TRUE(scaffold.scrollArea()->viewport()->isAncestorOf(shadow->host()));
}

} // namespace
