#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

namespace qf {

class AnimatedValue;
class DropShadow;

// Holds one content widget and lets a change of what it shows happen as a short transition
// instead of a jump: the box's height moves from the old size to the new one while whatever the
// change shows fades in. What the change hides goes at once; the box then shrinks smoothly. With
// motion off, or while the box is not on screen, the change is immediate.
//
// Widgets that appear are shown at once (they can take the focus during the fade); their opacity
// effect is removed when the fade ends, so nothing of it stays on their painting afterwards.
class TransitionBox : public QWidget {
    Q_OBJECT
public:
    explicit TransitionBox(QWidget* content = nullptr, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Replaces the content at once. The old one is deleted later: it may be the sender of the
    // click that led here.
    void setContent(QWidget* content);
    // Runs `change`, which shows, hides, adds or swaps widgets inside the box, as a transition.
    void animate(const std::function<void()>& change);
    // Replaces the content as a transition.
    void swapContent(QWidget* content);

    bool isAnimating() const;
    // The transition's progress from 0 to 1 (tests step its animation by hand).
    AnimatedValue* progress() const { return progress_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    class Layout;

    int naturalHeight(int width) const;
    QList<QWidget*> shownWidgets() const;
    void step();
    void endFade();

    Layout* layout_;
    QPointer<QWidget> content_;
    AnimatedValue* progress_;
    int fromHeight_ = 0;
    // The height stays where it was while a change is made; the transition moves it afterwards.
    bool holding_ = false;
    QList<QPointer<QWidget>> appearing_;
    // The shadows of appearing widgets, painted outside them, fade along; with their own opacity.
    QList<std::pair<QPointer<DropShadow>, qreal>> shadows_;
};

} // namespace qf
