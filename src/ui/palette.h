#pragma once

#include <QColor>
#include <QPalette>

class QPainter;
class QRectF;

namespace qf {

// The design tokens every view draws with. The six fixed colours are constants; the rest read
// the palette they are given (a widget's own palette), so they follow a light or dark desktop.
namespace palette {

QColor accent();
QColor accentDeep();
QColor cream();
QColor success();
QColor warning();
QColor danger();

// Whether `p` is a dark palette: its text is lighter than its window.
bool isDark(const QPalette& p);
// The cream of the warm surfaces (the brand disc and tile, the device code's field, the preview
// card, the lower end of the backdrop): `cream` on a light palette, a dark warm brown on a dark
// one, where cream would sink the light text drawn on it.
QColor creamSurface(const QPalette& p);
// The accent that text and symbols on a cream surface are drawn in: `accentDeep` on a light
// palette, the lighter `accent` on the dark surface.
QColor accentOnCream(const QPalette& p);

// Fill of cards, secondary buttons and feature chips.
QColor cardBackground(const QPalette& p);
// Every 1-point outline and rule: the primary label colour at 8 %.
QColor hairline(const QPalette& p);
// The rule between the rows of a list: the primary label colour at 10 %.
QColor separator(const QPalette& p);

QColor windowBackground(const QPalette& p);
QColor primaryLabel(const QPalette& p);
QColor secondaryLabel(const QPalette& p);
QColor tertiaryLabel(const QPalette& p);
// The translucent bar material of the step rail and the footer bar (no blur on this platform).
QColor material(const QPalette& p);

// A colour with its own opacity multiplied by `opacity`.
QColor withOpacity(QColor c, qreal opacity);

} // namespace palette

// The backdrop under every screen: the window colour fading to the cream surface towards the
// bottom, and an accent glow that dies out 520 points from the top-left corner.
void paintWizardBackground(QPainter& painter, const QRectF& rect, const QPalette& p);

} // namespace qf
