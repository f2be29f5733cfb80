#pragma once

#include "ui/typography.h"

#include <QLabel>
#include <optional>

namespace qf {

// Which of the platform's label colours a text uses.
enum class TextTone { primary, secondary, tertiary };

// Plain text that wraps at the width it is given and is never cut off, with optional extra space
// between lines. A label to assistive technology (its text is its name).
class TextBlock : public QLabel {
    Q_OBJECT
public:
    explicit TextBlock(const QString& text = {}, QWidget* parent = nullptr);

    void setTextFont(const QFont& font);
    void setTone(TextTone tone);
    // A fixed colour in place of the tone.
    void setColor(const QColor& color);
    void setLineSpacing(qreal extra);
    // Alignment of each line inside the block's width (leading by default).
    void setLineAlignment(Qt::Alignment alignment);
    // Fades the text (entrance animations).
    void setOpacity(qreal opacity);

    QColor textColor() const;
    // Number of lines at `width` (for layouts and tests).
    int lineCount(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the text out at `width`; calls `line` for each line with its top and height.
    template <typename F>
    qreal layoutLines(qreal width, F&& line) const;
    qreal naturalWidth() const;

    QFont font_;
    TextTone tone_ = TextTone::primary;
    std::optional<QColor> color_;
    qreal lineSpacing_ = 0;
    Qt::Alignment lineAlignment_ = Qt::AlignLeft;
    qreal opacity_ = 1;
};

// A symbol beside text: `fontPixelSize` sets its size, the frame is `frameWidth` wide (its own
// width when 0) and one text line of that size tall, so it lines up with a first line of text.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, int fontPixelSize, QFont::Weight weight, const QColor& color,
               qreal frameWidth = 0, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);
    QString symbol() const { return symbol_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int fontPixelSize_;
    QFont::Weight weight_;
    QColor color_;
    qreal frameWidth_;
};

} // namespace qf
