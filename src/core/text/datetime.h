#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace ondavera {

// Local date and time as days since 1899-12-30 (the fraction is the time of day).
// Durations never come from subtracting two of these: use the monotonic clock.
struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : Value(v) {}
    constexpr auto operator<=>(const TDateTime&) const = default;
};

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double UnixDateDelta = 25569.0;
inline constexpr double MSecsPerDay = 86400000.0;

// Calendar conversions of local date-time values (proleptic Gregorian calendar).
TDateTime EncodeDate(int year, int month, int day);                       // EConvertError when invalid
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);  // EConvertError when invalid
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
int DayOfWeek(TDateTime value); // 1 = Sunday ... 7 = Saturday

// Pascal-style date-time patterns: yyyy yy mm m dd d hh h nn n ss s zzz z am/pm ampm "quoted" 'quoted'
// and the separators / : (taken literally; no regional settings apply).
std::string FormatDateTime(std::string_view pattern, TDateTime value);

} // namespace ondavera
