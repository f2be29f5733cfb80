/*
 * Builds a message row from a symbol and a wrapping TextBlock laid side by side inside 12-point
 * margins, over a rounded fill in the tint at a tenth of its opacity. setText and text() pass
 * straight through to the TextBlock.
 */
#include "ui/inline_message.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QHBoxLayout>
#include <QPainter>

namespace qf {

namespace {
constexpr int kFontSize = 13;
constexpr qreal kRadius = 10;
} // namespace

InlineMessage::InlineMessage(const QString& text, const QColor& tint, const QString& symbol,
                             QWidget* parent)
    : QWidget(parent)
    , tint_(tint)
    , symbol_(new SymbolView(symbol, kFontSize, QFont::DemiBold, tint, 0, this))
    , text_(new TextBlock(text, this)) {
    // 13 points, the same size the symbol was built with, so the symbol and the first line of text
    // match in size.
    text_->setTextFont(systemFont(kFontSize));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    // Both widgets align to the top, so when the text wraps the symbol stays beside the first line
    // instead of centring on the paragraph.
    row->addWidget(symbol_, 0, Qt::AlignTop);
    // Stretch 1 gives all spare width to the text; the symbol keeps its own width.
    row->addWidget(text_, 1, Qt::AlignTop);
    // The trailing flexible space keeps one gap of the row's spacing after the text.
    row->addSpacing(8);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets an enclosing layout ask how tall the wrapped text is at a given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void InlineMessage::setText(const QString& text) {
    text_->setText(text);
}

QString InlineMessage::text() const {
    return text_->text();
}

void InlineMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fill only, with no outline: a continuous rounded rectangle of radius 10 covering the whole
    // widget.
    painter.fillPath(continuousRoundedRect(rect(), kRadius), palette::withOpacity(tint_, 0.10));
}

} // namespace qf
