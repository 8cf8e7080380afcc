#pragma once

#include <compare>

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

} // namespace ondavera
