/*
 * Builds the wizard's left rail: a brand header, one StepRow for each entry of kAllWizardSteps,
 * and a tagline at the bottom. Each row's state comes from stateOf: steps with a lower raw value
 * than the current one are done, the current step is active, and later steps are upcoming. A row
 * paints its own badge circle, a connector below the badge unless it is the last row, and its
 * title over its subtitle. Only the active row gets a DropShadow under its badge. The rail paints
 * its material background and a hairline down its right edge.
 */
#include "ui/step_rail.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qf {

namespace {
constexpr qreal kBadge = 26;
constexpr qreal kConnectorWidth = 2;
// The connector's height counts towards the row's height. With the rail's zero spacing, a row
// exactly as tall as its badge column ends its connector at the next row's top.
constexpr qreal kConnectorHeight = 26;
constexpr qreal kLabelSpacing = 14;
constexpr qreal kLabelTop = 2;
constexpr qreal kTitleSubtitleSpacing = 2;

QFont subtitleFont() {
    return systemFont(11);
}
} // namespace

// The rail passes a 1-based index, which upcoming badges show.
StepRow::StepRow(WizardStep step, qint64 index, State state, bool isLast, QWidget* parent)
    : QWidget(parent)
    , step_(step)
    , index_(index)
    , state_(state)
    , isLast_(isLast) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title(step));
    setAccessibleDescription(subtitle(step));
    // The shadow's shape is a disc in row coordinates that matches the badge at (0, 0). The
    // DropShadow is parented to the row.
    if (state == State::active) {
        new DropShadow(this, {palette::withOpacity(palette::accentDeep(), 0.40), 6, QPointF(0, 2)},
                       [] {
                           QPainterPath disc;
                           disc.addEllipse(QRectF(0, 0, kBadge, kBadge));
                           return disc;
                       });
    }
}

QFont StepRow::titleFont() const {
    // Upcoming rows use a lighter title weight than done and active rows.
    return systemFont(14, state_ == State::upcoming ? QFont::Medium : QFont::DemiBold,
                      FontDesign::rounded);
}

QString StepRow::badgeSymbol() const {
    switch (state_) {
    case State::done:
        return QStringLiteral("checkmark");
    case State::active:
        return symbol(step_);
    case State::upcoming:
        break;
    }
    // An upcoming row has no symbol and shows badgeText instead.
    return {};
}

QString StepRow::badgeText() const {
    // Only upcoming rows show digits; the rest give an empty string.
    return state_ == State::upcoming ? QString::number(index_) : QString();
}

QColor StepRow::connectorColor() const {
    if (isLast_) {
        return {};
    }
    return state_ == State::done ? palette::accent() : palette::hairline(palette());
}

QSize StepRow::sizeHint() const {
    // The badge column is 52 for a row with a connector and 26 for the last row. The height is the
    // larger of that column and the two-line label stack.
    const qreal badgeColumn = kBadge + (isLast_ ? 0 : kConnectorHeight);
    const QFontMetricsF title(titleFont());
    const QFontMetricsF sub(subtitleFont());
    const qreal labels = kLabelTop + title.height() + kTitleSubtitleSpacing + sub.height();
    const qreal width =
        kBadge + kLabelSpacing +
        std::max(title.horizontalAdvance(qf::title(step_)), sub.horizontalAdvance(subtitle(step_)));
    return {int(std::ceil(width)), int(std::ceil(std::max(badgeColumn, labels)))};
}

void StepRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette& p = palette();
    const QRectF badge(0, 0, kBadge, kBadge);

    if (!isLast_) {
        // Centred under the badge: x = 13 - 1 = 12, from y = 26 down 26 pixels.
        painter.fillRect(QRectF(badge.center().x() - kConnectorWidth / 2, badge.bottom(),
                                kConnectorWidth, kConnectorHeight),
                         connectorColor());
    }

    switch (state_) {
    case State::done:
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::accent());
        painter.drawEllipse(badge);
        symbols::paint(painter, badge, badgeSymbol(), 12, QFont::Bold, Qt::white);
        break;
    case State::active: {
        QLinearGradient fill(badge.topLeft(), badge.bottomRight());
        fill.setColorAt(0, palette::accent());
        fill.setColorAt(1, palette::accentDeep());
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(badge);
        symbols::paint(painter, badge, badgeSymbol(), 11, QFont::Bold, Qt::white);
        break;
    }
    case State::upcoming:
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::withOpacity(palette::primaryLabel(p), 0.04));
        painter.drawEllipse(badge);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette::hairline(p), 1.5));
        // Inset by 0.75 so the 1.5-pixel ring stays inside the 26-pixel badge.
        painter.drawEllipse(strokeRect(badge, 1.5));
        painter.setFont(systemFont(12, QFont::DemiBold, FontDesign::rounded));
        painter.setPen(palette::secondaryLabel(p));
        painter.drawText(badge, Qt::AlignCenter, badgeText());
        break;
    }

    const QFont title = titleFont();
    const QFontMetricsF titleMetrics(title);
    const qreal left = kBadge + kLabelSpacing;
    painter.setFont(title);
    painter.setPen(state_ == State::upcoming ? palette::secondaryLabel(p)
                                             : palette::primaryLabel(p));
    // The title takes one line starting at kLabelTop; the subtitle sits below it, after
    // kTitleSubtitleSpacing.
    painter.drawText(QRectF(left, kLabelTop, width() - left, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, qf::title(step_));
    painter.setFont(subtitleFont());
    painter.setPen(palette::tertiaryLabel(p));
    painter.drawText(QRectF(left, kLabelTop + titleMetrics.height() + kTitleSubtitleSpacing,
                            width() - left, QFontMetricsF(subtitleFont()).height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, subtitle(step_));
}

BrandTile::BrandTile(QWidget* parent)
    : QWidget(parent) {
    // A fixed 44 by 44 tile.
    setFixedSize(44, 44);
}

void BrandTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(continuousRoundedRect(rect(), 12), palette::creamSurface(palette()));
    painter.setFont(emojiFont(26));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kBrandGlyph));
}

StepRail::RowState StepRail::stateOf(WizardStep step, WizardStep current) {
    // Relies on the raw values rising in step order.
    if (rawValue(step) < rawValue(current)) {
        return RowState::done;
    }
    return step == current ? RowState::active : RowState::upcoming;
}

StepRail::StepRail(WizardStep current, QWidget* parent)
    : QWidget(parent)
    , current_(current) {
    // Fixed to railWidth across, so the hairline drawn at railWidth - 1 falls on the last column.
    setFixedWidth(railWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* name = new TextBlock(QStringLiteral("Quill Fern"));
    name->setTextFont(systemFont(17, QFont::Bold, FontDesign::rounded));
    auto* setup = new TextBlock(QStringLiteral("Setup"));
    setup->setTextFont(systemFont(12, QFont::Medium));
    setup->setTone(TextTone::secondary);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    // Centred on the tile as a group: the stretches take the height the names do not need.
    names->addStretch(1);
    names->addWidget(name);
    names->addWidget(setup);
    names->addStretch(1);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new BrandTile, 0, Qt::AlignVCenter);
    brand->addLayout(names, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(0);
    layout->addLayout(brand);
    layout->addSpacing(36);
    for (size_t p = 0; p < kAllWizardSteps.size(); ++p) {
        const WizardStep step = kAllWizardSteps[p];
        // p + 1 gives the 1-based index; only the final step is marked last, so it draws no
        // connector.
        auto* row = new StepRow(step, qint64(p) + 1, stateOf(step, current),
                                p + 1 == kAllWizardSteps.size());
        rows_.append(row);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    auto* tagline =
        new TextBlock(QStringLiteral("AWS multi-account setup\nwith built-in safety guardrails."));
    tagline->setTextFont(systemFont(11));
    tagline->setTone(TextTone::tertiary);
    layout->addWidget(tagline);
}

void StepRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& p = palette();
    painter.fillRect(rect(), palette::material(p));
    painter.fillRect(QRectF(railWidth - 1, 0, 1, height()), palette::hairline(p));
}

} // namespace qf
