/*
 * Defines the colour tokens: six fixed sRGB constants, plus colours read from the Active group of
 * a given QPalette, several of them the primary label colour thinned by withOpacity. isDark
 * compares text and window lightness, and that choice switches the cream surface and the accent
 * drawn on it. paintWizardBackground layers the window colour, a translucent cream wash and a
 * corner accent glow.
 */
#include "ui/palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace qf::palette {

namespace {
QColor srgb(qreal r, qreal g, qreal b) {
    // Components are fractions from 0 to 1.
    return QColor::fromRgbF(float(r), float(g), float(b));
}
} // namespace

QColor accent() {
    return srgb(0.95, 0.55, 0.10);
}
QColor accentDeep() {
    return srgb(0.89, 0.40, 0.05);
}
QColor cream() {
    return srgb(0.99, 0.93, 0.84);
}
QColor success() {
    return srgb(0.18, 0.70, 0.42);
}
QColor warning() {
    return srgb(0.90, 0.58, 0.10);
}
QColor danger() {
    return srgb(0.86, 0.25, 0.22);
}

bool isDark(const QPalette& p) {
    // Example: white text (lightness 1) on a dark grey window reads as dark; black text on white
    // does not.
    return primaryLabel(p).lightnessF() > windowBackground(p).lightnessF();
}
QColor creamSurface(const QPalette& p) {
    // Near the window's own luminance, so the secondary label colour keeps its contrast on it.
    return isDark(p) ? srgb(0.20, 0.17, 0.13) : cream();
}
QColor accentOnCream(const QPalette& p) {
    return isDark(p) ? accent() : accentDeep();
}

QColor cardBackground(const QPalette& p) {
    // These read the Active group only, so the colours stay the same while the window is inactive.
    return p.color(QPalette::Active, QPalette::Base);
}
QColor hairline(const QPalette& p) {
    return withOpacity(primaryLabel(p), 0.08);
}

QColor separator(const QPalette& p) {
    return withOpacity(primaryLabel(p), 0.10);
}

QColor windowBackground(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Window);
}
QColor primaryLabel(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::WindowText);
}
QColor secondaryLabel(const QPalette& p) {
    return withOpacity(primaryLabel(p), 0.55);
}
QColor tertiaryLabel(const QPalette& p) {
    return withOpacity(primaryLabel(p), 0.30);
}
QColor material(const QPalette& p) {
    return withOpacity(windowBackground(p), 0.70);
}

QColor withOpacity(QColor c, qreal opacity) {
    // Multiplies the existing alpha: a colour already at 0.55 given 0.5 ends at 0.275.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace qf::palette

namespace qf {

void paintWizardBackground(QPainter& painter, const QRectF& rect, const QPalette& p) {
    constexpr qreal glowRadius = 520;

    QLinearGradient wash(rect.center().x(), rect.top(), rect.center().x(), rect.bottom());
    wash.setColorAt(0, palette::windowBackground(p));
    wash.setColorAt(1, palette::withOpacity(palette::creamSurface(p), 0.35));
    // The cream stop is translucent: lay the wash over the plain window colour.
    painter.fillRect(rect, palette::windowBackground(p));
    painter.fillRect(rect, wash);

    // Centred on the top-left corner, fading to transparent at radius 520.
    QRadialGradient glow(rect.topLeft(), glowRadius);
    glow.setColorAt(0, palette::withOpacity(palette::accent(), 0.10));
    glow.setColorAt(1, Qt::transparent);
    // Painted only over the 520-by-520 square at the corner, clipped to rect; beyond it the
    // gradient is fully transparent anyway.
    painter.fillRect(rect.intersected(QRectF(rect.topLeft(), QSizeF(glowRadius, glowRadius))),
                     glow);
}

} // namespace qf
