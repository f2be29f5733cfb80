#include "screens/welcome_view.h"

#include "state/app_state.h"
#include "ui/button_styles.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/text_block.h"
#include "ui/typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace qf {

namespace {
constexpr int kChipFontSize = 12;
constexpr qreal kChipSpacing = 6;
constexpr QMarginsF kChipPadding(12, 7, 12, 7);

constexpr int kPadding = 40;
constexpr int kMarkSize = 132;
constexpr int kTitleGap = 28;
constexpr int kTaglineGap = 12;
constexpr int kChipsGap = 26;
constexpr int kChipRowSpacing = 10;
constexpr int kHintGap = 14;
constexpr qreal kRise = 12;

QFont chipFont() {
    return systemFont(kChipFontSize, QFont::Medium);
}
} // namespace

FeatureChip::FeatureChip(const QString& symbol, const QString& text, QWidget* parent)
    : QLabel(parent)
    , symbol_(symbol) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FeatureChip::setOpacity(qreal opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

QSize FeatureChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    const qreal icon = symbols::sideFor(kChipFontSize);
    return {int(std::ceil(icon + kChipSpacing + metrics.horizontalAdvance(text()) +
                          kChipPadding.left() + kChipPadding.right())),
            int(std::ceil(std::max(icon, metrics.height()) + kChipPadding.top() +
                          kChipPadding.bottom()))};
}

void FeatureChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity_);
    const QPalette& p = palette();
    painter.fillPath(capsule(rect()), palette::cardBackground(p));
    painter.setPen(QPen(palette::hairline(p), 1));
    painter.drawPath(capsule(strokeRect(rect())));
    const QRectF inner = QRectF(rect()).marginsRemoved(kChipPadding);
    const qreal icon = symbols::sideFor(kChipFontSize);
    symbols::paint(painter, QRectF(inner.left(), inner.top(), icon, inner.height()), symbol_,
                   kChipFontSize, QFont::DemiBold, palette::accentDeep());
    painter.setFont(chipFont());
    painter.setPen(palette::secondaryLabel(p));
    painter.drawText(QRectF(inner.left() + icon + kChipSpacing, inner.top(),
                            inner.width() - icon - kChipSpacing + 1, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

BrandMark::BrandMark(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(kMarkSize, kMarkSize);
    shadow_ = new DropShadow(
        this, {palette::withOpacity(palette::accentDeep(), 0.25), 24, {0, 10}}, [this] {
            const QRectF r = rect();
            const QSizeF s(r.width() * scale_, r.height() * scale_);
            QPainterPath disc;
            disc.addEllipse(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s));
            return disc;
        });
}

void BrandMark::setAppearance(qreal scale, qreal opacity) {
    scale_ = scale;
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    shadow_->setOpacity(opacity_);
    shadow_->refresh();
    update();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity_);
    const QRectF r = rect();
    painter.translate(r.center());
    painter.scale(scale_, scale_);
    painter.translate(-r.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::creamSurface(palette()));
    painter.drawEllipse(r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette::withOpacity(palette::accent(), 0.25), 1));
    painter.drawEllipse(strokeRect(r));
    painter.setFont(emojiFont(76));
    painter.setPen(palette::primaryLabel(palette()));
    painter.drawText(r, Qt::AlignCenter, QString::fromUtf8(kBrandGlyph));
}

WelcomeView::WelcomeView(AppState& app, QWidget* parent)
    : WelcomeView(
          [app = QPointer<AppState>(&app)] {
              if (app) {
                  app->advance();
              }
          },
          parent) {}

WelcomeView::WelcomeView(std::function<void()> onGetStarted, QWidget* parent)
    : QWidget(parent)
    , onGetStarted_(std::move(onGetStarted))
    , appearance_(new AnimatedValue(0.0, this))
    , mark_(new BrandMark(this))
    , title_(new TextBlock(QStringLiteral("Quill Fern"), this))
    , tagline_(new TextBlock(QStringLiteral("Start building AI-coded projects without learning "
                                            "cloud infrastructure.\nQuill Fern sets up your "
                                            "accounts and plumbing — then keeps them out of your "
                                            "way."),
                             this))
    , button_(new PrimaryButton(QStringLiteral("Get Started"), this))
    , hint_(new TextBlock(QStringLiteral("Takes about 5 minutes"), this)) {
    title_->setTextFont(systemFont(46, QFont::ExtraBold, FontDesign::rounded));
    title_->setLineAlignment(Qt::AlignHCenter);
    tagline_->setTextFont(systemFont(16));
    tagline_->setTone(TextTone::secondary);
    tagline_->setLineSpacing(3);
    tagline_->setLineAlignment(Qt::AlignHCenter);
    hint_->setTextFont(systemFont(12));
    hint_->setTone(TextTone::tertiary);
    hint_->setLineAlignment(Qt::AlignHCenter);
    chips_ = {new FeatureChip(QStringLiteral("1.circle.fill"),
                              QStringLiteral("Set up your accounts"), this),
              new FeatureChip(QStringLiteral("2.circle.fill"), QStringLiteral("We build it safely"),
                              this),
              new FeatureChip(QStringLiteral("3.circle.fill"),
                              QStringLiteral("You just start coding"), this)};

    makeDefaultAction(button_);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onGetStarted_) {
            onGetStarted_();
        }
    });
    connect(appearance_, &AnimatedValue::changed, this, &WelcomeView::place);
    place();
}

qreal WelcomeView::appearance() const {
    return appearance_->value();
}

void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        appearance_->animateTo(1.0, Curve::springy(0.7, 0.7), 0.05);
    }
}

void WelcomeView::resizeEvent(QResizeEvent*) {
    place();
}

namespace {
int chipRowWidth(const QList<FeatureChip*>& chips) {
    int width = 0;
    for (const FeatureChip* chip : chips) {
        width += chip->sizeHint().width();
    }
    return width + kChipRowSpacing * int(chips.size() - 1);
}
} // namespace

QSize WelcomeView::minimumSizeHint() const {
    const int width = std::max(chipRowWidth(chips_), tagline_->sizeHint().width());
    const int fixed = kMarkSize + kTitleGap + title_->sizeHint().height() + kTaglineGap +
                      tagline_->heightForWidth(width) + kChipsGap +
                      chips_.first()->sizeHint().height() + button_->sizeHint().height() +
                      kHintGap + hint_->sizeHint().height();
    return {width + 2 * kPadding, fixed + 2 * kPadding};
}

QSize WelcomeView::sizeHint() const {
    return minimumSizeHint() + QSize(0, 120);
}

void WelcomeView::place() {
    const qreal a = appearance_->value();
    const qreal opacity = std::clamp(a, 0.0, 1.0);
    const int rise = int(std::lround(kRise * (1 - a)));
    const int w = std::max(0, width() - 2 * kPadding);

    const int titleH = title_->heightForWidth(w);
    const int taglineH = tagline_->heightForWidth(w);
    const int chipsH = chips_.first()->sizeHint().height();
    const QSize buttonSize = button_->sizeHint();
    const int hintH = hint_->heightForWidth(w);
    const int fixed = kMarkSize + kTitleGap + titleH + kTaglineGap + taglineH + kChipsGap + chipsH +
                      buttonSize.height() + kHintGap + hintH;
    // Three flexible spaces share what is left: one above the mark, one between the chips and
    // the button, one below the hint.
    const int flex = std::max(0, (height() - 2 * kPadding - fixed) / 3);

    int y = kPadding + flex;
    mark_->move(kPadding + (w - kMarkSize) / 2, y);
    mark_->setAppearance(0.8 + 0.2 * a, opacity);
    y += kMarkSize + kTitleGap;
    title_->setGeometry(kPadding, y + rise, w, titleH);
    title_->setOpacity(opacity);
    y += titleH + kTaglineGap;
    tagline_->setGeometry(kPadding, y + rise, w, taglineH);
    tagline_->setOpacity(opacity);
    y += taglineH + kChipsGap;
    int x = kPadding + (w - chipRowWidth(chips_)) / 2;
    for (FeatureChip* chip : chips_) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, y + rise, size.width(), size.height());
        chip->setOpacity(opacity);
        x += size.width() + kChipRowSpacing;
    }
    y += chipsH + flex;
    button_->setGeometry(kPadding + (w - buttonSize.width()) / 2, y, buttonSize.width(),
                         buttonSize.height());
    button_->setOpacity(opacity);
    y += buttonSize.height() + kHintGap;
    hint_->setGeometry(kPadding, y, w, hintH);
    hint_->setOpacity(opacity);
}

} // namespace qf
