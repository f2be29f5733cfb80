// The cream surfaces in a dark palette: every text and symbol colour drawn on them reaches the
// 4.5:1 contrast of text, computed from the palette's own values with the WCAG formula; the light
// palette keeps the colours it has always had.

#include "ui/palette.h"

#include "ui/desktop_palettes.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

using namespace qf;
using qf::test::over;

namespace {

double relativeLuminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using Colour = std::function<QColor(const QPalette&)>;
using palette::withOpacity;

// Each surface as it ends up on screen: its fill laid over what lies beneath it.
const Colour deviceCodeField = [](const QPalette& p) {
    // The field sits on the panel's faint fill, inside the GitHub card.
    const QColor panel =
        over(withOpacity(palette::primaryLabel(p), 0.03), palette::cardBackground(p));
    return over(withOpacity(palette::creamSurface(p), 0.6), panel);
};
const Colour backdropBottom = [](const QPalette& p) {
    return over(withOpacity(palette::creamSurface(p), 0.35), palette::windowBackground(p));
};
const Colour previewOnBackdropTop = [](const QPalette& p) {
    return over(withOpacity(palette::creamSurface(p), 0.4), palette::windowBackground(p));
};
const Colour previewOnBackdropBottom = [](const QPalette& p) {
    return over(withOpacity(palette::creamSurface(p), 0.4), backdropBottom(p));
};
const Colour brandSurface = [](const QPalette& p) { return palette::creamSurface(p); };

const Colour primary = [](const QPalette& p) { return palette::primaryLabel(p); };
const Colour secondary = [](const QPalette& p) { return palette::secondaryLabel(p); };
const Colour accentInk = [](const QPalette& p) { return palette::accentOnCream(p); };

struct InkOnSurface {
    const char* name;
    Colour surface;
    Colour ink;
};
void PrintTo(const InkOnSurface& c, std::ostream* os) {
    *os << c.name;
}

class CreamSurfaceContrastTest : public ::testing::TestWithParam<InkOnSurface> {};

TEST_P(CreamSurfaceContrastTest, DarkPaletteTextReachesTextContrast) {
    const QPalette dark = test::darkDesktopPalette();
    ASSERT_TRUE(palette::isDark(dark));
    const QColor surface = GetParam().surface(dark);
    const QColor ink = over(GetParam().ink(dark), surface);
    EXPECT_GE(contrast(ink, surface), 4.5)
        << "ink " << qPrintable(ink.name()) << " on " << qPrintable(surface.name());
}

INSTANTIATE_TEST_SUITE_P(
    Dark, CreamSurfaceContrastTest,
    ::testing::Values(InkOnSurface{"DeviceCode", deviceCodeField, accentInk},
                      InkOnSurface{"PreviewTitleAndValuesOnTop", previewOnBackdropTop, primary},
                      InkOnSurface{"PreviewLabelsOnTop", previewOnBackdropTop, secondary},
                      InkOnSurface{"PreviewSymbolsOnTop", previewOnBackdropTop, accentInk},
                      InkOnSurface{"PreviewTitleAndValuesOnBottom", previewOnBackdropBottom,
                                   primary},
                      InkOnSurface{"PreviewLabelsOnBottom", previewOnBackdropBottom, secondary},
                      InkOnSurface{"PreviewSymbolsOnBottom", previewOnBackdropBottom, accentInk},
                      // The brand glyph is a colour emoji; without a colour emoji font it falls
                      // back to the label colour of the tile and the disc.
                      InkOnSurface{"BrandGlyphFallback", brandSurface, primary},
                      InkOnSurface{"SecondaryTextOnBackdropBottom", backdropBottom, secondary}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreamPaletteTest, LightPaletteKeepsCreamAndDeepAccent) {
    const QPalette light = test::lightDesktopPalette();
    EXPECT_FALSE(palette::isDark(light));
    EXPECT_EQ(palette::creamSurface(light), QColor::fromRgbF(0.99f, 0.93f, 0.84f));
    EXPECT_EQ(palette::accentOnCream(light), QColor::fromRgbF(0.89f, 0.40f, 0.05f));
    EXPECT_EQ(palette::cream(), QColor::fromRgbF(0.99f, 0.93f, 0.84f));
    EXPECT_EQ(palette::accentDeep(), QColor::fromRgbF(0.89f, 0.40f, 0.05f));
    EXPECT_EQ(palette::accent(), QColor::fromRgbF(0.95f, 0.55f, 0.10f));
}

// The backdrop's lower end is the palette's cream surface: cream on a light desktop as before, the
// dark surface on a dark one, where cream would wash out the secondary text of the screens.
TEST(CreamPaletteTest, BackdropFadesToThePalettesCreamSurface) {
    for (const QPalette& p : {test::lightDesktopPalette(), test::darkDesktopPalette()}) {
        QImage image(700, 900, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintWizardBackground(painter, image.rect(), p);
        }
        // Far from the glow's corner, on the last row.
        const QColor actual = image.pixelColor(680, 899);
        const QColor expected = over(withOpacity(palette::creamSurface(p), 0.35 * 899.0 / 900),
                                     palette::windowBackground(p));
        EXPECT_NEAR(actual.red(), expected.red(), 2) << qPrintable(expected.name());
        EXPECT_NEAR(actual.green(), expected.green(), 2) << qPrintable(expected.name());
        EXPECT_NEAR(actual.blue(), expected.blue(), 2) << qPrintable(expected.name());
    }
}

} // namespace
