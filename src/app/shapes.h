#pragma once

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>

class QPainter;
class QWidget;

namespace qf {

// A rounded rectangle with continuous corners: each corner eases into its straight edges rather
// than meeting them with a circular arc. Radii beyond half the shorter side give a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);
QPainterPath capsule(const QRectF& rect);

// The same outline inset by half a pixel, so a 1-point stroke centred on it stays crisp and inside.
QRectF strokeRect(const QRectF& rect, qreal lineWidth = 1);

struct Shadow {
    QColor color;
    qreal radius = 0; // blur radius
    QPointF offset;
};

// Paints a blurred copy of `shape` (in the painter's coordinates) as a drop shadow.
void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow);

// A widget's drop shadow, painted on its parent below all of the parent's children, so that it may
// spread outside the widget's own rectangle the way a platform shadow does.
class DropShadow : public QObject {
    Q_OBJECT
public:
    // `shape` gives the outline in the target's coordinates at paint time.
    DropShadow(QWidget* target, Shadow shadow, std::function<QPainterPath()> shape);
    ~DropShadow() override;

    void setShadow(const Shadow& shadow);
    const Shadow& shadow() const { return shadow_; }
    // Multiplies the shadow's opacity (for widgets that fade in).
    void setOpacity(qreal opacity);
    // Call when the shape changes.
    void refresh();

    // Paints every shadow registered for `parent`; used by the parent's event filter.
    void paintOn(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void detach();
    QRectF boundsInParent() const;

    QPointer<QWidget> target_;
    QPointer<QWidget> parent_;
    Shadow shadow_;
    std::function<QPainterPath()> shape_;
    qreal opacity_ = 1;
    QRectF lastBounds_;
};

} // namespace qf
