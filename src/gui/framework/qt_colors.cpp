#include "gui/framework/qt_colors.h"

namespace ondavera {

QColor ToQColor(TColor color) {
    return QColor(QString::fromStdString(ColorToHexStr(color)));
}

TColor FromQColor(const QColor& color) {
    return static_cast<TColor>(static_cast<std::uint32_t>(color.red()) |
                               (static_cast<std::uint32_t>(color.green()) << 8) |
                               (static_cast<std::uint32_t>(color.blue()) << 16));
}

} // namespace ondavera
