/*
 * Draws a section heading: a tinted symbol, then the upper-cased title in 12-point demibold with
 * half a point of letter spacing, in the secondary label colour. The QLabel holds the upper-cased
 * text, and sizeHint and paintEvent share the same font, symbol side and 8-point gap.
 */
#include "ui/section_label.h"

#include "ui/palette.h"
#include "ui/symbols.h"
#include "ui/typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace qf {

namespace {
constexpr int kFontSize = 12;
constexpr qreal kSpacing = 8;
} // namespace

SectionLabel::SectionLabel(const QString& symbol, const QString& title, const QColor& tint,
                           QWidget* parent)
    : QLabel(parent)
    , symbol_(symbol)
    , title_(title)
    , tint_(tint) {
    setTextFormat(Qt::PlainText);
    // Kept upper-cased in the label, so the width measured in sizeHint matches what paintEvent
    // draws.
    setText(title.toUpper());
    // Fixed vertically: the height is always the size hint's.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont SectionLabel::titleFont() const {
    QFont font = systemFont(kFontSize, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize SectionLabel::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const qreal icon = symbols::sideFor(kFontSize);
    // Width is symbol, gap and title advance rounded up, plus one point of slack; height is the
    // taller of the symbol and one text line.
    return {int(std::ceil(icon + kSpacing + metrics.horizontalAdvance(text()))) + 1,
            int(std::ceil(std::max(icon, metrics.height())))};
}

void SectionLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal icon = symbols::sideFor(kFontSize);
    // The symbol's box spans the full height, as the text's box does, so both share the row.
    symbols::paint(painter, QRectF(0, 0, icon, height()), symbol_, kFontSize, QFont::Bold, tint_);
    painter.setFont(titleFont());
    painter.setPen(palette::secondaryLabel(palette()));
    // A single line with no eliding, so a label narrower than its hint cuts off the end of the
    // title.
    painter.drawText(QRectF(icon + kSpacing, 0, width() - icon - kSpacing, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace qf
