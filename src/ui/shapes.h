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

// A widget's drop shadow, painted below the widget the way a platform shadow is: outside the
// widget's own rectangle and never cut off by a parent that fits the widget tightly. It is painted
// on the nearest ancestor with room for all of it (usually the parent), below that ancestor's
// children.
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
    qreal opacity() const { return opacity_; }
    // Call when the shape changes.
    void refresh();
    // The widget the shadow is painted on.
    QWidget* host() const { return host_; }

    // Paints every shadow registered for the host; used by the host's event filter.
    void paintOn(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QWidget* host);
    void detach();
    QWidget* chooseHost() const;
    QRectF boundsIn(const QWidget* host) const;

    QPointer<QWidget> target_;
    QPointer<QWidget> host_;
    // The widgets between the target and the host: their moves move the shadow too.
    QList<QPointer<QWidget>> between_;
    Shadow shadow_;
    std::function<QPainterPath()> shape_;
    qreal opacity_ = 1;
    QRectF lastBounds_; // in the host's coordinates
};

} // namespace qf
