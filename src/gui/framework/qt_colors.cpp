/*
 * Converts stored colours and fonts to Qt's types, and a Qt colour back to its stored number.
 */
#include "gui/framework/qt_colors.h"

#include <algorithm>

namespace ondavera {

QColor ToQColor(TColor color) {
    return QColor(QString::fromStdString(ColorToHexStr(color)));
}

TColor FromQColor(const QColor& color) {
    // Red takes the lowest byte and alpha is dropped: red 255, green 128, blue 0 gives 0x000080FF.
    return static_cast<TColor>(static_cast<std::uint32_t>(color.red()) |
                               (static_cast<std::uint32_t>(color.green()) << 8) |
                               (static_cast<std::uint32_t>(color.blue()) << 16));
}

QFont ToQtFont(const TFont& font) {
    QFont result(QString::fromStdString(font.Name));
    // Whole-number division rounds down: size 8 gives 10 pixels. Zero or less becomes 1.
    result.setPixelSize(std::max(1, font.Size * 96 / 72));
    result.setBold((font.Style & fsBold) != 0);
    result.setItalic((font.Style & fsItalic) != 0);
    result.setUnderline((font.Style & fsUnderline) != 0);
    result.setStrikeOut((font.Style & fsStrikeOut) != 0);
    return result;
}

} // namespace ondavera
