#pragma once

#include "core/text/datetime.h"

#include <string>
#include <string_view>

namespace ondavera {

// The regional forms in which stored files write dates and numbers. Patterns use the
// letters of FormatDateTime ("dd.mm.yyyy", "h:nn:ss AM/PM").
struct TRegionalFormat {
    std::string shortDateFormat = "yyyy-mm-dd";
    std::string longTimeFormat = "hh:nn:ss";
    char decimalSeparator = '.';
};

// The process's form: taken from the user's locale at first use unless set.
TRegionalFormat GetRegionalFormat();
void SetRegionalFormat(const TRegionalFormat& format);

// Short date, a blank and the long time; the time is left out at midnight exactly.
std::string DateTimeToRegionalStr(TDateTime value, const TRegionalFormat& format = GetRegionalFormat());
// Reads leniently: the order of day, month and year of the short date pattern with any
// separators, an optional time with ":" or "." and AM/PM, then ISO 8601
// ("yyyy-mm-dd", "T" or a blank, "hh:nn[:ss[.zzz]]"). False when neither fits.
bool TryRegionalStrToDateTime(std::string_view text, TDateTime& value,
                              const TRegionalFormat& format = GetRegionalFormat());

} // namespace ondavera
