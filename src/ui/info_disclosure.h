#pragma once

#include "ui/keyboard_focus.h"

#include <QAbstractButton>
#include <QWidget>

namespace qf {

class AnimatedValue;
class DisclosureBody;
class TextBlock;

// The disclosure's title row: a plain button across the full width, so a click anywhere on it,
// blank space included, toggles the disclosure.
class DisclosureRow : public QAbstractButton {
    Q_OBJECT
public:
    DisclosureRow(const QString& title, const AnimatedValue* progress, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the row draws its focus ring: it has the focus, and the focus came from the
    // keyboard.
    bool showsFocusRing() const { return ring_.shown(this); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    const AnimatedValue* progress_;
    FocusRing ring_;
};

// A collapsible explanation: a tinted title row with a question-mark symbol and a chevron that
// turns down while open; the content, on a faint rounded panel, springs in below it. Starts closed.
class InfoDisclosure : public QWidget {
    Q_OBJECT
public:
    static constexpr int fontSize = 12;
    static constexpr qreal lineSpacing = 2;

    // `content` is shown in the panel with a 12-point font and the secondary label colour as its
    // defaults.
    InfoDisclosure(const QString& title, QWidget* content, QWidget* parent = nullptr);
    // The usual case: a paragraph of text that wraps.
    InfoDisclosure(const QString& title, const QString& text, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!expanded_); }
    QAbstractButton* row() const { return row_; }
    // The panel around the content (hidden while closed).
    QWidget* panel() const;

signals:
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyContentDefaults();

    bool expanded_ = false;
    AnimatedValue* progress_;
    DisclosureRow* row_;
    DisclosureBody* body_;
};

} // namespace qf
