#pragma once

#include "core/text/utils.h"

#include <string>

namespace ondavera {

// Style bits of a font, as the settings files store them (added together).
enum TFontStyle : unsigned {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};
inline constexpr unsigned AllFontStyles = fsBold | fsItalic | fsUnderline | fsStrikeOut;

// A font as the model and the settings know it; the windows turn it into their own font.
struct TFont {
    std::string Name;
    int Size = 8;       // points
    unsigned Style = 0; // TFontStyle bits
    TColor Color = 0;

    friend bool operator==(const TFont&, const TFont&) = default;
};

} // namespace ondavera
