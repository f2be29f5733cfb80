// The transition box: with motion on, a change grows or shrinks the box through heights between
// the old and the new one while what appears fades in, and ends exactly where the same change
// lands with motion off; with motion off the change is immediate.

#include "ui/card.h"
#include "ui/motion.h"
#include "ui/shapes.h"
#include "ui/transition_box.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qf {
namespace {

QWidget* block(int height) {
    auto* widget = new QWidget;
    widget->setFixedHeight(height);
    return widget;
}

// A window holding a box whose content is a column: a 40-point block, then a hidden form (a
// text field in a card) 120 points tall.
struct Scene {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TransitionBox* box = new TransitionBox;
    QWidget* top = block(40);
    Card* form = new Card(0, new QLineEdit);

    Scene() {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(top);
        form->setFixedHeight(120);
        form->hide();
        layout->addWidget(form);
        box->setContent(column);
        auto* outer = new QVBoxLayout(window.get());
        outer->addWidget(box);
        outer->addStretch(1);
        window->resize(400, 600);
        window->show();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }
};

struct ChangeCase {
    const char* name;
    std::function<void(Scene&)> change;
    // The widget that comes into view (null: nothing appears).
    std::function<QWidget*(Scene&)> appearing;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

const ChangeCase kChanges[] = {
    {"ShowGrows", [](Scene& s) { s.form->show(); }, [](Scene& s) -> QWidget* { return s.form; }},
    {"HideShrinks", [](Scene& s) { s.top->hide(); }, [](Scene&) -> QWidget* { return nullptr; }},
    {"SwapToTaller", [](Scene& s) { s.box->setContent(new Card(0, block(300))); },
     [](Scene& s) { return s.box->content(); }},
    {"SwapToShorter", [](Scene& s) { s.box->setContent(block(12)); },
     [](Scene& s) { return s.box->content(); }},
};

class TransitionBoxTest : public ::testing::TestWithParam<ChangeCase> {
protected:
    void TearDown() override { Motion::setEnabled(false); }
};

TEST_P(TransitionBoxTest, MovesThroughBetweenHeightsAndEndsAsWithoutMotion) {
    const ChangeCase& c = GetParam();

    // Motion off: the change lands at once, with nothing left on the widgets.
    Scene still;
    still.box->animate([&] { c.change(still); });
    Scene::settle();
    EXPECT_FALSE(still.box->isAnimating());
    if (QWidget* stillAppearing = c.appearing(still)) {
        EXPECT_TRUE(stillAppearing->isVisible());
        EXPECT_EQ(stillAppearing->graphicsEffect(), nullptr);
    }
    const int to = still.box->height();

    Motion::setEnabled(true);
    Scene moving;
    const int from = moving.box->height();
    ASSERT_NE(from, to);
    moving.box->animate([&] { c.change(moving); });
    QWidget* appearing = c.appearing(moving);
    // Shown at once, so it can take the focus while it fades in.
    EXPECT_TRUE(!appearing || appearing->isVisible());
    ASSERT_TRUE(moving.box->isAnimating());
    QAbstractAnimation* animation = moving.box->progress()->animation();
    ASSERT_NE(animation, nullptr);
    animation->pause();
    animation->setCurrentTime(animation->duration() / 2);
    Scene::settle();
    const int between = moving.box->height();
    EXPECT_GT(between, std::min(from, to));
    EXPECT_LT(between, std::max(from, to));
    if (appearing) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(appearing->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_GT(effect->opacity(), 0);
        EXPECT_LT(effect->opacity(), 1);
        for (const DropShadow* shadow : appearing->findChildren<DropShadow*>()) {
            EXPECT_LT(shadow->opacity(), 1) << "the shadow fades with its card";
        }
    }

    animation->setCurrentTime(animation->duration());
    Scene::settle();
    EXPECT_FALSE(moving.box->isAnimating());
    EXPECT_EQ(moving.box->height(), to);
    if (appearing) {
        EXPECT_EQ(appearing->graphicsEffect(), nullptr);
        for (const DropShadow* shadow : appearing->findChildren<DropShadow*>()) {
            EXPECT_DOUBLE_EQ(shadow->opacity(), 1);
        }
    }
    // Nothing of the fade stays anywhere in the box.
    for (const QWidget* widget : moving.box->findChildren<QWidget*>()) {
        EXPECT_EQ(widget->graphicsEffect(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, TransitionBoxTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransitionBoxSwapTest, TheOldContentGoesAtOnce) {
    Motion::setEnabled(true);
    Scene scene;
    QPointer<QWidget> old = scene.box->content();
    scene.box->swapContent(block(200));
    EXPECT_TRUE(scene.box->isAnimating());
    EXPECT_FALSE(old->isVisible());
    Scene::settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    Motion::setEnabled(false);
}

} // namespace
} // namespace qf
