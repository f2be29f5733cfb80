/*
 * Builds the head row of a service card and its status pill. StatusBadge is a label that paints a
 * tinted capsule with a symbol and its own "Connected" or "Not connected" text. IconTile paints
 * the service symbol on a rounded tile, tinted with the success colour when connected and the
 * accent otherwise. ConnectionHeader lays out the tile, a name over a detail line, and the badge
 * in one row. It keeps the connected flag and optional label, and refresh() pushes them into all
 * three parts whenever they change.
 */
#include "ui/connection_header.h"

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
constexpr int kBadgeFontSize = 11;
constexpr qreal kBadgeSpacing = 5;
constexpr QMarginsF kBadgePadding(10, 5, 10, 5);

QFont badgeFont() {
    return systemFont(kBadgeFontSize, QFont::DemiBold);
}
} // namespace

StatusBadge::StatusBadge(bool connected, QWidget* parent)
    : QLabel(parent)
    , connected_(!connected) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setConnected(connected);
}

void StatusBadge::setConnected(bool connected) {
    if (connected_ == connected) {
        return;
    }
    connected_ = connected;
    setText(connected ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
    // The text length changes the width sizeHint reports, so the layout must ask again.
    updateGeometry();
    update();
}

QString StatusBadge::symbol() const {
    return connected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed");
}

QColor StatusBadge::tint() const {
    return connected_ ? palette::success() : palette::secondaryLabel(palette());
}

// Width is the symbol side, a 5-point gap, the title advance and 10 points of padding on each
// side. Height is the taller of symbol and text plus 5 above and below. For a 60-point title the
// width is side + 5 + 60 + 20, rounded up.
QSize StatusBadge::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    const qreal icon = symbols::sideFor(kBadgeFontSize);
    const qreal width = icon + kBadgeSpacing + metrics.horizontalAdvance(text());
    const qreal height = std::max(icon, metrics.height());
    return {int(std::ceil(width + kBadgePadding.left() + kBadgePadding.right())),
            int(std::ceil(height + kBadgePadding.top() + kBadgePadding.bottom()))};
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor color = tint();
    // The capsule is the tint at 12% opacity; the symbol and text use the full tint.
    painter.fillPath(capsule(rect()), palette::withOpacity(color, 0.12));
    const QRectF inner = QRectF(rect()).marginsRemoved(kBadgePadding);
    const qreal icon = symbols::sideFor(kBadgeFontSize);
    symbols::paint(painter, QRectF(inner.left(), inner.top(), icon, inner.height()), symbol(),
                   kBadgeFontSize, QFont::Bold, color);
    painter.setFont(badgeFont());
    painter.setPen(color);
    painter.drawText(QRectF(inner.left() + icon + kBadgeSpacing, inner.top(),
                            inner.width() - icon - kBadgeSpacing + 1, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

namespace {
constexpr int kTileSize = 44;
constexpr qreal kTileRadius = 11;
constexpr int kTileSymbolSize = 18;

// The service's symbol on its tinted tile.
class IconTile : public QWidget {
public:
    IconTile(QString symbol, QWidget* parent)
        : QWidget(parent)
        , symbol_(std::move(symbol)) {
        setFixedSize(kTileSize, kTileSize);
    }
    void setConnected(bool connected) {
        connected_ = connected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor tint = connected_ ? palette::success() : palette::accent();
        painter.fillPath(continuousRoundedRect(rect(), kTileRadius),
                         palette::withOpacity(tint, 0.12));
        symbols::paint(painter, rect(), symbol_, kTileSymbolSize, QFont::DemiBold,
                       connected_ ? palette::success() : palette::accentDeep());
    }

private:
    QString symbol_;
    bool connected_ = false;
};
} // namespace

ConnectionHeader::ConnectionHeader(const QString& symbol, const QString& name,
                                   const QString& detail, bool connected,
                                   std::optional<QString> connectedLabel, QWidget* parent)
    : QWidget(parent)
    , detail_(detail)
    , connected_(connected)
    , connectedLabel_(std::move(connectedLabel))
    , tile_(new IconTile(symbol, this))
    , name_(new TextBlock(name, this))
    , line_(new TextBlock({}, this))
    , badge_(new StatusBadge(connected, this)) {
    name_->setTextFont(systemFont(15, QFont::DemiBold));
    line_->setTextFont(systemFont(12));
    line_->setTone(TextTone::secondary);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    // Centred on the tile as a group: the stretches take the height the texts do not need.
    texts->addStretch(1);
    texts->addWidget(name_);
    texts->addWidget(line_);
    texts->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    // The flexible space (at least 8) sits between two of the row's 14-point gaps; a layout
    // spacer takes no spacing of its own.
    row->addSpacing(14 + 8);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Fills the detail line and sets tile and badge for the initial state; the badge already
    // matches from its own constructor, so its setConnected returns early.
    refresh();
}

void ConnectionHeader::setConnected(bool connected, std::optional<QString> connectedLabel) {
    connected_ = connected;
    // A missing label replaces any label given before; refresh then falls back to "Connected".
    connectedLabel_ = std::move(connectedLabel);
    refresh();
}

QString ConnectionHeader::detailLine() const {
    return line_->text();
}

void ConnectionHeader::refresh() {
    // tile_ is declared as a plain QWidget but the constructor always builds an IconTile, so the
    // cast holds.
    static_cast<IconTile*>(tile_)->setConnected(connected_);
    // Connected shows the label or "Connected"; not connected shows the detail passed at
    // construction.
    line_->setText(connected_ ? connectedLabel_.value_or(QStringLiteral("Connected")) : detail_);
    line_->updateGeometry();
    badge_->setConnected(connected_);
}

} // namespace qf
