/*
 * Builds rounded outlines and paints blurred drop shadows under widgets. paintShadow fills a shape
 * at full opacity into an image padded by a margin, blurs it with three box-blur passes, and
 * caches that image under a hash of the path's geometry (relative to its bounding box), the
 * colour, the blur radius and the device pixel ratio; the colour's real alpha is applied as
 * painter opacity when drawing. Each DropShadow watches a target widget, picks a host ancestor
 * with room for its shadow, and adds itself to a list kept as a dynamic property on that host. The
 * first entry in that list filters the host's paint events and paints every listed shadow after
 * the host paints itself. Moves, resizes, showing, hiding and reparenting of the target or of the
 * widgets between it and the host lead to a repaint or a change of host.
 */
#include "ui/shapes.h"

#include "ui/palette.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qf {

// A radius of zero or less, or a rectangle with no area, gives a plain rectangle; a radius
// reaching half the shorter side gives a capsule.
QPainterPath continuousRoundedRect(const QRectF& r, qreal radius) {
    QPainterPath path;
    const qreal shortSide = std::min(r.width(), r.height());
    if (radius <= 0 || shortSide <= 0) {
        path.addRect(r);
        return path;
    }
    if (radius * 2 >= shortSide) {
        return capsule(r);
    }
    // Each corner starts 1.28 r from the corner and uses one cubic whose midpoint matches a
    // circular arc of radius r; its curvature grows gently from the edges instead of jumping.
    const qreal d = std::min(radius * 1.28, shortSide / 2);
    // The midpoint of each corner cubic lies (d + 3c) / 8 in from both edges, and a circular arc's
    // midpoint lies r(1 - 1/√2) in, so solving gives c. For radius 10: d = 12.8 and c = (23.43 -
    // 12.8) / 3 ≈ 3.54. c is held at 0 when d is large.
    const qreal c = std::max(0.0, (radius * 8 * (1 - M_SQRT1_2) - d) / 3);
    const qreal l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    // The outline starts on the top edge just past the top-left corner and runs clockwise.
    path.moveTo(l + d, t);
    path.lineTo(rt - d, t);
    path.cubicTo(rt - c, t, rt, t + c, rt, t + d);
    path.lineTo(rt, b - d);
    path.cubicTo(rt, b - c, rt - c, b, rt - d, b);
    path.lineTo(l + d, b);
    path.cubicTo(l + c, b, l, b - c, l, b - d);
    path.lineTo(l, t + d);
    path.cubicTo(l, t + c, l + c, t, l + d, t);
    path.closeSubpath();
    return path;
}

// Half the shorter side as the radius turns both short ends into semicircles.
QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    const qreal radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Insets by half the line width on every side, so a stroke of that width stays inside the rect:
// 0.5 for width 1, 0.75 for 1.5.
QRectF strokeRect(const QRectF& rect, qreal lineWidth) {
    const qreal h = lineWidth / 2;
    return rect.adjusted(h, h, -h, -h);
}

namespace {

// Three box blurs approximate a Gaussian; the image is premultiplied, so every channel blurs alike.
void boxBlur(QImage& image, int radius) {
    // A radius below 1 leaves the image untouched.
    if (radius < 1) {
        return;
    }
    const int w = image.width(), h = image.height();
    // The current row or column is copied out first, so the averages are taken from the original
    // values and not from pixels this pass has already written.
    std::vector<quint32> line(size_t(std::max(w, h)));
    const auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            // Pixel i along the current row (horizontal pass) or column (vertical pass), as one
            // 32-bit word.
            const auto px = [&](int i) -> quint32& {
                return horizontal ? reinterpret_cast<quint32*>(image.scanLine(o))[i]
                                  : reinterpret_cast<quint32*>(image.scanLine(i))[o];
            };
            for (int i = 0; i < inner; ++i) {
                line[size_t(i)] = px(i);
            }
            // One running sum for each of the four byte channels.
            int sum[4] = {0, 0, 0, 0};
            const auto add = [&](int i, int sign) {
                // Positions outside the line count as zero, while the divisor stays the full span,
                // so the blur fades out towards the image edges.
                if (i < 0 || i >= inner) {
                    return;
                }
                const quint32 v = line[size_t(i)];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += sign * int((v >> (8 * c)) & 0xff);
                }
            };
            // The window starts out covering [-radius, radius - 1]. Each step adds i + radius
            // before writing and drops i - radius after, so output i averages [i - radius, i +
            // radius]: 5 pixels for radius 2.
            for (int i = -radius; i < radius; ++i) {
                add(i, 1);
            }
            const int span = 2 * radius + 1;
            for (int i = 0; i < inner; ++i) {
                add(i + radius, 1);
                quint32 out = 0;
                for (int c = 0; c < 4; ++c) {
                    out |= quint32(std::clamp(sum[c] / span, 0, 255)) << (8 * c);
                }
                px(i) = out;
                add(i - radius, -1);
            }
        }
    };
    // Horizontal and vertical passes alternate, three times each.
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

size_t pathKey(const QPainterPath& path, const Shadow& shadow, qreal dpr) {
    size_t seed =
        qHash(shadow.color.rgba()) ^ qHash(qRound(shadow.radius * 100)) ^ qHash(qRound(dpr * 100));
    // Coordinates are taken relative to the bounding box's top-left, so the same shape at another
    // position reuses the same image. They are rounded to 1/16 pixel; the radius and ratio are
    // rounded to hundredths.
    const QPointF origin = path.boundingRect().topLeft();
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        seed = seed * 31 + qHash(qRound((e.x - origin.x()) * 16)) * 7 +
               qHash(qRound((e.y - origin.y()) * 16)) * 13 + size_t(e.type);
    }
    return seed;
}

} // namespace

void paintShadow(QPainter& painter, const QPainterPath& shape, const Shadow& shadow) {
    // A fully transparent colour or an empty shape paints nothing.
    if (shadow.color.alpha() == 0 || shape.isEmpty()) {
        return;
    }
    // The device pixel ratio defaults to 1 when the painter has no device.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A platform shadow's radius spans about two standard deviations of its blur.
    const qreal sigma = shadow.radius / 2;
    // The margin holds three standard deviations of blur plus a pixel: a radius of 6 gives sigma 3
    // and a margin of 10.
    const int margin = int(std::ceil(sigma * 3)) + 1;
    const QRectF bounds = shape.boundingRect();

    // The blur is linear: blurred once at full opacity, the image serves every alpha of the
    // colour (an entrance animates it every frame), drawn at that alpha.
    Shadow opaque = shadow;
    opaque.color.setAlpha(255);
    // One cache shared by every call. Each entry costs 1, so it holds up to 64 images.
    static QCache<size_t, QImage> cache(64);
    const size_t key = pathKey(shape, opaque, dpr);
    QImage* image = cache.object(key);
    if (!image) {
        // The image is sized in device pixels; the device pixel ratio set next makes it draw at
        // logical size.
        auto blurred =
            std::make_unique<QImage>(QSize(int(std::ceil((bounds.width() + 2 * margin) * dpr)),
                                           int(std::ceil((bounds.height() + 2 * margin) * dpr))),
                                     QImage::Format_ARGB32_Premultiplied);
        blurred->setDevicePixelRatio(dpr);
        blurred->fill(Qt::transparent);
        {
            QPainter p(blurred.get());
            p.setRenderHint(QPainter::Antialiasing);
            // Moves the shape's bounding-box corner to (margin, margin) inside the image.
            p.translate(margin - bounds.left(), margin - bounds.top());
            p.fillPath(shape, opaque.color);
        }
        // Box width for three passes matching sigma: sqrt(12 sigma^2 / 3 + 1).
        boxBlur(*blurred, int(std::lround(std::sqrt(4 * sigma * sigma * dpr * dpr + 1) / 2)));
        // The pointer is taken before the cache takes ownership of the image.
        image = blurred.get();
        cache.insert(key, blurred.release());
    }
    const qreal opacity = painter.opacity();
    painter.setOpacity(opacity * shadow.color.alphaF());
    // Undoes the margin shift and adds the shadow's offset; the caller's opacity is restored right
    // after.
    painter.drawImage(bounds.topLeft() - QPointF(margin, margin) + shadow.offset, *image);
    painter.setOpacity(opacity);
}

namespace {
// Name of the dynamic property on a host that holds its list of shadows. The first entry is the
// one that paints the whole list.
const char* const kShadowListProperty = "qf_dropShadows";

QList<QPointer<DropShadow>> shadowsOf(QWidget* parent) {
    // Gives an empty list when the host has no such property yet.
    return parent->property(kShadowListProperty).value<QList<QPointer<DropShadow>>>();
}
void setShadowsOf(QWidget* parent, const QList<QPointer<DropShadow>>& list) {
    parent->setProperty(kShadowListProperty, QVariant::fromValue(list));
}
} // namespace

// Parented to the target, so the shadow is destroyed with it. It filters the target's events and
// attaches to the chosen host right away.
DropShadow::DropShadow(QWidget* target, Shadow shadow, std::function<QPainterPath()> shape)
    : QObject(target)
    , target_(target)
    , shadow_(std::move(shadow))
    , shape_(std::move(shape)) {
    target->installEventFilter(this);
    attach(chooseHost());
}

DropShadow::~DropShadow() {
    detach();
}

namespace {
// A scroll area's viewport or the page it scrolls: a shadow painted beyond them would escape the
// scroll area's clipping and stay put while the page scrolls.
bool isScrolled(const QWidget* w) {
    // True when v is the viewport of its parent scroll area.
    const auto isViewport = [](const QWidget* v) {
        const auto* area =
            v ? qobject_cast<const QAbstractScrollArea*>(v->parentWidget()) : nullptr;
        return area && area->viewport() == v;
    };
    return isViewport(w) || isViewport(w->parentWidget());
}
} // namespace

QWidget* DropShadow::chooseHost() const {
    // Climbs from the parent while the shadow's bounds do not fit. It stops at a window, at a
    // widget with no parent, or at a scroll area's viewport or the page inside it. Gives null when
    // the target is gone or has no parent.
    QWidget* host = target_ ? target_->parentWidget() : nullptr;
    while (host && !host->isWindow() && host->parentWidget() && !isScrolled(host) &&
           !QRectF(host->rect()).contains(boundsIn(host))) {
        host = host->parentWidget();
    }
    return host;
}

void DropShadow::attach(QWidget* host) {
    // With the target gone, nothing is attached.
    host_ = target_ ? host : nullptr;
    if (!host_) {
        return;
    }
    auto list = shadowsOf(host_);
    if (list.isEmpty()) {
        // The first shadow of a host paints all of them.
        host_->installEventFilter(this);
    }
    list.append(this);
    setShadowsOf(host_, list);
    // Every widget from the target's parent up to (not including) the host is filtered and
    // recorded, because its moves shift the shadow within the host.
    for (QWidget* w = target_->parentWidget(); w && w != host_; w = w->parentWidget()) {
        w->installEventFilter(this);
        between_.append(w);
    }
    // These bounds are kept so a later refresh or detach can repaint the area the shadow covered.
    lastBounds_ = boundsIn(host_);
    host_->update(lastBounds_.toAlignedRect());
}

void DropShadow::detach() {
    for (const auto& w : std::as_const(between_)) {
        if (w) {
            w->removeEventFilter(this);
        }
    }
    between_.clear();
    if (!host_) {
        return;
    }
    auto list = shadowsOf(host_);
    // Records whether this shadow was the host's painter before it leaves the list.
    const bool painted = !list.isEmpty() && list.first() == this;
    list.removeAll(QPointer<DropShadow>(this));
    // Also drops entries whose shadows have been deleted.
    list.removeAll(QPointer<DropShadow>());
    if (painted) {
        host_->removeEventFilter(this);
        if (!list.isEmpty()) {
            // The new first entry takes over painting the host, so the shadows that remain keep
            // being drawn.
            host_->installEventFilter(list.first());
        }
    }
    setShadowsOf(host_, list);
    // Repaints the old area so the removed shadow is erased.
    host_->update(lastBounds_.toAlignedRect());
    host_ = nullptr;
}

void DropShadow::setShadow(const Shadow& shadow) {
    shadow_ = shadow;
    refresh();
}

void DropShadow::setOpacity(qreal opacity) {
    // An unchanged opacity causes no repaint.
    if (opacity_ != opacity) {
        opacity_ = opacity;
        refresh();
    }
}

QRectF DropShadow::boundsIn(const QWidget* host) const {
    // Gives an empty rect when the target, the shape function or the host is missing.
    if (!target_ || !shape_ || !host) {
        return {};
    }
    // The spread leaves room for the blur: radius 6 gives 11 pixels on each side. The result is in
    // host coordinates and includes the offset.
    const qreal spread = shadow_.radius * 1.5 + 2;
    return shape_()
        .boundingRect()
        .translated(QPointF(target_->mapTo(host, QPoint(0, 0))) + shadow_.offset)
        .adjusted(-spread, -spread, spread, spread);
}

void DropShadow::refresh() {
    // Layouts settle sizes after the shadow is made: look again for the nearest host with room.
    if (QWidget* host = chooseHost(); host != host_) {
        // Re-hosting repaints both the old and new areas on its own, so nothing more is needed
        // here.
        detach();
        attach(host);
        return;
    }
    if (!host_) {
        return;
    }
    const QRectF bounds = boundsIn(host_);
    // The union covers both the old and new positions, so no stale shadow is left.
    host_->update(lastBounds_.united(bounds).toAlignedRect());
    lastBounds_ = bounds;
}

void DropShadow::paintOn(QPainter& painter) const {
    // Paints every shadow in the host's list, not just this one. Deleted shadows, and targets
    // hidden relative to the host, are skipped.
    for (const auto& s : shadowsOf(host_)) {
        if (!s || !s->target_ || !s->shape_ || !s->target_->isVisibleTo(host_)) {
            continue;
        }
        Shadow shadow = s->shadow_;
        // The per-shadow opacity, clamped to [0, 1], scales the colour's alpha.
        shadow.color = palette::withOpacity(shadow.color, std::clamp(s->opacity_, 0.0, 1.0));
        painter.save();
        // The shape is in the target's coordinates, so the painter moves to the target's origin
        // inside the host.
        painter.translate(s->target_->mapTo(host_, QPoint(0, 0)));
        paintShadow(painter, s->shape_(), shadow);
        painter.restore();
    }
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Paint) {
        // Let the host paint itself first, then lay the shadows over it; its children paint
        // afterwards, on top of their shadows.
        static_cast<QObject*>(host_.data())->event(event);
        QPainter painter(host_);
        // Clips to the region being repainted.
        painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
        paintOn(painter);
        return true;
    }
    const bool between = std::any_of(between_.cbegin(), between_.cend(),
                                     [watched](const auto& w) { return w == watched; });
    if (watched == target_ || between) {
        switch (event->type()) {
        // A new parent, for the target or one in between, may call for a new host and a new chain
        // of widgets in between.
        case QEvent::ParentChange:
            detach();
            attach(chooseHost());
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            refresh();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace qf
