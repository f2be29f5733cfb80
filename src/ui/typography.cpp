/*
 * Builds fonts at a pixel size: the application font, or the desktop's fixed-width font for
 * monospaced, with the weight applied; and a colour emoji font.
 */
#include "ui/typography.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace qf {

QFont systemFont(int pixelSize, QFont::Weight weight, FontDesign design) {
    QFont font = design == FontDesign::monospaced
                     ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                     : QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont emojiFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("emoji")});
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace qf
