/*
 * Draws wrapped plain text, and a symbol sized to sit beside text. TextBlock keeps its own font,
 * colour, line spacing and alignment instead of the label's. Every measure and the painting go
 * through layoutLines, which splits the text at newlines and wraps each paragraph at a given
 * width, so the size hints agree with what is painted. Setters that change line heights ask for
 * new geometry as well as a repaint, while colour and opacity only repaint. SymbolView sizes its
 * frame from the symbol side and one line height, and hands the painting to the symbols module.
 */
#include "ui/text_block.h"

#include "ui/palette.h"
#include "ui/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace qf {

TextBlock::TextBlock(const QString& text, QWidget* parent)
    : QLabel(parent)
    , font_(systemFont(13)) {
    // Plain text stops markup from being interpreted; the label's text still holds the string that
    // layoutLines splits and measures.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    // Height-for-width lets parent layouts call heightForWidth, so a narrowed block grows taller
    // instead of cutting lines off.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setTextFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void TextBlock::setTone(TextTone tone) {
    tone_ = tone;
    // Clearing the fixed colour lets the tone apply again; a colour set after this wins over any
    // tone.
    color_.reset();
    update();
}

void TextBlock::setColor(const QColor& color) {
    color_ = color;
    update();
}

void TextBlock::setLineSpacing(qreal extra) {
    lineSpacing_ = extra;
    updateGeometry();
    update();
}

void TextBlock::setLineAlignment(Qt::Alignment alignment) {
    lineAlignment_ = alignment;
    update();
}

void TextBlock::setOpacity(qreal opacity) {
    // The value is clamped before the comparison, so 1.4 is stored as 1, and a value equal to the
    // current one causes no repaint.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity_ != opacity) {
        opacity_ = opacity;
        update();
    }
}

QColor TextBlock::textColor() const {
    if (color_) {
        return *color_;
    }
    switch (tone_) {
    case TextTone::secondary:
        return palette::secondaryLabel(palette());
    case TextTone::tertiary:
        return palette::tertiaryLabel(palette());
    case TextTone::primary:
        break;
    }
    return palette::primaryLabel(palette());
}

template <typename F>
qreal TextBlock::layoutLines(qreal width, F&& onLine) const {
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    qreal y = 0;
    bool first = true;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A zero or negative width is raised to 1 so that the layout still produces lines.
            line.setLineWidth(std::max(1.0, width));
            if (!first) {
                y += lineSpacing_;
            }
            first = false;
            onLine(layout, line, y);
            y += line.height();
        }
        layout.endLayout();
    }
    return std::ceil(y);
}

qreal TextBlock::naturalWidth() const {
    const QFontMetricsF metrics(font_);
    qreal width = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(paragraph));
    }
    // Width of the widest paragraph, rounded up, plus one pixel of slack against rounding.
    return std::ceil(width) + 1;
}

int TextBlock::lineCount(int width) const {
    int count = 0;
    layoutLines(width, [&](const QTextLayout&, const QTextLine&, qreal) { ++count; });
    return count;
}

int TextBlock::heightForWidth(int width) const {
    return int(layoutLines(width, [](const QTextLayout&, const QTextLine&, qreal) {}));
}

QSize TextBlock::sizeHint() const {
    // The hint uses the unwrapped width and the height at that width.
    const int width = int(naturalWidth());
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
    // Wrapping lets the block narrow down to a word or so; the height then follows the width.
    const int width = std::min(int(naturalWidth()), QFontMetrics(font_).averageCharWidth() * 12);
    // Only one line is promised here; heightForWidth supplies the real height once the width is
    // known.
    return {width, QFontMetrics(font_).height()};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.setPen(textColor());
    painter.setFont(font_);
    const qreal width = contentsRect().width();
    layoutLines(width, [&](const QTextLayout& layout, const QTextLine& line, qreal y) {
        qreal x = 0;
        if (lineAlignment_ & Qt::AlignHCenter) {
            x = (width - line.naturalTextWidth()) / 2;
        } else if (lineAlignment_ & Qt::AlignRight) {
            x = width - line.naturalTextWidth();
        }
        Q_UNUSED(layout);
        // line.y() is the line's offset within its own paragraph layout; swapping it for the
        // running y stacks the paragraphs under one another.
        line.draw(&painter, QPointF(x, y - line.y()));
    });
}

void TextBlock::changeEvent(QEvent* event) {
    // The tone colours come from the palette, so a palette change has to repaint.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QLabel::changeEvent(event);
}

SymbolView::SymbolView(const QString& symbol, int fontPixelSize, QFont::Weight weight,
                       const QColor& color, qreal frameWidth, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol)
    , fontPixelSize_(fontPixelSize)
    , weight_(weight)
    , color_(color)
    , frameWidth_(frameWidth) {
    // A fixed policy keeps the frame at exactly sizeHint, so layouts neither stretch nor squeeze
    // the symbol.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const {
    // The width is frameWidth_ when it is positive and the symbol side otherwise. The height is
    // the larger of the side and one line of the font at this size and weight.
    const qreal side = symbols::sideFor(fontPixelSize_);
    const qreal lineHeight = QFontMetricsF(systemFont(fontPixelSize_, weight_)).height();
    return {int(std::ceil(frameWidth_ > 0 ? frameWidth_ : side)),
            int(std::ceil(std::max(side, lineHeight)))};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    symbols::paint(painter, rect(), symbol_, fontPixelSize_, weight_, color_);
}

} // namespace qf
