/*
 * Converts between 100 ns counts, day-based date-times, seconds and text, and formats dates with
 * ISO week fields. Floating-point input becomes a count through CutToTimeValue, which throws
 * EOverflow rather than cast a value that does not fit. Formatting is layered: FormatTimeValue
 * turns the span into a date-time for FormatDateTimeEx, which fills in fractions of a second and
 * passes the pattern to FormatDateTimeIso, which fills in the ISO fields and leaves the rest to
 * FormatDateTime. The upper layers rewrite the pattern, not the finished text. Nothing is kept
 * between calls.
 */
#include "core/text/time_value.h"

#include <charconv>
#include <cmath>

#include "core/text/range_errors.h"
#include "core/text/regexpr.h"
#include "core/text/text.h"

namespace ondavera {

namespace {

// Beyond this a product no longer fits a 64-bit count.
constexpr long double TimeValueLimit = 9.2e18L;

TTimeValue CutToTimeValue(long double units) {
    // NaN and infinity must be caught here as well, since casting them or an out-of-range value to
    // an integer is undefined behaviour.
    if (!std::isfinite(units) || std::fabs(units) >= TimeValueLimit) {
        throw EOverflow();
    }
    return TTimeValue(static_cast<std::int64_t>(units));
}

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Month must be 1 to 12, as it indexes the table directly. The leap day counts only after
// February: 1 March of a leap year is 59 + 1 + 1 = 61.
int DayOfYear(int year, int month, int day) {
    static constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return before[month - 1] + day + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

// Weekday of 31 December of `year` (0 = Sunday); a year has 53 ISO weeks when it ends on a
// Thursday or, in a leap year, on a Friday.
int IsoWeeksInYear(int year) {
    auto p = [](int y) { return ((y + y / 4 - y / 100 + y / 400) % 7 + 7) % 7; };
    // A result of 3 for the previous year means it ended on a Wednesday, so this year starts on a
    // Thursday and also has 53 weeks.
    return p(year) == 4 || p(year - 1) == 3 ? 53 : 52;
}

// Near New Year the week can belong to a neighbouring year, so year may differ from the calendar
// year in which dayOfYear is counted.
struct TIsoDate {
    int year = 0;
    int week = 0;
    int weekDay = 0; // Monday 1 ... Sunday 7
    int dayOfYear = 0;
};

TIsoDate DecodeIso(TDateTime value) {
    int year = 0;
    int month = 0;
    int day = 0;
    DecodeDate(value, year, month, day);
    TIsoDate iso;
    // Turns a count that starts with Sunday as 1 into one that starts with Monday as 1: Sunday
    // gives (1 + 5) % 7 + 1 = 7, Monday gives 1.
    iso.weekDay = (DayOfWeek(value) + 5) % 7 + 1;
    iso.dayOfYear = DayOfYear(year, month, day);
    iso.year = year;
    iso.week = (iso.dayOfYear - iso.weekDay + 10) / 7;
    // Friday 1 January 2021 gives (1 - 5 + 10) / 7 = 0, so it falls in the last week of 2020,
    // which is week 53.
    if (iso.week < 1) {
        iso.year = year - 1;
        iso.week = IsoWeeksInYear(iso.year);
    } else if (iso.week > IsoWeeksInYear(year)) {
        // Tuesday 31 December 2024 gives (366 - 2 + 10) / 7 = 53, but 2024 has 52 weeks, so the
        // day is in week 1 of 2025.
        iso.year = year + 1;
        iso.week = 1;
    }
    return iso;
}

std::string Padded(int value, int digits) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    return text;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// One of the three parts of a duration; EOverflow when it does not fit 32 bits.
std::int32_t DurationPart(const std::string& digits) {
    std::int32_t value = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        throw EOverflow();
    }
    // The whole text must have been consumed; an empty or partly numeric text counts as 0.
    return ptr == digits.data() + digits.size() && error == std::errc() ? value : 0;
}

std::int32_t CheckedAdd(std::int32_t a, std::int32_t b) {
    std::int32_t result = 0;
    // The builtin returns true when the exact sum does not fit the result, so no signed overflow
    // takes place.
    if (__builtin_add_overflow(a, b, &result)) {
        throw EOverflow();
    }
    return result;
}

std::int32_t CheckedMul(std::int32_t a, std::int32_t b) {
    std::int32_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw EOverflow();
    }
    return result;
}

} // namespace

TDateTime TimeValueToDateTime(TTimeValue value) {
    return TDateTime(static_cast<double>(value.count()) / 10000000.0 / 24 / 60 / 60);
}

TTimeValue DateTimeToTimeValue(TDateTime value) {
    return CutToTimeValue(static_cast<long double>(value.Value) * 10000000.0L * 24 * 60 * 60);
}

TTimeValue SecondsToTimeValue(float seconds) {
    // The float is widened before the multiplication, so the only single-precision rounding is the
    // one already in the argument.
    return CutToTimeValue(static_cast<long double>(seconds) * 10000000.0L);
}

float TimeValueToSeconds(TTimeValue value) {
    return static_cast<float>(static_cast<long double>(value.count()) / 10000000.0L);
}

TTimeValue MillisecondsToTimeValue(float milliseconds) {
    return CutToTimeValue(static_cast<long double>(milliseconds) * 10000.0L);
}

std::string TimeValueToStr(TTimeValue value) {
    return std::to_string(value.count());
}

TTimeValue StrToTimeValue(std::string_view text) {
    std::int64_t value = 0;
    return TTimeValue(TryStrToInt64(text, value) ? value : 0);
}

std::string TimeValueToMinSec(TTimeValue value) {
    return FormatDateTimeIso("nn:ss", TimeValueToDateTime(value));
}

std::string TimeValueToHMS(TTimeValue value) {
    return FormatDateTimeIso("h:nn:ss", TimeValueToDateTime(value));
}

std::string TimeValueToHMSZ(TTimeValue value) {
    // With a one-digit hour the cut leaves two decimals, as in "0:00:05.12"; a two-digit hour
    // leaves one.
    return FormatDateTimeIso("h:nn:ss.zzz", TimeValueToDateTime(value)).substr(0, 10);
}

std::string FormatDateTimeIso(std::string_view pattern, TDateTime value) {
    std::string expanded;
    expanded.reserve(pattern.size());
    bool decoded = false;
    TIsoDate iso;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            // Quoted text goes to the formatter as it stands.
            const std::size_t end = pattern.find(c, i + 1);
            // A quote that is never closed runs to the end of the pattern.
            const std::size_t next = end == std::string_view::npos ? pattern.size() : end + 1;
            expanded.append(pattern.substr(i, next - i));
            i = next;
            continue;
        }
        const char token = Upper(c);
        if (token != 'W' && token != 'E' && token != 'F' && token != 'I') {
            expanded += c;
            ++i;
            continue;
        }
        std::size_t count = 1;
        while (i + count < pattern.size() && Upper(pattern[i + count]) == token) {
            ++count;
        }
        i += count;
        // The date is decoded at the first ISO specifier and reused, so a pattern without one
        // skips the work.
        if (!decoded) {
            iso = DecodeIso(value);
            decoded = true;
        }
        switch (token) {
        case 'W':
            expanded += Padded(iso.week, count >= 2 ? 2 : 1);
            break;
        case 'E':
            expanded += Padded(iso.weekDay, 1);
            break;
        case 'F':
            expanded += Padded(iso.dayOfYear, count >= 3 ? 3 : static_cast<int>(count));
            break;
        default:
            // Only a run of exactly two gives the short year, padded so that 2009 becomes "09".
            expanded += count == 2 ? Padded(iso.year % 100, 2) : Padded(iso.year, 1);
            break;
        }
    }
    return FormatDateTime(expanded, value);
}

std::string FormatDateTimeEx(std::string_view pattern, TDateTime value) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    DecodeTime(value, hour, minute, second, millisecond);
    const std::string tenths = Padded(millisecond / 100, 1);
    // Integer division cuts instead of rounding: 57 ms gives tenths "0" and hundredths "05".
    const std::string hundredths = Padded(millisecond / 10, 2);
    std::string replaced;
    replaced.reserve(pattern.size() + 8);
    for (const char c : pattern) {
        if (c == 'u') {
            replaced += tenths;
        } else if (c == 'v') {
            replaced += hundredths;
        } else {
            replaced += c;
        }
    }
    return FormatDateTimeIso(replaced, value);
}

std::string FormatTimeValue(std::string_view pattern, bool stripLeadingZeros, TTimeValue value) {
    std::string text = FormatDateTimeEx(pattern, TimeValueToDateTime(value));
    if (stripLeadingZeros) {
        std::size_t strip = 0;
        // The digit test on the next character keeps the last zero before a separator, and the
        // size test keeps a lone "0".
        while (text.size() - strip >= 2 && text[strip] == '0' && text[strip + 1] >= '0' &&
               text[strip + 1] <= '9') {
            ++strip;
        }
        text.erase(0, strip);
    }
    return text;
}

TTimeValue ParseDuration(std::string_view text) {
    TOndaveraRegExpr expr;
    expr.SetInputString(text);
    std::int32_t seconds = 0;
    // The patterns are anchored at both ends and differ in their number of colons, so at most one
    // can match.
    if (expr.MatchExpression("^(\\d+)$")) {
        seconds = DurationPart(expr.GetMatch(1));
    } else if (expr.MatchExpression("^(\\d+):(\\d+)$")) {
        seconds = CheckedAdd(CheckedMul(DurationPart(expr.GetMatch(1)), 60), DurationPart(expr.GetMatch(2)));
    } else if (expr.MatchExpression("^(\\d+):(\\d+):(\\d+)$")) {
        const std::int32_t minutes =
            CheckedAdd(CheckedMul(DurationPart(expr.GetMatch(1)), 60), DurationPart(expr.GetMatch(2)));
        // Hours are folded into minutes first, with each step checked: "1:02:03" gives 62 minutes,
        // then 62 * 60 + 3 = 3723 seconds.
        seconds = CheckedAdd(CheckedMul(minutes, 60), DurationPart(expr.GetMatch(3)));
    } else {
        return TTimeValue(0);
    }
    return SecondsToTimeValue(static_cast<float>(seconds));
}

TDateTime TruncateToHour(TDateTime value) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, millisecond);
    // Rebuilding the value from its decoded parts avoids cutting a binary day fraction, which
    // could land just below the hour.
    return EncodeDateTime(year, month, day, hour, 0, 0, 0);
}

int GetISOWeekNumber(TDateTime value) {
    return DecodeIso(value).week;
}

} // namespace ondavera
