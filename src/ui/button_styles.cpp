/*
 * Paints three button looks on one shared base. The base handles the animated press scale, the
 * opacity, the focus ring and a label with an optional symbol, and each subclass supplies its
 * label font and paintButton(). Painting scales the whole button about its centre by the press
 * value, so subclasses draw in the widget's unscaled rect. The primary button's drop shadow tracks
 * that scale through its shape callback and the refresh on each animation step. makeDefaultAction
 * binds Return and Enter to a button's click anywhere in its window.
 */
#include "ui/button_styles.h"

#include "ui/palette.h"
#include "ui/shapes.h"
#include "ui/symbols.h"
#include "ui/typography.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QShortcut>

#include <cmath>

namespace qf {

namespace {
// Space between a button's symbol and its title.
constexpr qreal kSymbolSpacing = 6;
} // namespace

StyledButton::StyledButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , press_(new AnimatedValue(1.0, this)) {
    setText(title);
    // Like the platform's buttons, a click does not take the focus from a text field; Tab does.
    setFocusPolicy(Qt::TabFocus);
    // Each animation step repaints and, when a shadow is set, refreshes it so the shadow follows
    // the shrinking shape.
    connect(press_, &AnimatedValue::changed, this, [this] {
        update();
        if (shadow_) {
            shadow_->refresh();
        }
    });
    connect(this, &QAbstractButton::pressed, this, [this] { setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { setPressed(false); });
}

void StyledButton::setPressed(bool pressed) {
    const double target = pressed ? pressedScale() : 1.0;
    // When pressCurve() gives a curve the scale animates to the target; otherwise it jumps there
    // at once.
    if (const auto curve = pressCurve()) {
        press_->animateTo(target, *curve);
    } else {
        press_->set(target);
    }
}

qreal StyledButton::scale() const {
    return press_->value();
}

void StyledButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

void StyledButton::setOpacity(qreal opacity) {
    // Clamped before the equality test, so an out-of-range value such as 1.4 stores 1.0, and
    // repeating it later is ignored.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity_ == opacity) {
        return;
    }
    opacity_ = opacity;
    // The shadow takes the same opacity so that it fades along with the button.
    if (shadow_) {
        shadow_->setOpacity(opacity);
    }
    update();
}

QSize StyledButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // For example, a 60.3-wide title with a 14-pixel symbol and the 6-pixel gap gives ceil(80.3) =
    // 81, plus the left and right padding.
    qreal width = metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty()) {
        width += symbols::sideFor(labelFont().pixelSize()) + kSymbolSpacing;
    }
    const QMargins pad = padding();
    return {int(std::ceil(width)) + pad.left() + pad.right(),
            int(std::ceil(metrics.height())) + pad.top() + pad.bottom()};
}

QRectF StyledButton::scaledRect() const {
    const QRectF r = rect();
    // Keeps the centre and shrinks both sides by the press scale: at 0.95 a 100 by 40 button gives
    // a 95 by 38 rect centred where it was.
    const qreal s = scale();
    const QSizeF size(r.width() * s, r.height() * s);
    return QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void StyledButton::paintLabel(QPainter& painter, const QRectF& rect, const QColor& color) {
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal side = symbol_.isEmpty() ? 0 : symbols::sideFor(font.pixelSize());
    // Symbol and title are centred as one group, and the symbol part counts only when a symbol is
    // set.
    const qreal total = textWidth + (side > 0 ? side + kSymbolSpacing : 0);
    qreal x = rect.center().x() - total / 2;
    if (side > 0) {
        symbols::paint(painter, QRectF(x, rect.center().y() - side / 2, side, side), symbol_,
                       font.pixelSize(), QFont::Weight(font.weight()), color);
        x += side + kSymbolSpacing;
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void StyledButton::paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius,
                                  const QColor& color) {
    if (!showsFocusRing()) {
        return;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 2));
    // The radius is one less than the one given, floored at zero so that a small radius does not
    // go negative.
    painter.drawPath(continuousRoundedRect(strokeRect(rect, 2), std::max(0.0, radius - 1)));
}

void StyledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity_);
    const QRectF r = rect();
    const qreal s = scale();
    // Translating to the centre, scaling and translating back makes the button shrink in place,
    // while paintButton still draws in rect().
    painter.translate(r.center());
    painter.scale(s, s);
    painter.translate(-r.center());
    paintButton(painter, r);
}

void StyledButton::focusInEvent(QFocusEvent* event) {
    // ring_ sees the focus change before the base class does, and the repaint afterwards lets
    // paintFocusRing draw or drop the ring.
    ring_.focusIn(event);
    QAbstractButton::focusInEvent(event);
    update();
}

void StyledButton::focusOutEvent(QFocusEvent* event) {
    ring_.focusOut(event);
    QAbstractButton::focusOutEvent(event);
    update();
}

bool StyledButton::focusNextPrevChild(bool next) {
    // When ring_.reveal(this) returns true, the Tab is consumed here and focus stays on this
    // button; otherwise focus moves on as usual.
    return ring_.reveal(this) || QAbstractButton::focusNextPrevChild(next);
}

void StyledButton::changeEvent(QEvent* event) {
    // Disabling snaps the scale back to 1.0 without animation, so a disabled button does not stay
    // shrunk.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        press_->set(1.0);
    }
    // A font or style change alters the size hint, so the layout is told to ask for it again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
    update();
}

// Primary

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent)
    : StyledButton(title, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The shadow's shape is computed on demand from the scaled rect and a corner radius scaled the
    // same way, so it shrinks with the press.
    setDropShadow(new DropShadow(this, {}, [this] {
        return continuousRoundedRect(scaledRect(), PrimaryButtonStyle::cornerRadius * scale());
    }));
    // Gives the shadow its colour for the current enabled state at construction.
    updateShadow();
}

QFont PrimaryButton::labelFont() const {
    return systemFont(PrimaryButtonStyle::fontSize, QFont::DemiBold, FontDesign::rounded);
}

void PrimaryButton::updateShadow() {
    // Enabled buttons get a deep-accent shadow at 35% opacity, offset 3 pixels down; disabled ones
    // get a transparent colour instead of losing the shadow.
    dropShadow()->setShadow(
        {isEnabled() ? palette::withOpacity(palette::accentDeep(), 0.35) : QColor(Qt::transparent),
         8, QPointF(0, 3)});
}

void PrimaryButton::changeEvent(QEvent* event) {
    // The shadow is updated before the base class handles the change, and the base also resets the
    // press scale on disabling.
    if (event->type() == QEvent::EnabledChange) {
        updateShadow();
    }
    StyledButton::changeEvent(event);
}

void PrimaryButton::paintButton(QPainter& painter, const QRectF& rect) {
    const QPainterPath shape = continuousRoundedRect(rect, PrimaryButtonStyle::cornerRadius);
    if (isEnabled()) {
        // Corner to corner in the button's own unit square, so the bands run parallel to the
        // other diagonal whatever the button's proportions.
        QLinearGradient fill(0, 0, 1, 1);
        fill.setCoordinateMode(QGradient::ObjectMode);
        fill.setColorAt(0, palette::accent());
        fill.setColorAt(1, palette::accentDeep());
        painter.fillPath(shape, fill);
    } else {
        painter.fillPath(shape, palette::withOpacity(QColor(Qt::gray), 0.35));
    }
    paintLabel(painter, rect, Qt::white);
    // Inset by 2 pixels with the radius reduced by the same 2, so the ring sits inside the edge
    // and follows its curve; it is white so that it shows on the accent fill.
    paintFocusRing(painter, rect.adjusted(2, 2, -2, -2), PrimaryButtonStyle::cornerRadius - 2,
                   palette::withOpacity(Qt::white, 0.75));
}

// Secondary

SecondaryButton::SecondaryButton(const QString& title, QWidget* parent)
    : StyledButton(title, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont SecondaryButton::labelFont() const {
    return systemFont(SecondaryButtonStyle::fontSize, QFont::Medium, FontDesign::rounded);
}

void SecondaryButton::paintButton(QPainter& painter, const QRectF& rect) {
    const QPalette& p = palette();
    painter.fillPath(continuousRoundedRect(rect, SecondaryButtonStyle::cornerRadius),
                     palette::cardBackground(p));
    painter.setPen(QPen(palette::hairline(p), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(
        continuousRoundedRect(strokeRect(rect), SecondaryButtonStyle::cornerRadius - 0.5));
    // A disabled secondary button dims only its label; the fill and outline stay the same.
    paintLabel(painter, rect, isEnabled() ? palette::primaryLabel(p) : palette::secondaryLabel(p));
    paintFocusRing(painter, rect, SecondaryButtonStyle::cornerRadius,
                   palette::withOpacity(palette::accent(), 0.7));
}

// Choice

ChoiceButton::ChoiceButton(const QString& symbol, const QString& title, QWidget* parent)
    : StyledButton(title, parent)
    , hover_(new AnimatedValue(0.0, this)) {
    setSymbol(symbol);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Each hover animation step repaints; qOverload picks the update() that takes no arguments.
    connect(hover_, &AnimatedValue::changed, this, qOverload<>(&QWidget::update));
}

QFont ChoiceButton::labelFont() const {
    return systemFont(ChoiceButtonStyle::fontSize, QFont::Medium);
}

QSize ChoiceButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const QMargins pad = padding();
    const qreal chevron = symbols::sideFor(ChoiceButtonStyle::chevronSize);
    const qreal icon = symbols::sideFor(ChoiceButtonStyle::fontSize);
    // The flexible space between the title and the chevron keeps the row's spacing on both sides.
    const qreal width = ChoiceButtonStyle::iconFrameWidth + ChoiceButtonStyle::spacing +
                        metrics.horizontalAdvance(text()) + 2 * ChoiceButtonStyle::spacing +
                        chevron;
    // The height takes the tallest of the text, the icon and the chevron, so that neither symbol
    // is clipped.
    const qreal height = std::max({metrics.height(), icon, chevron});
    return {int(std::ceil(width)) + pad.left() + pad.right(),
            int(std::ceil(height)) + pad.top() + pad.bottom()};
}

QSize ChoiceButton::minimumSizeHint() const {
    // The minimum keeps only 80 pixels of content beyond the padding, so a narrow row elides the
    // title while the height stays at the full hint.
    return {padding().left() + padding().right() + 80, sizeHint().height()};
}

void ChoiceButton::setHovering(bool hovering) {
    // hovering_ changes at once, while the drawn tint animates toward it.
    hovering_ = hovering;
    hover_->animateTo(hovering ? 1.0 : 0.0, ChoiceButtonStyle::hoverCurve());
}

void ChoiceButton::enterEvent(QEnterEvent* event) {
    setHovering(true);
    StyledButton::enterEvent(event);
}

void ChoiceButton::leaveEvent(QEvent* event) {
    setHovering(false);
    StyledButton::leaveEvent(event);
}

namespace {
QColor mix(const QColor& a, const QColor& b, qreal t) {
    // Interpolates the float RGB channels, alpha included: t = 0 gives a, t = 1 gives b, and 0.5
    // gives the midpoint of each channel.
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    const QColor pa = a.toRgb(), pb = b.toRgb();
    return QColor::fromRgbF(lerp(pa.redF(), pb.redF()), lerp(pa.greenF(), pb.greenF()),
                            lerp(pa.blueF(), pb.blueF()), lerp(pa.alphaF(), pb.alphaF()));
}
} // namespace

void ChoiceButton::paintButton(QPainter& painter, const QRectF& rect) {
    const QPalette& p = palette();
    // Clamped so that any animated value outside 0 to 1 still mixes only between the two colours.
    const qreal h = std::clamp(hover_->value(), 0.0, 1.0);
    const QColor fill = mix(palette::withOpacity(palette::primaryLabel(p), 0.035),
                            palette::withOpacity(palette::accent(), 0.10), h);
    const QColor outline =
        mix(palette::hairline(p), palette::withOpacity(palette::accent(), 0.40), h);
    painter.fillPath(continuousRoundedRect(rect, ChoiceButtonStyle::cornerRadius), fill);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(
        continuousRoundedRect(strokeRect(rect), ChoiceButtonStyle::cornerRadius - 0.5));

    const QRectF inner = rect.marginsRemoved(QMarginsF(padding()));
    // Left to right inside the padding: the icon frame, spacing, the title, twice the spacing, and
    // the chevron flush right; the title gets whatever width remains.
    const QRectF iconFrame(inner.left(), inner.top(), ChoiceButtonStyle::iconFrameWidth,
                           inner.height());
    symbols::paint(painter, iconFrame, symbol(), ChoiceButtonStyle::fontSize, QFont::Normal,
                   palette::accentDeep());
    const qreal chevron = symbols::sideFor(ChoiceButtonStyle::chevronSize);
    symbols::paint(painter, QRectF(inner.right() - chevron, inner.top(), chevron, inner.height()),
                   QStringLiteral("chevron.right"), ChoiceButtonStyle::chevronSize, QFont::DemiBold,
                   palette::tertiaryLabel(p));
    const qreal textLeft = iconFrame.right() + ChoiceButtonStyle::spacing;
    const QRectF textRect(textLeft, inner.top(),
                          inner.right() - chevron - 2 * ChoiceButtonStyle::spacing - textLeft,
                          inner.height());
    painter.setFont(labelFont());
    painter.setPen(palette::primaryLabel(p));
    // Long titles are elided on the right to fit textRect, so they end in an ellipsis and do not
    // run under the chevron.
    painter.drawText(
        textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, textRect.width()));
    paintFocusRing(painter, rect, ChoiceButtonStyle::cornerRadius,
                   palette::withOpacity(palette::accent(), 0.7));
}

void makeDefaultAction(QAbstractButton* button) {
    // Return is the main keyboard's key and Enter the keypad's, so both trigger the button.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), button);
        // WindowShortcut fires while the button's window is active, whichever child has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            // Hidden or disabled buttons ignore the keys; click() also emits pressed and released,
            // so the press animation plays.
            if (button->isEnabled() && button->isVisible()) {
                button->click();
            }
        });
    }
}

} // namespace qf
