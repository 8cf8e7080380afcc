#pragma once

#include "core/text/datetime.h"
#include "playlist/regional_format.h"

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

// "hh:nn:ss" with the separator of the regional long time format.
std::string TimeToRegionalStr(TDateTime value, const TRegionalFormat& format = GetRegionalFormat());
// Hours, minutes and optional seconds with any separator and an optional AM/PM; a value in
// [0, 1). EConvertError "'%s' is not a valid time" when it does not convert.
TDateTime RegionalStrToTime(std::string_view text);

} // namespace ondavera
