// The cream surfaces draw with the palette they sit in: cream on a light desktop, the dark warm
// surface on a dark one, and their accent ink follows.

#include "screens/intake_view.h"
#include "screens/welcome_view.h"
#include "ui/device_code_panel.h"
#include "ui/palette.h"
#include "ui/step_rail.h"
#include "ui/text_block.h"

#include "ui/desktop_palettes.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace qf;
using qf::test::over;

namespace {

// Compares only red, green and blue, never alpha, and allows a difference of up to `tolerance` per
// channel. With the default of 2, a red of 250 against 252 still counts as equal.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A shown window in `p` holding `content`.
struct Host {
    QWidget window;
    // The palette is set on the window before it is shown, so the content inherits it from its
    // first paint.
    Host(QWidget* content, const QPalette& p) {
        window.setPalette(p);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(content);
        layout->addStretch(1);
        window.resize(640, 480);
        window.show();
        // Processing events lets the shown window lay out and paint before any pixel is read.
        QApplication::processEvents();
    }
    // Grabs the whole window and reads the pixel at `at`. The point is given in `widget`'s own
    // coordinates and mapped into the window's.
    QColor pixel(const QWidget* widget, QPoint at) {
        return window.grab().toImage().pixelColor(widget->mapTo(&window, at));
    }
};

// The code's own field, the one label of the panel named after the code.
QWidget* codeField(DeviceCodePanel* panel) {
    // Returns the label whose accessible name equals the panel's code. It returns nullptr if no
    // label matches, which the callers assert against.
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->accessibleName() == panel->code()) {
            return label;
        }
    }
    return nullptr;
}

struct CreamCase {
    const char* name;
    std::function<QWidget*()> make;
    // The widget that paints the cream, and a point of it where nothing is drawn over the cream.
    std::function<QWidget*(QWidget*)> surface;
    std::function<QPoint(const QWidget*)> blank;
    // What the point shows in a palette: the surface laid over the window.
    std::function<QColor(const QPalette&)> expected;
};
void PrintTo(const CreamCase& c, std::ostream* os) {
    *os << c.name;
}

// The palette's cream surface made partly transparent with `opacity`, then laid over `beneath`.
QColor creamOver(const QPalette& p, qreal opacity, const QColor& beneath) {
    return over(palette::withOpacity(palette::creamSurface(p), opacity), beneath);
}

class CreamSurfaceTest : public ::testing::TestWithParam<CreamCase> {};

TEST_P(CreamSurfaceTest, PaintsThePalettesCreamSurface) {
    // Each case is checked in both the light and the dark palette, with fresh content built for
    // each palette.
    for (const QPalette& p : {test::lightDesktopPalette(), test::darkDesktopPalette()}) {
        QWidget* content = GetParam().make();
        Host host(content, p);
        const QWidget* surface = GetParam().surface(content);
        ASSERT_NE(surface, nullptr);
        const QColor expected = GetParam().expected(p);
        const QColor actual = host.pixel(surface, GetParam().blank(surface));
        // On failure, names the palette and the two colours as hex.
        EXPECT_TRUE(near(actual, expected))
            << (palette::isDark(p) ? "dark: " : "light: ") << qPrintable(actual.name())
            << " instead of " << qPrintable(expected.name());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, CreamSurfaceTest,
    ::testing::Values(
        CreamCase{"DeviceCodeField",
                  [] {
                      return new DeviceCodePanel(QStringLiteral("WDJB-MJHT"),
                                                 QStringLiteral("https://github.com/login/device"),
                                                 [] {});
                  },
                  [](QWidget* w) { return codeField(static_cast<DeviceCodePanel*>(w)); },
                  [](const QWidget* w) { return QPoint(6, w->height() / 2); },
                  [](const QPalette& p) {
                      // The code field sits on the panel. The panel is the primary label colour at
                      // 3% over the window background, and the field lays cream at 60% over that.
                      const QColor panel =
                          over(palette::withOpacity(palette::primaryLabel(p), 0.03),
                               palette::windowBackground(p));
                      return creamOver(p, 0.6, panel);
                  }},
        CreamCase{
            "PreviewCard", [] { return new PreviewCard; }, [](QWidget* w) { return w; },
            [](const QWidget* w) { return QPoint(8, w->height() / 2); },
            [](const QPalette& p) { return creamOver(p, 0.4, palette::windowBackground(p)); }},
        CreamCase{"BrandTile", [] { return new BrandTile; }, [](QWidget* w) { return w; },
                  [](const QWidget*) { return QPoint(4, 22); },
                  [](const QPalette& p) { return palette::creamSurface(p); }},
        CreamCase{"WelcomeDisc", [] { return new BrandMark; }, [](QWidget* w) { return w; },
                  [](const QWidget* w) { return QPoint(w->width() / 2, 10); },
                  [](const QPalette& p) { return palette::creamSurface(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreamSurfaceInkTest, CodeAndPreviewSymbolsTakeTheAccentOfTheSurface) {
    // Dark palette only: there the accent on cream must show through the glyphs' fully covered
    // pixels.
    const QPalette dark = test::darkDesktopPalette();
    auto* panel = new DeviceCodePanel(QStringLiteral("WDJB-MJHT"), QString(), [] {});
    auto* preview = new PreviewCard;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(panel);
    layout->addWidget(preview);
    Host host(column, dark);

    // The bold code has pixels that its glyphs cover whole: they show the ink itself.
    const QWidget* field = codeField(panel);
    ASSERT_NE(field, nullptr);
    const QImage image = host.window.grab().toImage();
    const QRect area(field->mapTo(&host.window, QPoint(0, 0)), field->size());
    int inked = 0;
    // Counts the field's pixels that match the accent on cream. More than 20 shows that the glyphs
    // carry the ink itself, not only blended edges.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            inked += near(image.pixelColor(x, y), palette::accentOnCream(dark)) ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 20);

    // The lambda searches the preview again on every call, so after the palette changes it reads
    // the symbols' current colours.
    const auto symbolColours = [preview] {
        QList<QColor> colours;
        for (const SymbolView* symbol : preview->findChildren<SymbolView*>()) {
            colours.append(symbol->color());
        }
        return colours;
    };
    // The preview has exactly four symbols. In the dark palette each one takes palette::accent().
    ASSERT_EQ(symbolColours().size(), 4);
    for (const QColor& colour : symbolColours()) {
        EXPECT_EQ(colour, palette::accent());
    }
    // A desktop that turns light again brings back the deep accent.
    host.window.setPalette(test::lightDesktopPalette());
    for (const QColor& colour : symbolColours()) {
        EXPECT_EQ(colour, palette::accentDeep());
    }
}

} // namespace
