#include "screens/account_parts.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {
constexpr int kTileSize = 44;
constexpr qreal kTileRadius = 11;
constexpr int kTileSymbolSize = 18;
constexpr int kBadgeSize = 26;
constexpr int kLinkFontSize = 13;
} // namespace

ServiceTile::ServiceTile(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , symbol_(symbol) {
    setFixedSize(kTileSize, kTileSize);
}

void ServiceTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(continuousRoundedRect(rect(), kTileRadius),
                     palette::withOpacity(palette::accent(), 0.12));
    symbols::paint(painter, rect(), symbol_, kTileSymbolSize, QFont::DemiBold,
                   palette::accentDeep());
}

TextBlock* bodyText(const QString& text, int pixelSize, bool secondary) {
    auto* block = new TextBlock(text);
    block->setTextFont(systemFont(pixelSize));
    block->setTone(secondary ? TextTone::secondary : TextTone::primary);
    return block;
}

QWidget* serviceHeading(const QString& symbol, const QString& title, const QString& subtitle) {
    auto* heading = new QWidget;
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new ServiceTile(symbol), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new TextBlock(title);
    name->setTextFont(systemFont(15, QFont::DemiBold));
    texts->addWidget(name);
    texts->addWidget(bodyText(subtitle, 12));
    row->addLayout(texts, 1);
    return heading;
}

StepBadge::StepBadge(int number, QWidget* parent)
    : QWidget(parent)
    , number_(number) {
    setFixedSize(kBadgeSize, kBadgeSize);
}

void StepBadge::setDone(bool done) {
    done_ = done;
    update();
}

QString StepBadge::shown() const {
    return done_ ? QStringLiteral("checkmark") : QString::number(number_);
}

QColor StepBadge::fill() const {
    return done_ ? palette::success() : palette::withOpacity(palette::accent(), 0.15);
}

void StepBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawEllipse(QRectF(rect()));
    if (done_) {
        symbols::paint(painter, rect(), QStringLiteral("checkmark"), 12, QFont::Bold, Qt::white);
        return;
    }
    painter.setFont(systemFont(13, QFont::DemiBold, FontDesign::rounded));
    painter.setPen(palette::accentDeep());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, shown());
}

ChecklistStep::ChecklistStep(int number, const QString& title, int contentSpacing, QWidget* parent)
    : QWidget(parent)
    , badge_(new StepBadge(number)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(badge_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* heading = new TextBlock(title);
    heading->setTextFont(systemFont(14, QFont::DemiBold));
    column->addWidget(heading);
    content_ = new QVBoxLayout;
    content_->setSpacing(contentSpacing);
    column->addLayout(content_);
    row->addLayout(column, 1);
}

void ChecklistStep::addItem(QWidget* item, Qt::Alignment alignment) {
    content_->addWidget(item, 0, alignment);
}

void ChecklistStep::addRow(const QList<QWidget*>& items) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (QWidget* item : items) {
        row->addWidget(item, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    content_->addLayout(row);
}

LinkButton::LinkButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(systemFont(kLinkFontSize));
    setCursor(Qt::PointingHandCursor);
    // Like the other buttons: Tab stops here, a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2,
            int(std::ceil(metrics.height())) + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    QColor color = palette::accentDeep();
    if (!isEnabled()) {
        color = palette::secondaryLabel(palette());
    } else if (isDown()) {
        color = palette::withOpacity(color, 0.6);
    }
    painter.setPen(color);
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette::withOpacity(palette::accent(), 0.6), 1));
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}

} // namespace qf
