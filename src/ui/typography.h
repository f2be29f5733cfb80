#pragma once

#include <QFont>

namespace qf {

enum class FontDesign { standard, rounded, monospaced };

// The system font at a pixel size. "Rounded" has no family of its own here and uses the default
// one; "monospaced" uses the desktop's fixed-width font.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal,
                 FontDesign design = FontDesign::standard);

// The font of the brand glyph: the colour emoji font at a pixel size.
QFont emojiFont(int pixelSize);

// The single emoji that stands for the product (welcome screen and step rail).
inline constexpr char kBrandGlyph[] = "\xF0\x9F\x8C\xBF"; // U+1F33F HERB

} // namespace qf
