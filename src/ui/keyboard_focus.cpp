/*
 * Puts keyboard focus in reading order and tracks where it came from. tabStops collects a root's
 * Tab-reachable descendants and sorts them into lines. chainTabStops hands that order to
 * QWidget::setTabOrder, and focusFirstTabStop focuses the first enabled stop. FocusRing keeps one
 * flag: a control feeds it its focus events through focusIn and focusOut, and asks shown() when it
 * paints.
 */
#include "ui/keyboard_focus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qf {

QList<QWidget*> tabStops(const QWidget* root) {
    struct Stop {
        QWidget* widget;
        QRect rect;
    };
    std::vector<Stop> stops;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Skipped: widgets without Tab focus, widgets that pass focus to a proxy, widgets in
        // another window, and widgets hidden relative to root. Disabled widgets stay in.
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr ||
            widget->window() != root->window() || !widget->isVisibleTo(root)) {
            continue;
        }
        // The rectangle is in root's coordinates, so widgets under different parents compare
        // correctly.
        stops.push_back({widget, QRect(widget->mapTo(root, QPoint(0, 0)), widget->size())});
    }
    // A stable sort keeps findChildren order among stops with equal tops.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop& a, const Stop& b) { return a.rect.top() < b.rect.top(); });
    // A stop whose top lies above the middle of a line's first stop belongs to that line: buttons
    // side by side, centred on each other, read left to right.
    QList<QWidget*> ordered;
    for (auto line = stops.begin(); line != stops.end();) {
        // Example: a first stop with top 10 and height 30 has bottom 39 and middle 24. A stop with
        // top 20 joins its line, one with top 40 starts the next.
        const int middle = line->rect.center().y();
        const auto end = std::find_if(
            line + 1, stops.end(), [middle](const Stop& stop) { return stop.rect.top() > middle; });
        std::stable_sort(
            line, end, [](const Stop& a, const Stop& b) { return a.rect.left() < b.rect.left(); });
        for (auto stop = line; stop != end; ++stop) {
            ordered.append(stop->widget);
        }
        line = end;
    }
    return ordered;
}

void chainTabStops(const QList<QWidget*>& stops) {
    // Links each neighbouring pair; a list with fewer than two stops changes nothing.
    for (qsizetype i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

bool focusFirstTabStop(QWidget* root, Qt::FocusReason reason) {
    if (root == nullptr || !root->isVisible()) {
        return false;
    }
    for (QWidget* stop : tabStops(root)) {
        // tabStops keeps disabled widgets, so they are passed over here.
        if (stop->isEnabled()) {
            stop->setFocus(reason);
            return true;
        }
    }
    return false;
}

bool holdsFocus(const QWidget* widget) {
    const QWidget* focused = QApplication::focusWidget();
    // False for a null widget, or when no widget in the application has focus.
    return widget != nullptr && focused != nullptr &&
           (focused == widget || widget->isAncestorOf(focused));
}

Qt::FocusReason handOnReason(const QWidget* chooser) {
    return holdsFocus(chooser) ? Qt::TabFocusReason : Qt::OtherFocusReason;
}

bool FocusRing::shown(const QWidget* owner) const {
    return keyboard_ && owner->hasFocus();
}

void FocusRing::focusIn(const QFocusEvent* event) {
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        keyboard_ = true;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        break;
    // Mouse clicks, programmatic focus and every other reason clear the flag.
    default:
        keyboard_ = false;
        break;
    }
}

void FocusRing::focusOut(const QFocusEvent* event) {
    // Focus lost to another window or a popup keeps the flag; any other loss clears it.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        keyboard_ = false;
    }
}

bool FocusRing::reveal(QWidget* owner) {
    // A ring that already shows, or an owner that is unfocused, hidden or disabled, returns false,
    // so the caller lets the Tab move on.
    if (keyboard_ || !owner->hasFocus() || !owner->isVisible() || !owner->isEnabled()) {
        return false;
    }
    keyboard_ = true;
    // Repaints so the ring appears at once.
    owner->update();
    return true;
}

} // namespace qf
