/*
 * Shows one line of plain text shortened in the middle to fit the current width, keeping the full
 * value apart from the shown text. Every change of text, width or font goes through refresh(),
 * which recomputes the shown text and a tool tip. While the text is shortened, copying by key or
 * through the context menu puts the full value on the clipboard.
 */
#include "ui/elided_label.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTextDocument>

#include <algorithm>

namespace qf {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored horizontally: the layout may give any width, and refresh shortens the text to fit
    // it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    // The accessible name is the full value, not the shortened text.
    setAccessibleName(text);
    updateGeometry();
    refresh();
}

void ElidedLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
}

void ElidedLabel::setColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(fullText_) + 2 * margin() + 1,
            metrics.height() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // The minimum is the width of one ellipsis; the height matches sizeHint.
    return {metrics.horizontalAdvance(QStringLiteral("…")), metrics.height() + 2 * margin()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refresh();
    }
}

void ElidedLabel::keyPressEvent(QKeyEvent* event) {
    // When not shortened, the shown text equals the value, so QLabel's own copy of the selection
    // is used.
    if (isElided() && event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(fullText_);
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event) {
    // Not shortened, or not selectable: the label's standard menu.
    if (!isElided() || textInteractionFlags() == Qt::NoTextInteraction) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // The shown text is not the value: copy offers the whole value.
    QMenu menu(this);
    connect(menu.addAction(tr("Copy")), &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(fullText_); });
    menu.exec(event->globalPos());
}

void ElidedLabel::refresh() {
    // For example a 100-point label with a 4-point margin leaves 92 points; a width below twice
    // the margin gives 0.
    const int available = std::max(0, width() - 2 * margin());
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, available);
    // Skips setText when unchanged, so resizes that keep the same shortened text set nothing.
    if (shown != text()) {
        setText(shown);
    }
    // A tool tip takes any text that looks like markup as markup; the value (a path, a name) is
    // shown as it is, escaped.
    setToolTip(shown != fullText_ ? Qt::convertFromPlainText(fullText_) : QString());
}

} // namespace qf
