#pragma once

#include <QList>
#include <Qt>

class QFocusEvent;
class QWidget;

namespace qf {

// The shown widgets inside `root` that Tab stops at, in reading order: line by line from the
// top, left to right within a line. Disabled ones keep their place, so they are in order once
// enabled.
QList<QWidget*> tabStops(const QWidget* root);

// Makes Tab visit `stops` one after the other (Backtab the other way round).
void chainTabStops(const QList<QWidget*>& stops);

// Gives the focus to the first tab stop inside `root` that can take it; false when there is
// none or `root` is not shown.
bool focusFirstTabStop(QWidget* root, Qt::FocusReason reason);

// True when the focus is on `widget` or inside it.
bool holdsFocus(const QWidget* widget);

// The reason to give the focus that a choice hands on to what it opens: the keyboard's when the
// focus was in `chooser` (a key pressed there made the choice), another one otherwise (a click on
// a button leaves the focus where it was).
Qt::FocusReason handOnReason(const QWidget* chooser);

// Whether a control shows its focus ring: once the focus came from the keyboard (Tab, Backtab, a
// shortcut), not after a click or a program's choice. Leaving the window and coming back keeps
// what was shown.
class FocusRing {
public:
    bool shown(const QWidget* owner) const;
    void focusIn(const QFocusEvent* event);
    void focusOut(const QFocusEvent* event);
    // A Tab that finds the focus on `owner` without its ring (the window gave it on opening)
    // shows the ring instead of moving on, so the first Tab shows where the focus is. True when
    // it did.
    bool reveal(QWidget* owner);

private:
    bool keyboard_ = false;
};

} // namespace qf
