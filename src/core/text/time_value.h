#pragma once

#include "core/text/datetime.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// Positions and durations inside audio items: a signed count of 100 ns units. Stored in
// files and variants as its count().
using TTimeValue = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

inline constexpr std::int64_t TimeValuesPerSecond = 10'000'000;

// A span of days counted from day 0 (hours then count within a day), and back. The way back
// runs in extended precision and is cut toward zero, so a round trip may lose one unit.
TDateTime TimeValueToDateTime(TTimeValue value);
TTimeValue DateTimeToTimeValue(TDateTime value);

// Single precision on purpose: stored values and texts depend on its rounding.
TTimeValue SecondsToTimeValue(float seconds);
float TimeValueToSeconds(TTimeValue value);
TTimeValue MillisecondsToTimeValue(float milliseconds);

std::string TimeValueToStr(TTimeValue value);
// 0 when the text is not a 64-bit integer.
TTimeValue StrToTimeValue(std::string_view text);

// "nn:ss" (whole hours dropped), "h:nn:ss" and the first 10 characters of "h:nn:ss.zzz".
std::string TimeValueToMinSec(TTimeValue value);
std::string TimeValueToHMS(TTimeValue value);
std::string TimeValueToHMSZ(TTimeValue value);

// The date-time format language with the ISO 8601 specifiers, in either letter case:
// "w"/"ww" week number, "e" weekday (Monday 1), "f"/"ff"/"fff" day of the year with at least
// that many digits, "i" and "iii"/"iiii" week-numbering year, "ii" its last two digits.
std::string FormatDateTimeIso(std::string_view pattern, TDateTime value);

// FormatDateTimeIso after every lower-case "u" became the tenths and every "v" the
// hundredths of the time's second (cut, also inside quoted text).
std::string FormatDateTimeEx(std::string_view pattern, TDateTime value);

// FormatDateTimeEx of the value as a span; with `stripLeadingZeros` a leading "0" before
// another digit is removed as long as there is one ("00:05" becomes "0:05").
std::string FormatTimeValue(std::string_view pattern, bool stripLeadingZeros, TTimeValue value);

// A duration typed by a user: "s", "m:s" or "h:m:s", digits only, parts not limited.
// 0 for any other text; EOverflow when the seconds do not fit 32 bits.
TTimeValue ParseDuration(std::string_view text);

TDateTime TruncateToHour(TDateTime value);
int GetISOWeekNumber(TDateTime value);

} // namespace ondavera
