#include "ui/button_styles.h"
#include "ui/connection_header.h"
#include "ui/device_code_panel.h"
#include "ui/info_disclosure.h"
#include "ui/inline_message.h"
#include "ui/palette.h"
#include "ui/section_label.h"
#include "ui/soft_field_style.h"
#include "ui/symbols.h"
#include "ui/text_block.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qf;

namespace {

// A shown window holding one widget at a given width.
struct Host {
    QWidget window;
    explicit Host(QWidget* widget, int width = 480) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(widget);
        layout->addStretch(1);
        window.resize(width, 400);
        window.show();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 8; ++i) {
            QApplication::processEvents();
        }
    }
};

struct ButtonCase {
    const char* kind;
    // The widget to show and the button inside it.
    std::function<std::pair<QWidget*, QAbstractButton*>()> make;
    QString title;
    qreal pressedScale;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.kind;
}

class ButtonTest : public ::testing::TestWithParam<ButtonCase> {};
class StyledButtonTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonTest, IsAButtonToAssistiveTechnologyWithItsTitleAndPressAction) {
    const auto [widget, button] = GetParam().make();
    Host host(widget);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), GetParam().title);
    EXPECT_FALSE(iface->state().disabled);
    ASSERT_NE(iface->actionInterface(), nullptr);
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 2000));

    button->setEnabled(false);
    EXPECT_TRUE(iface->state().disabled);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_P(StyledButtonTest, ShrinksWhilePressedAndRestoresOnRelease) {
    auto* button = static_cast<StyledButton*>(GetParam().make().second);
    Host host(button);
    EXPECT_DOUBLE_EQ(button->scale(), 1);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->scale(), GetParam().pressedScale);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button->scale(), 1);
    // Dragging off the button while pressed releases it as well.
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseMove(button, QPoint(-50, -50));
    EXPECT_DOUBLE_EQ(button->scale(), 1);
}

template <typename B>
std::pair<QWidget*, QAbstractButton*> alone(B* button) {
    return {button, button};
}

const ButtonCase kPrimary{"primary",
                          [] { return alone(new PrimaryButton(QStringLiteral("Continue"))); },
                          QStringLiteral("Continue"), 0.97};
const ButtonCase kSecondary{"secondary",
                            [] { return alone(new SecondaryButton(QStringLiteral("Back"))); },
                            QStringLiteral("Back"), 0.97};
const ButtonCase kChoice{"choice",
                         [] {
                             return alone(new ChoiceButton(QStringLiteral("key"),
                                                           QStringLiteral("Use another method…")));
                         },
                         QStringLiteral("Use another method…"), 0.985};
const ButtonCase kDisclosureRow{
    "disclosure_row",
    [] {
        auto* disclosure = new InfoDisclosure(QStringLiteral("Why?"), QStringLiteral("Because."));
        return std::pair<QWidget*, QAbstractButton*>{disclosure, disclosure->row()};
    },
    QStringLiteral("Why?"), 1};

const auto kCaseName = [](const auto& info) { return std::string(info.param.kind); };

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonTest,
                         ::testing::Values(kPrimary, kSecondary, kChoice, kDisclosureRow),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Buttons, StyledButtonTest,
                         ::testing::Values(kPrimary, kSecondary, kChoice), kCaseName);

TEST(DropShadowTest, IsNotCutOffByAParentThatFitsTightly) {
    // A footer row holds its button without a margin; the bar around it leaves room.
    QWidget bar;
    auto* barLayout = new QVBoxLayout(&bar);
    barLayout->setContentsMargins(24, 24, 24, 24);
    auto* row = new QWidget;
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* button = new PrimaryButton(QStringLiteral("Continue"));
    rowLayout->addWidget(button);
    barLayout->addWidget(row);
    bar.show();
    Host::settle();
    ASSERT_EQ(button->geometry().bottom(), row->rect().bottom());

    const QImage image = bar.grab().toImage();
    const QRect r(button->mapTo(&bar, QPoint(0, 0)), button->size());
    const QColor below = image.pixelColor(r.center().x(), r.bottom() + 4);
    const QColor clear = image.pixelColor(r.center().x(), bar.height() - 2);
    // The accent shadow falls below the button, outside the row.
    EXPECT_GT(clear.blue() - below.blue(), 10);
}

TEST(ChoiceButtonTest, TintsWhileThePointerIsOverIt) {
    auto* choice = new ChoiceButton(QStringLiteral("key"), QStringLiteral("Access keys"));
    Host host(choice);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), choice->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(choice, &enter);
    EXPECT_TRUE(choice->isHovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(choice, &leave);
    EXPECT_FALSE(choice->isHovering());
}

TEST(InfoDisclosureTest, ClickAnywhereOnTheRowTogglesIt) {
    auto* disclosure = new InfoDisclosure(QStringLiteral("What is an access key?"),
                                          QStringLiteral("A key pair that signs requests."));
    Host host(disclosure);
    EXPECT_FALSE(disclosure->isExpanded());
    EXPECT_FALSE(disclosure->panel()->isVisible());

    // Far right of the row: blank space beyond the title and chevron.
    QAbstractButton* row = disclosure->row();
    ASSERT_GT(row->width(), 300);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
    Host::settle();
    EXPECT_TRUE(disclosure->isExpanded());
    EXPECT_TRUE(disclosure->panel()->isVisible());

    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, row->height() / 2));
    Host::settle();
    EXPECT_FALSE(disclosure->isExpanded());
    EXPECT_FALSE(disclosure->panel()->isVisible());
}

TEST(InfoDisclosureTest, LongTextWrapsAndIsShownWhole) {
    const QString text = QStringLiteral(
        "Quill Fern creates two new member accounts in your AWS Organization, which only the "
        "management account may do. The keys stay in your system keychain and are sent to AWS "
        "alone. A long explanation wraps onto further lines instead of being cut off.");
    auto* disclosure = new InfoDisclosure(QStringLiteral("Why?"), text);
    Host host(disclosure, 360);
    disclosure->setExpanded(true);
    Host::settle();
    auto* block = disclosure->panel()->findChild<TextBlock*>();
    ASSERT_NE(block, nullptr);
    EXPECT_GT(block->lineCount(block->width()), 2);
    EXPECT_GE(block->height(), block->heightForWidth(block->width()));
    // The panel fits inside the disclosure: nothing is clipped at the bottom.
    const QRect panel(disclosure->panel()->mapTo(disclosure, QPoint(0, 0)),
                      disclosure->panel()->size());
    EXPECT_LE(panel.bottom(), disclosure->rect().bottom());
    EXPECT_EQ(block->textColor(), palette::secondaryLabel(disclosure->palette()));
}

TEST(SectionLabelTest, ShowsTheTitleInCapitals) {
    SectionLabel label(QStringLiteral("key.fill"), QStringLiteral("Access keys"),
                       palette::accentDeep());
    EXPECT_EQ(label.shownText(), QStringLiteral("ACCESS KEYS"));
    EXPECT_EQ(label.title(), QStringLiteral("Access keys"));
}

TEST(SoftFieldStyleTest, FieldIsNamedByItsPlaceholderAndIsOneLinePadded) {
    for (const auto mode : {QLineEdit::Normal, QLineEdit::Password}) {
        auto* field = new QLineEdit;
        field->setEchoMode(mode);
        field->setPlaceholderText(QStringLiteral("Access key ID"));
        SoftFieldStyle::apply(field);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name),
                  QStringLiteral("Access key ID"));
        EXPECT_FALSE(field->hasFrame());
        // One line of 14-pixel text with 11 above and below, whatever the style adds.
        Host host(field);
        EXPECT_EQ(field->height(), QFontMetrics(field->font()).height() + 22);
    }
    // A name given by the caller is kept.
    QLineEdit named;
    named.setAccessibleName(QStringLiteral("Project name"));
    named.setPlaceholderText(QStringLiteral("e.g. Quill Fern"));
    SoftFieldStyle::apply(&named);
    EXPECT_EQ(named.accessibleName(), QStringLiteral("Project name"));
}

// The pick-one list looks like the fields (height, text size, the accent outline with the keyboard
// focus, a chevron) and keeps the keyboard of a combo box.
TEST(SoftComboBoxTest, LooksLikeAFieldAndKeepsTheComboBoxKeyboard) {
    auto* picker = new SoftComboBox;
    picker->setAccessibleName(QStringLiteral("Repository owner"));
    picker->addItems({QStringLiteral("octo"), QStringLiteral("acme"), QStringLiteral("fern-labs")});
    auto* field = new QLineEdit;
    SoftFieldStyle::apply(field);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(field);
    layout->addWidget(picker, 0, Qt::AlignLeft);
    Host host(column);

    EXPECT_EQ(picker->font().pixelSize(), SoftFieldStyle::fontSize);
    EXPECT_EQ(picker->height(), field->height());
    // Wide enough for its longest entry beside the chevron.
    EXPECT_GE(picker->width(), QFontMetrics(picker->font()).horizontalAdvance("fern-labs") +
                                   2 * SoftFieldStyle::horizontalPadding);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ComboBox);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("octo"));

    // The outline, halfway down the leading edge: the hairline, then the accent with the focus.
    const auto edge = [&] { return picker->grab().toImage().pixelColor(0, picker->height() / 2); };
    const QColor quiet = edge();
    picker->setFocus(Qt::TabFocusReason);
    Host::settle();
    ASSERT_TRUE(picker->hasFocus());
    const QColor focused = edge();
    EXPECT_GT(focused.red() - focused.blue(), 60) << focused.name().toStdString();
    EXPECT_LT(std::abs(quiet.red() - quiet.blue()), 20) << quiet.name().toStdString();
    // The chevron, at the trailing end.
    const QImage image = picker->grab().toImage();
    const int right = picker->width() - SoftFieldStyle::horizontalPadding;
    int ink = 0;
    for (int x = right - 13; x < right; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            ink += image.pixelColor(x, y).lightness() < 160 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 6);

    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(picker->currentText(), QStringLiteral("acme"));
    QTest::keyClick(picker, Qt::Key_Up);
    EXPECT_EQ(picker->currentText(), QStringLiteral("octo"));
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Space, Qt::NoModifier}, std::pair{Qt::Key_Down, Qt::AltModifier}}) {
        QTest::keyClick(picker, key, modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return picker->view()->isVisible(); }, 2000))
            << QKeySequence(key | modifiers).toString().toStdString();
        picker->hidePopup();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !picker->view()->isVisible(); }, 2000));
    }
}

struct HeaderCase {
    const char* name;
    bool connected;
    std::optional<QString> label;
    QString line;
    QString badge;
    QString badgeSymbol;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ConnectionHeaderTest, ShowsStateUnderTheNameAndInTheBadge) {
    const HeaderCase& c = GetParam();
    ConnectionHeader header(QStringLiteral("cloud.fill"), QStringLiteral("AWS"),
                            QStringLiteral("Creates your accounts"), c.connected, c.label);
    EXPECT_EQ(header.detailLine(), c.line);
    EXPECT_EQ(header.badge()->text(), c.badge);
    EXPECT_EQ(header.badge()->symbol(), c.badgeSymbol);
    EXPECT_EQ(header.badge()->tint() == palette::success(), c.connected);

    // The same header follows a later change of state.
    header.setConnected(!c.connected);
    EXPECT_EQ(header.badge()->isConnected(), !c.connected);
}

TEST(ConnectionHeaderLayoutTest, TextsSitAsOneGroupBesideTheTileAndShortOfTheBadge) {
    for (const QString& detail :
         {QStringLiteral("Creates your accounts"),
          QStringLiteral("Creates your dev and prod accounts in your Organization and the deploy "
                         "roles in each")}) {
        SCOPED_TRACE(detail.toStdString());
        auto* header = new ConnectionHeader(QStringLiteral("cloud.fill"), QStringLiteral("AWS"),
                                            detail, false);
        Host host(header, 400);
        TextBlock* name = nullptr;
        TextBlock* line = nullptr;
        for (TextBlock* block : header->findChildren<TextBlock*>()) {
            (block->text() == detail ? line : name) = block;
        }
        ASSERT_NE(name, nullptr);
        ASSERT_NE(line, nullptr);
        // Name and line 2 apart, centred together on the row.
        EXPECT_EQ(line->y() - 1 - name->geometry().bottom(), 2);
        EXPECT_EQ(name->height(), name->heightForWidth(name->width()));
        EXPECT_NEAR(name->y() + line->geometry().bottom() + 1, header->height(), 1);
        // 14-point gaps on both sides of the flexible space, which is at least 8 wide.
        const bool wraps = line->lineCount(line->width()) > 1;
        EXPECT_EQ(wraps, detail.size() > 40);
        if (wraps) {
            EXPECT_EQ(header->badge()->x() - 1 - line->geometry().right(), 14 + 8 + 14);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ConnectionHeaderTest,
    ::testing::Values(HeaderCase{"notConnected", false, std::nullopt,
                                 QStringLiteral("Creates your accounts"),
                                 QStringLiteral("Not connected"), QStringLiteral("circle.dashed")},
                      HeaderCase{"notConnectedWithLabel", false, QStringLiteral("123456789012"),
                                 QStringLiteral("Creates your accounts"),
                                 QStringLiteral("Not connected"), QStringLiteral("circle.dashed")},
                      HeaderCase{"connected", true, std::nullopt, QStringLiteral("Connected"),
                                 QStringLiteral("Connected"),
                                 QStringLiteral("checkmark.circle.fill")},
                      HeaderCase{"connectedWithLabel", true, QStringLiteral("@octo-ada"),
                                 QStringLiteral("@octo-ada"), QStringLiteral("Connected"),
                                 QStringLiteral("checkmark.circle.fill")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineMessageTest, WrapsUnderItselfWithTheSymbolAtTheFirstLine) {
    auto* message = new InlineMessage(
        QStringLiteral("These credentials don’t belong to an Organization management account. "
                       "Sign in with the management account, or create a new account with the "
                       "wizard instead; it takes about five minutes."),
        palette::danger(), QStringLiteral("exclamationmark.triangle.fill"));
    Host host(message, 300);
    TextBlock* text = message->textBlock();
    const int lines = text->lineCount(text->width());
    EXPECT_GT(lines, 2);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    // The trailing flexible space keeps one 8-point gap after the text, inside the padding.
    EXPECT_EQ(message->width() - 1 - text->geometry().right(), 8 + 12);
    EXPECT_EQ(message->symbolView()->y(), text->y());
    EXPECT_LT(message->symbolView()->height(), text->height() / 2);
    EXPECT_TRUE(symbols::contains(message->symbolView()->symbol()));
}

TEST(DeviceCodePanelTest, OpenButtonCallsTheActionAndTheAddressIsNotShown) {
    int opened = 0;
    auto* panel =
        new DeviceCodePanel(QStringLiteral("WDJB-MJHT"),
                            QStringLiteral("https://github.com/login/device"), [&] { ++opened; });
    Host host(panel);
    QTest::mouseClick(panel->openButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(panel->openButton()->text(), QStringLiteral("Open GitHub"));
    EXPECT_EQ(panel->code(), QStringLiteral("WDJB-MJHT"));
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("github.com")))
            << label->text().toStdString();
    }
}

} // namespace
