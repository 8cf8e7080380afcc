#pragma once

#include "core/text/datetime.h"
#include "playlist/storage/regional_format.h"

#include <string>
#include <string_view>

namespace ondavera {

// Float texts and times of day of stored items, in the regional format of
// regional_format.h. Writers use that format; readers also accept the other usual forms,
// so files written under another regional setting still load.

// General float text (shortest form, up to 15 significant digits) with the regional
// decimal separator.
std::string FloatToRegionalStr(double value, const TRegionalFormat& format = GetRegionalFormat());
// Accepts "." or "," as decimal separator and an exponent; false for anything else.
bool TryRegionalStrToFloat(std::string_view text, double& value);
// EConvertError "'%s' is not a valid floating point value" when it does not convert.
double RegionalStrToFloat(std::string_view text);

// Numbers that items keep as singles are never infinite or NaN: a saved file always loads.
// The level of silence in decibels; lower levels, -INF among them (20 * log10(0)), are kept as it.
inline constexpr float SilentLevel = -999.0f;
// A level in decibels: below the single range it is SilentLevel; NaN and values above the range
// raise EConvertError "'%s' is not a valid floating point value".
float CheckedLevel(double value);
// Tempo and pitch: NaN and values beyond the single range raise the same error.
float CheckedSingle(double value);

// "hh:nn:ss" with the separator of the regional long time format.
std::string TimeToRegionalStr(TDateTime value, const TRegionalFormat& format = GetRegionalFormat());
// Hours, minutes and optional seconds with any separator and an optional AM/PM; a value in
// [0, 1). EConvertError "'%s' is not a valid time" when it does not convert.
TDateTime RegionalStrToTime(std::string_view text);

} // namespace ondavera
