#pragma once

#include "core/text/datetime.h"

#include <string>
#include <string_view>

namespace ondavera {

class IInstanceData;

// The regional forms in which stored files write dates and numbers. Patterns use the
// letters of FormatDateTime ("dd.mm.yyyy", "h:nn:ss AM/PM").
struct TRegionalFormat {
    std::string shortDateFormat = "yyyy-mm-dd";
    std::string longTimeFormat = "hh:nn:ss";
    char decimalSeparator = '.';
};

// The process's form: taken from the user's locale at first use unless set. Instances
// without settings use it.
TRegionalFormat GetRegionalFormat();
void SetRegionalFormat(const TRegionalFormat& format);

// The form of the locale in force now (LC_ALL, LC_TIME, LANG); ISO dates under C or POSIX.
TRegionalFormat RegionalFormatFromLocale();

// The instance's form, a setting (category "Ondavera", section "RegionalFormat"). The first
// run stores the form of the locale then in force; later runs use the stored form whatever
// locale they start in, so that stored dates keep their meaning.
TRegionalFormat GetRegionalFormat(IInstanceData* instance);
// Stores the instance's form (the process's form for an instance without settings).
void SetRegionalFormat(IInstanceData* instance, const TRegionalFormat& format);

// Short date, a blank and the long time; the time is left out at midnight exactly.
std::string DateTimeToRegionalStr(TDateTime value, const TRegionalFormat& format = GetRegionalFormat());
// Reads leniently: the order of day, month and year of the short date pattern with any
// separators, an optional time with ":" or "." and AM/PM, then ISO 8601
// ("yyyy-mm-dd", "T" or a blank, "hh:nn[:ss[.zzz]]"). False when neither fits. A year of one
// or two digits lies within 50 years of the current one.
bool TryRegionalStrToDateTime(std::string_view text, TDateTime& value,
                              const TRegionalFormat& format = GetRegionalFormat());

} // namespace ondavera
