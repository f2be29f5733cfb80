#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace qf {

// The symbols the views name, drawn from this program's own SVG icons. Icons are drawn in black
// ink, with white for the parts knocked out of a filled shape; they take their colour at paint
// time and their stroke weight from the font weight they stand beside.
namespace symbols {

// Every symbol name the views may use.
QStringList names();
bool contains(const QString& name);

// The side of the square a symbol occupies beside text of `fontPixelSize`.
qreal sideFor(int fontPixelSize);

// The symbol tinted with `color`, `side` logical pixels square; a null image for unknown names.
QImage image(const QString& name, qreal side, const QColor& color, QFont::Weight weight,
             qreal devicePixelRatio);

// Paints the symbol for text of `fontPixelSize`, centred in `box`.
void paint(QPainter& painter, const QRectF& box, const QString& name, int fontPixelSize,
           QFont::Weight weight, const QColor& color);

} // namespace symbols

} // namespace qf
