/*
 * Maps symbol names to SVG files in the resources, loads each with its stroke widths scaled by
 * font weight, and renders it into a square image tinted in a single colour. Rendered images are
 * cached by name, pixel size, colour and weight. paint derives the square's side from a font pixel
 * size, takes the device pixel ratio from the painter's device, and centres the image on the given
 * box. Unknown names, missing files and SVG that will not render give a null image, which paints
 * nothing.
 */
#include "ui/symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

namespace qf::symbols {

namespace {

// Symbol name -> icon file in the resources. One icon may serve several names.
const QHash<QString, QString>& table() {
    // Built once, on the first call.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const char* name : {"1.circle.fill",
                                 "2.circle.fill",
                                 "3.circle.fill",
                                 "checkmark",
                                 "checkmark.circle.fill",
                                 "checkmark.seal.fill",
                                 "chevron.down",
                                 "chevron.left.forwardslash.chevron.right",
                                 "chevron.right",
                                 "circle",
                                 "circle.dashed",
                                 "cloud.fill",
                                 "envelope",
                                 "envelope.fill",
                                 "exclamationmark.circle.fill",
                                 "exclamationmark.triangle.fill",
                                 "folder",
                                 "folder.badge.questionmark",
                                 "folder.fill",
                                 "globe.americas",
                                 "info.circle.fill",
                                 "key",
                                 "key.fill",
                                 "link",
                                 "lock.shield.fill",
                                 "person.2.fill",
                                 "person.badge.key.fill",
                                 "person.crop.circle",
                                 "questionmark.circle.fill",
                                 "slider.horizontal.3",
                                 "sparkles",
                                 "square.stack.3d.up.fill",
                                 "textformat",
                                 "wand.and.stars",
                                 "xmark.circle.fill"}) {
            // Each name maps to a file of the same name under :/icons.
            m.insert(QString::fromLatin1(name), QStringLiteral(":/icons/%1.svg").arg(name));
        }
        return m;
    }();
    return map;
}

// Heavier text gets heavier strokes.
qreal strokeScale(QFont::Weight weight) {
    // Thresholds on QFont::Weight: DemiBold gives 1.18, Bold 1.3, and anything below Medium 1.0.
    if (weight >= QFont::Black) {
        return 1.5;
    }
    if (weight >= QFont::Bold) {
        return 1.3;
    }
    if (weight >= QFont::DemiBold) {
        return 1.18;
    }
    if (weight >= QFont::Medium) {
        return 1.08;
    }
    return 1.0;
}

QByteArray svgFor(const QString& name, QFont::Weight weight) {
    QFile file(table().value(name));
    // A file that will not open gives empty data, which the renderer then reports as invalid.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString svg = QString::fromUtf8(file.readAll());
    // Only stroke-width attributes written in digits and dots are matched; any other form passes
    // through unscaled.
    static const QRegularExpression strokeWidth(QStringLiteral("stroke-width=\"([0-9.]+)\""));
    const qreal scale = strokeScale(weight);
    QString out;
    qsizetype last = 0;
    // Rebuilds the text piece by piece, so each matched width is scaled exactly once: "2" at Bold
    // becomes 2.6.
    for (auto it = strokeWidth.globalMatch(svg); it.hasNext();) {
        const auto m = it.next();
        out += svg.mid(last, m.capturedStart() - last);
        out += QStringLiteral("stroke-width=\"%1\"").arg(m.captured(1).toDouble() * scale);
        last = m.capturedEnd();
    }
    out += svg.mid(last);
    return out.toUtf8();
}

} // namespace

QStringList names() {
    QStringList list = table().keys();
    list.sort();
    return list;
}

bool contains(const QString& name) {
    return table().contains(name);
}

qreal sideFor(int fontPixelSize) {
    // Rounds 1.2 times the font size: 11 gives 13, and 12 gives 14.
    return std::round(fontPixelSize * 1.2);
}

QImage image(const QString& name, qreal side, const QColor& color, QFont::Weight weight,
             qreal devicePixelRatio) {
    // Unknown names and non-positive sides give a null image.
    if (!contains(name) || side <= 0) {
        return {};
    }
    const int pixels = int(std::ceil(side * devicePixelRatio));
    // The key holds the device-pixel size, not the ratio, so two ratios that round to the same
    // size share one entry.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name).arg(pixels).arg(color.rgba()).arg(int(weight));
    // Holds up to 256 images. A hit returns a copy of the cached image.
    static QCache<QString, QImage> cache(256);
    if (const QImage* hit = cache.object(key)) {
        return *hit;
    }
    QSvgRenderer renderer(svgFor(name, weight));
    if (!renderer.isValid()) {
        return {};
    }
    QImage ink(pixels, pixels, QImage::Format_ARGB32);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    // Black ink takes the colour; white, drawn over it, knocks a hole through.
    QImage tinted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    const QRgb tint = color.rgba();
    for (int y = 0; y < pixels; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            // Coverage is opacity times darkness: opaque black gives 1 and white gives 0. With a
            // fully opaque tint, a mid grey gives an alpha near 128.
            const qreal coverage = qAlpha(src[x]) / 255.0 * (1 - qGray(src[x]) / 255.0);
            const int a = int(std::lround(qAlpha(tint) * coverage));
            dst[x] = qPremultiply(qRgba(qRed(tint), qGreen(tint), qBlue(tint), a));
        }
    }
    // Lets the image draw at its logical side on high-density screens.
    tinted.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, new QImage(tinted));
    return tinted;
}

void paint(QPainter& painter, const QRectF& box, const QString& name, int fontPixelSize,
           QFont::Weight weight, const QColor& color) {
    const qreal side = sideFor(fontPixelSize);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage img = image(name, side, color, weight, dpr);
    if (img.isNull()) {
        return;
    }
    // Centred on the box. The image keeps its full side even when the box is smaller.
    const QPointF topLeft(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.drawImage(QRectF(topLeft, QSizeF(side, side)), img);
}

} // namespace qf::symbols
