#pragma once

#include <QColor>
#include <QWidget>

namespace qf {

class SymbolView;
class TextBlock;

// A one-paragraph message on a pale wash of its tint, with a symbol at its first line: errors in
// `danger`, notes in `warning`. Takes the full width and wraps, never cutting the text off.
class InlineMessage : public QWidget {
    Q_OBJECT
public:
    InlineMessage(const QString& text, const QColor& tint, const QString& symbol,
                  QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QColor tint() const { return tint_; }
    TextBlock* textBlock() const { return text_; }
    SymbolView* symbolView() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
    SymbolView* symbol_;
    TextBlock* text_;
};

} // namespace qf
