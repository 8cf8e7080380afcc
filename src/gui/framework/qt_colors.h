#pragma once

#include "core/services/font.h"
#include "core/text/utils.h"

#include <QColor>
#include <QFont>

namespace ondavera {

// The system colour "button face" as stored files name it.
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);

// A stored colour (0x00BBGGRR, or a system colour) as Qt's, system colours resolved.
QColor ToQColor(TColor color);
// Qt's colour as stored: 0x00BBGGRR.
TColor FromQColor(const QColor& color);

// A stored font as Qt's: points at 96 dots per inch, whatever the screen says, so text widths
// are the same everywhere.
QFont ToQtFont(const TFont& font);

} // namespace ondavera
