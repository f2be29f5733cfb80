#pragma once

// The light and dark desktop palettes the widget tests and the screenshot program draw with, and
// the compositing that tells what a translucent colour shows on screen.

#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace qf::test {

inline QPalette lightDesktopPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion->standardPalette();
    p.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    p.setColor(QPalette::PlaceholderText, QColor(0x1d, 0x1d, 0x1f, 0x60));
    p.setColor(QPalette::Highlight, QColor(0xf2, 0x8c, 0x1a, 0x80));
    return p;
}

inline QPalette darkDesktopPalette() {
    QPalette p = lightDesktopPalette();
    p.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2c));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::Text, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::PlaceholderText, QColor(0xec, 0xec, 0xee, 0x60));
    return p;
}

// `top` (with its alpha) laid over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

} // namespace qf::test
