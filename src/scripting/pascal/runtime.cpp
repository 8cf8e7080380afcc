// The engine's own routines: strings, conversions, Format, numbers and dates.
#include "scripting/pascal/interpreter.h"
#include "scripting/pascal/stdlib.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace ondavera::pascal {

// Helpers the standard units share (stdlib.h).
namespace runtime {

// Supplies the native side of the script language's core routines and the helpers behind them.
// Text goes through Str, the parsers and the formatters; dates are doubles that EncodeDateValue
// and EncodeTimeValue build and Decode takes apart again. Real numbers are printed through
// RoundedFloat, which rounds on a value's exact decimal digits, so Format and FloatText agree on
// halves. Bad input is reported by throwing std::runtime_error. AddRuntimeLibrary ties script
// names to these functions and then passes the same bind callback on to AddStandardLibrary.
constexpr double kMsPerDay = 86400000.0;

// A Char value keeps its code in i(), so it has to be turned into a one-byte string here; routines
// that accept either a Char or a string read their arguments through this.
std::string Str(const Value& v) {
    if (v.kind() == Value::Char) {
        return std::string(1, static_cast<char>(v.i()));
    }
    return std::string(v.str());
}

// Only the ASCII letters change, by their fixed distance of 32; bytes of 128 and up pass through
// untouched, so multi-byte text keeps its length and content.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return s;
}

// Cuts every byte up to and including the space from both ends, which covers tabs and line breaks
// too. An all-blank text ends with a equal to b and gives an empty string.
std::string TrimText(std::string_view s) {
    std::size_t a = 0, b = s.size();
    // Without the unsigned cast, bytes of 128 and up would be negative where char is signed, and
    // would be trimmed as if they were blanks.
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') {
        ++a;
    }
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') {
        --b;
    }
    return std::string(s.substr(a, b - a));
}

// Decimal or $hexadecimal, with an optional sign and leading blanks.
bool ParseInt(const std::string& text, std::int64_t& out) {
    std::size_t i = 0;
    // Only spaces are skipped, and only in front; a tab or a trailing blank reaches the digit loop
    // and makes the parse fail.
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        // Both prefixes lead to base 16. The test on i + 1 keeps a lone "0" out of this branch, so
        // it parses as decimal zero.
        base = 16;
        i += 2;
    }
    // At least one digit has to follow, so "", "-", "$" and "0x" are all refused.
    if (i >= text.size()) {
        return false;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Tests before multiplying whether value * base + digit would pass 64 bits. The
        // rounded-down division makes this exact: a value equal to the quotient still fits, one
        // more does not.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // Decimal text must fit a signed 64-bit number, where the negative side reaches one further
    // (2^63 against 2^63 - 1). Hexadecimal is taken as a bit pattern instead, so $FFFFFFFFFFFFFFFF
    // becomes -1.
    if (base == 10 && value > (negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX))) {
        return false;
    }
    // Negating while still unsigned wraps in a defined way, which lets -9223372036854775808
    // through; negating it as a signed number would overflow. The output is written only on
    // success.
    out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
    return true;
}

// Narrows ParseInt to the 32-bit range. Since ParseInt yields 64 bits, $FFFFFFFF is 4294967295 and
// is refused here, not read as -1.
std::int64_t StrToInt32(const std::string& text) {
    std::int64_t v = 0;
    if (!ParseInt(text, v) || v < INT32_MIN || v > INT32_MAX) {
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    }
    return v;
}

double ParseFloat(const std::string& text) {
    const std::string trimmed = TrimText(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise fail a good number.
    errno = 0;
    const double v = std::strtod(trimmed.c_str(), &end);
    // Empty text needs its own test because strtod then stops at the terminator, just as it does
    // after a full parse. The search for x and n shuts out the hexadecimal, "inf" and "nan"
    // spellings that strtod accepts.
    if (trimmed.empty() || *end != 0 || errno == ERANGE || trimmed.find_first_of("xXnN") != std::string::npos) {
        throw std::runtime_error("'" + text + "' is not a valid floating point value");
    }
    return v;
}

std::int64_t RoundChecked(double v, bool truncate) {
    const double r = truncate ? std::trunc(v) : std::nearbyint(v);
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // throws. The upper bound is exclusive because 2^63 itself does not fit the result, and
    // casting it would be undefined.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
        throw std::runtime_error("Invalid floating point operation");
    }
    return static_cast<std::int64_t>(r);
}

// --- dates: days since 1899-12-30, the fraction is the time of day

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end of a year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The month is renumbered from March = 0, and (153 * month + 2) / 5 gives the days before it.
    // For 30 December the month is 9, so 275 + 30 - 1 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last constant shifts the count so that 1970-01-01 is day 0. For 1899-12-30: 4 * 146097 +
    // 109511 - 719468 = -25569.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Undoes DaysFromCivil step by step: first the same shift, then era, year of era, day of year
    // and month. A change to one of the two functions has to be matched in the other.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days met so far before dividing by 365; without these corrections the
    // last days of a leap year would fall into the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back, so 0 becomes 3 and 10 becomes 1; the line after it gives
    // January and February their calendar year again.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Day number -25569 on the 1970-based count. EncodeDateValue subtracts it and Decode adds it,
// which makes 1899-12-30 the script's day zero.
const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// Century years are leap years only when 400 divides them: 2000 is one, 1900 is not.
bool LeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Returns a whole number of days with no time part: 1899-12-30 is 0 and 1900-01-01 is 2.
// Impossible dates such as 30 February throw and are not carried into the next month.
double EncodeDateValue(std::int64_t y, std::int64_t m, std::int64_t d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into days; the short-circuiting ||
    // guarantees that order.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 ||
        d > days[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0)) {
        throw std::runtime_error("Invalid argument to date encode");
    }
    return static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpoch);
}

// The result is at least 0 and below 1, with 12:00 giving 0.5. Adding up in integers first leaves
// the division as the only step that can round.
double EncodeTimeValue(std::int64_t h, std::int64_t n, std::int64_t s, std::int64_t ms) {
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) {
        throw std::runtime_error("Invalid argument to time encode");
    }
    return static_cast<double>(((h * 60 + n) * 60 + s) * 1000 + ms) / kMsPerDay;
}

DateParts Decode(double dateTime) {
    // Accepts the dates of years 1 to 9999, day -693593 to day 2958465, each with its time of day.
    // The negated form turns NaN away too.
    if (!(dateTime > -693594.0 && dateTime < 2958466.0)) {
        throw std::runtime_error("Invalid date and time value");
    }
    DateParts parts;
    const double whole = std::trunc(dateTime);
    // Before day zero the time still counts away from zero: -1.25 is 1899-12-29 at 06:00. The
    // absolute value of the fraction therefore gives the time on both sides.
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(dateTime - whole) * kMsPerDay));
    // A fraction just below 1 can round up to a full 86400000 ms, which would decode as hour 24;
    // it is held at 23:59:59.999 of the same day.
    ms = std::min<std::int64_t>(ms, 86399999);
    const auto days = static_cast<std::int64_t>(whole);
    CivilFromDays(days + kEpoch, parts.year, parts.month, parts.day);
    // The divisions peel the units off one by one: 3661001 ms gives hour 1, minute 61 % 60 = 1,
    // second 3661 % 60 = 1 and 1 ms.
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.ms = static_cast<int>(ms % 1000);
    // 1899-12-30 was a Saturday
    parts.weekday = static_cast<int>(((days + 6) % 7 + 7) % 7);
    return parts;
}

// Reads the wall clock once and converts it to local time. Date and time can simply be added here
// because present-day dates lie after day zero.
double NowValue() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0. It may also report second 60 for a leap second,
    // which EncodeTimeValue would refuse, hence the limit of 59.
    return EncodeDateValue(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTimeValue(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                           now.tv_nsec / 1000000);
}

// Indexed by month - 1, since DateParts counts months from 1.
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Indexed directly by DateParts::weekday, where 0 is Sunday; the order must stay in step with the
// calculation in Decode.
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Widens but never cuts, so Pad(7, 2) is "07" and Pad(2024, 2) stays "2024". The zeros go in front
// of the whole text, which suits the non-negative date parts it is given.
std::string Pad(std::int64_t v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) {
        s.insert(s.begin(), '0');
    }
    return s;
}

// Ignores the case of text but not of word, so word must be given in lower case. The position must
// not lie past the end, or the unsigned subtraction would wrap.
bool StartsWith(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// Walks the pattern from left to right and appends to out, so nested calls carry on the same text.
// The whole-format shorthands expand by calling this again with a fixed pattern; nesting stops
// that at two levels.
void FormatDate(std::string& out, std::string_view format, const DateParts& p, double dateTime,
                int nesting) {
    // Remembers that the last field was an hour, which makes a following m or mm mean minutes.
    // Literal text in between does not clear it, so the colon in "hh:mm" is harmless.
    bool afterHour = false;
    std::size_t i = 0;
    // Counts how often the letter repeats from position i, in either case. It does not move i;
    // each case does that itself once it has used the count.
    auto run = [&](char c) {
        std::size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == c) {
            ++n;
        }
        return n;
    };
    while (i < format.size()) {
        const char c = format[i];
        const char lower = static_cast<char>(c | 0x20);
        if (c == '\'' || c == '"') {
            const std::size_t end = format.find(c, i + 1);
            // A quote that is never closed takes the rest of the pattern as its literal.
            const std::size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop == format.size() ? stop : stop + 1;
            continue;
        }
        // The am/pm markers have to be looked for before the switch, which would otherwise copy
        // the a and read the m as a month. The case of the marker's first letter decides the case
        // of the output.
        if (StartsWith(format, i, "am/pm")) {
            out += p.hour < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
            i += 5;
            continue;
        }
        if (StartsWith(format, i, "a/p")) {
            out += p.hour < 12 ? (c == 'A' ? "A" : "a") : (c == 'A' ? "P" : "p");
            i += 3;
            continue;
        }
        if (StartsWith(format, i, "ampm")) {
            out += p.hour < 12 ? "AM" : "PM";
            i += 4;
            continue;
        }
        switch (lower) {
        case 'y': {
            const std::size_t n = run('y');
            // 2024 shows as "24" for y or yy, and as "2024" for three letters or more.
            out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
            i += n;
            afterHour = false;
            continue;
        }
        case 'm': {
            const std::size_t n = run('m');
            // "hh:mm" gives minutes while "yyyy-mm" gives the month. Three letters or more mean a
            // month name even after an hour.
            if (afterHour && n <= 2) {
                out += Pad(p.minute, static_cast<int>(n));
            } else if (n == 1 || n == 2) {
                out += Pad(p.month, static_cast<int>(n));
            } else if (n == 3) {
                out += kShortMonths[p.month - 1];
            } else {
                out += kLongMonths[p.month - 1];
            }
            i += n;
            afterHour = false;
            continue;
        }
        case 'd': {
            const std::size_t n = run('d');
            switch (n) {
            case 1: case 2: out += Pad(p.day, static_cast<int>(n)); break;
            case 3: out += kShortDays[p.weekday]; break;
            case 4: out += kLongDays[p.weekday]; break;
            // Five d's stand for the short date and six or more for the long one. The fixed
            // patterns contain no such run themselves, so the expansion ends after one level.
            case 5: if (nesting < 2) FormatDate(out, "yyyy-mm-dd", p, dateTime, nesting + 1); break;
            default: if (nesting < 2) FormatDate(out, "dddd, mmmm d, yyyy", p, dateTime, nesting + 1); break;
            }
            i += n;
            afterHour = false;
            continue;
        }
        case 'h': {
            const std::size_t n = run('h');
            int hour = p.hour;
            // a 12-hour clock when the format has an am/pm marker after it
            for (std::size_t j = i + n; j < format.size(); ++j) {
                if (StartsWith(format, j, "am/pm") || StartsWith(format, j, "a/p") ||
                    StartsWith(format, j, "ampm")) {
                    // Hours 0 and 12 both show as 12, and 15 shows as 3.
                    hour = hour % 12 == 0 ? 12 : hour % 12;
                    break;
                }
            }
            out += Pad(hour, n >= 2 ? 2 : 1);
            i += n;
            afterHour = true;
            continue;
        }
        case 'n': {
            const std::size_t n = run('n');
            out += Pad(p.minute, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
            continue;
        }
        case 's': {
            const std::size_t n = run('s');
            out += Pad(p.second, n >= 2 ? 2 : 1);
            i += n;
            afterHour = false;
            continue;
        }
        case 'z': {
            const std::size_t n = run('z');
            // Only three letters or more pad with zeros: 7 ms is "007" for zzz and "7" for z or
            // zz.
            out += Pad(p.ms, n >= 3 ? 3 : 1);
            i += n;
            continue;
        }
        case 't': {
            const std::size_t n = run('t');
            if (nesting < 2) {
                // A single t leaves the seconds out; two or more include them.
                FormatDate(out, n >= 2 ? "hh:nn:ss" : "hh:nn", p, dateTime, nesting + 1);
            }
            i += n;
            continue;
        }
        case 'c': {
            if (nesting < 2) {
                FormatDate(out, "yyyy-mm-dd", p, dateTime, nesting + 1);
                // The time is added only when there is a fraction, so a value at exactly midnight
                // shows as a bare date.
                if (dateTime != std::trunc(dateTime)) {
                    out += ' ';
                    FormatDate(out, "hh:nn:ss", p, dateTime, nesting + 1);
                }
            }
            ++i;
            continue;
        }
        default:
            // Anything else, separators such as '/' and ':' included, is copied as it stands.
            out += c;
            ++i;
        }
    }
}

[[noreturn]] void FormatError(std::string_view format) {
    throw std::runtime_error("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// RoundedFloat uses this for NaN and the infinities only, whose texts are far shorter than the
// buffer.
std::string Printf(const char* spec, double v) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, spec, v);
    return buffer;
}

std::string Thousands(std::string digits) {
    // digits: [-]ddd[.ddd]
    const std::size_t start = digits[0] == '-' ? 1 : 0;
    std::size_t point = digits.find('.');
    if (point == std::string::npos) {
        point = digits.size();
    }
    // Works from the right, so positions further left stay valid after each insertion:
    // "-1234567.89" becomes "-1234,567.89" and then "-1,234,567.89". Starting after the sign keeps
    // "-123" from turning into "-,123".
    for (std::size_t at = point; at > start + 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// Rounds digits (no sign) at `keep` digits after `point`, a half going up; the
// digits must be the value's exact expansion, so a 5 at the cut is a half or more.
// Answers whether the carry added a leading digit.
bool RoundDigits(std::string& digits, std::size_t keep) {
    // With nothing to cut off there is nothing to round, and the digits stay as they are.
    if (keep >= digits.size()) {
        return false;
    }
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (!up) {
        return false;
    }
    // Carries to the left through nines: "1995" kept at three digits is cut to "199" and ends as
    // "200".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    // Reached only when all kept digits were nines: "996" at two digits becomes "100", one digit
    // longer than asked. Callers have to allow for that.
    digits.insert(digits.begin(), '1');
    return true;
}

// Every double's decimal expansion ends within these many digits, so printf
// with them prints it exactly.
constexpr int kExactFraction = 1080;
// The smallest double, 2^-1074, needs 1074 decimals, and no double has more than 767 significant
// digits, so both limits leave some room.
constexpr int kExactSignificant = 800;

// Prints a finite value with a fixed number of decimals, halves going away from zero: 0.125 at two
// decimals is "0.13". The decision uses the stored value, so 2.675, which is held slightly below
// that, gives "2.67".
std::string FixedAway(int decimals, double v) {
    decimals = std::max(decimals, 0);
    const int shown = std::max(decimals, kExactFraction);
    // The first call only measures the length, the second writes. The extra byte in its size is
    // for the terminator, which lands on the string's own.
    const int n = std::snprintf(nullptr, 0, "%.*f", shown, v);
    std::string exact(static_cast<std::size_t>(n), '\0');
    std::snprintf(exact.data(), exact.size() + 1, "%.*f", shown, v);
    const bool negative = exact[0] == '-';
    // The sign is set aside so that rounding works on the magnitude, then put back at the end.
    std::string digits = exact.substr(negative ? 1 : 0);
    const std::size_t point = digits.find('.');
    // Once the point is removed, its old index is the number of integer digits, and that is where
    // the decimals begin.
    digits.erase(point, 1);
    RoundDigits(digits, point + static_cast<std::size_t>(decimals));
    // Counted from the right because a carry may have added a digit: 9.96 at one decimal becomes
    // "100", of which two digits are now whole, giving "10.0".
    const std::size_t whole = digits.size() - static_cast<std::size_t>(decimals);
    std::string text = digits.substr(0, whole);
    if (decimals > 0) {
        text += "." + digits.substr(whole);
    }
    return (negative ? "-" : "") + text;
}

// The significant digits of v rounded to `count` and the exponent of the first.
std::string SignificantAway(int count, double v, int& exponent) {
    char exact[kExactSignificant + 32];
    std::snprintf(exact, sizeof exact, "%.*E", kExactSignificant, std::fabs(v));
    const std::string text = exact;
    const std::size_t e = text.find('E');
    exponent = std::stoi(text.substr(e + 1));
    // Joins the digit before the point to those after it, up to the E.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    // When the carry lengthens the number, as with 9.96 at two digits, "100" loses its last zero
    // and the exponent rises by one, so the count stays as asked.
    if (RoundDigits(digits, static_cast<std::size_t>(count))) {
        digits.pop_back();
        ++exponent;
    }
    return digits;
}

} // namespace runtime

using namespace runtime;

// The styles 'f', 'E' and 'G' follow the printf forms of the same letters, except that ties are
// settled on the exact value and go away from zero. NaN and the infinities leave first, since the
// digit routines expect a decimal point.
std::string RoundedFloat(char style, int precision, double v) {
    if (std::isnan(v) || std::isinf(v)) {
        return Printf(style == 'f' ? "%f" : style == 'E' ? "%E" : "%G", v);
    }
    const bool negative = std::signbit(v);
    if (style == 'f') {
        return FixedAway(precision, v);
    }
    if (style == 'E') {
        // precision counts the decimals after the first digit, hence the limit one below the
        // number of digits that are printed exactly.
        precision = std::clamp(precision, 0, kExactSignificant - 1);
        int exponent = 0;
        const std::string digits = v == 0 ? std::string(static_cast<std::size_t>(precision) + 1, '0')
                                          : SignificantAway(precision + 1, v, exponent);
        std::string text = (negative ? "-" : "") + digits.substr(0, 1);
        if (precision > 0) {
            text += "." + digits.substr(1);
        }
        char tail[16];
        // At least two exponent digits: 1500 with one decimal is "1.5E+03".
        std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + tail;
    }
    // %G: fixed when the rounded exponent is in [-4, precision), trailing zeros dropped
    precision = std::clamp(precision == 0 ? 1 : precision, 1, kExactSignificant);
    int exponent = 0;
    if (v != 0) {
        // Only the exponent is wanted, and it must be the one after rounding: 9.9996 at four
        // digits becomes 10.00, which moves the exponent from 0 to 1.
        SignificantAway(precision, v, exponent);
    }
    // Precision counts significant digits, so 1234.5 at six digits has exponent 3 and gets 6 - 1 -
    // 3 = 2 decimals: "1234.50", trimmed below to "1234.5".
    std::string text = exponent >= -4 && exponent < precision ? FixedAway(precision - 1 - exponent, v)
                                                              : RoundedFloat('E', precision - 1, v);
    const std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    const std::string rest = e == std::string::npos ? "" : text.substr(e);
    // Zeros are dropped only behind a point, so "100" keeps its own; the exponent was split off
    // before this for the same reason.
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') {
            mantissa.pop_back();
        }
        if (mantissa.back() == '.') {
            mantissa.pop_back();
        }
    }
    return mantissa + rest;
}

// Fifteen significant digits hide binary noise, so 0.1 + 0.2 reads "0.3".
std::string FloatText(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    std::string text = RoundedFloat('G', 15, value);
    const std::size_t e = text.find('E');
    if (e != std::string::npos) {
        // 1.5E+20 -> 1.5E20, 1E-07 -> 1E-7
        std::string mantissa = text.substr(0, e);
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent[0] == '-';
        exponent = exponent.substr(1);
        // Leaves at least one digit, even if that digit is a zero.
        while (exponent.size() > 1 && exponent[0] == '0') {
            exponent.erase(0, 1);
        }
        text = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return text;
}

// Kinds that have no text form of their own give an empty string instead of an error.
std::string ValueText(const Value& value) {
    switch (value.kind()) {
    case Value::Int: return std::to_string(value.i());
    case Value::Bool: return value.i() ? "True" : "False";
    case Value::Char: return std::string(1, static_cast<char>(value.i()));
    case Value::Real: return FloatText(value.r());
    case Value::Str: return std::string(value.str());
    default: return "";
    }
}

// Expands %[index:][-][width][.precision]type. Each directive is read completely before its
// argument is taken, and a missing or wrongly typed argument throws with the text of that
// directive.
std::string FormatText(std::string_view format, std::span<const Value> args) {
    std::string out;
    // The argument the next directive uses. A * advances it as well, and an explicit index moves
    // it for good: after "%1:s" a plain "%s" takes argument 2.
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        auto number = [&](int& target) -> bool {
            if (i < format.size() && format[i] == '*') {
                if (next >= args.size() || args[next].kind() != Value::Int) {
                    FormatError(format.substr(start, i + 1 - start));
                }
                // The limits keep a script from asking for huge padding. A negative width pads
                // nothing, and a negative precision counts as not given.
                target = static_cast<int>(std::clamp<std::int64_t>(args[next++].i(), -1000, 1000));
                ++i;
                return true;
            }
            bool any = false;
            target = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // Capping at every digit means that target * 10 cannot overflow, however long the
                // run of digits is.
                target = std::min(target * 10 + (format[i] - '0'), 1000);
                ++i;
                any = true;
            }
            return any;
        };
        // an argument index: digits and a colon
        std::size_t digits = i;
        while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9') {
            ++digits;
        }
        // Digits may be an index or a width, and only the colon tells which. The scan above leaves
        // i alone, so without a colon the same digits are read again as the width.
        if (digits > i && digits < format.size() && format[digits] == ':') {
            int index = 0;
            number(index);
            next = static_cast<std::size_t>(index);
            ++i;
        }
        bool left = false;
        if (i < format.size() && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        number(width);
        // -1 means that no precision was written, while a point with no digits after it means 0.
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = 0;
            number(precision);
        }
        if (i >= format.size()) {
            FormatError(format.substr(start));
        }
        // Lower-cases the type letter, so %D and %d are the same.
        const char type = static_cast<char>(format[i] | 0x20);
        ++i;
        const std::string_view spec = format.substr(start, i - start);
        if (next >= args.size()) {
            FormatError(spec);
        }
        const Value& arg = args[next++];
        const bool integer = arg.kind() == Value::Int;
        const bool real = arg.kind() == Value::Real;
        std::string text;
        switch (type) {
        case 'd': case 'u': {
            if (!integer) {
                FormatError(spec);
            }
            std::int64_t v = arg.i();
            if (type == 'u' && v < 0) {
                // %u shows a negative number by its low 32 bits: -1 gives 4294967295.
                v = static_cast<std::int64_t>(static_cast<std::uint32_t>(v));
            }
            // The magnitude is formed unsigned so that the lowest 64-bit number can be shown too.
            // Zeros are added before the sign is, so "%.5d" of -42 gives "-00042".
            std::string digits = std::to_string(v < 0 ? 0 - static_cast<std::uint64_t>(v)
                                                      : static_cast<std::uint64_t>(v));
            while (precision > 0 && static_cast<int>(digits.size()) < precision) {
                digits.insert(digits.begin(), '0');
            }
            text = (v < 0 ? "-" : "") + digits;
            break;
        }
        case 'x': {
            if (!integer) {
                FormatError(spec);
            }
            char buffer[32];
            // All 64 bits are shown, so -1 becomes sixteen F's.
            std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(arg.i()));
            text = buffer;
            while (precision > 0 && static_cast<int>(text.size()) < precision) {
                text.insert(text.begin(), '0');
            }
            break;
        }
        case 'f': case 'n': case 'm': case 'e': case 'g': {
            // Integers are not converted for these types; the argument has to be a real already.
            if (!real) {
                FormatError(spec);
            }
            const double v = arg.r();
            if (type == 'e') {
                // Precision counts all the digits of the mantissa, one of them before the point,
                // so the default of 15 digits means 14 decimals.
                std::string s = RoundedFloat('E', precision < 0 ? 14 : std::max(precision - 1, 0), v);
                // exponents have three digits: 1.5E+003
                const std::size_t e = s.find('E');
                std::string exponent = s.substr(e + 2);
                while (exponent.size() < 3) {
                    exponent.insert(exponent.begin(), '0');
                }
                text = s.substr(0, e + 2) + exponent;
            } else if (type == 'g') {
                text = precision < 0 ? FloatText(v)
                                     : RoundedFloat('G', std::max(precision, 1), v);
            } else {
                // Two decimals unless told otherwise, and 18 at most. With n or m, 1234.5 becomes
                // "1,234.50"; no currency sign is added.
                text = RoundedFloat('f', precision < 0 ? 2 : std::min(precision, 18), v);
                if (type == 'n' || type == 'm') {
                    text = Thousands(text);
                }
            }
            break;
        }
        case 's': {
            if (arg.kind() != Value::Str && arg.kind() != Value::Char) {
                FormatError(spec);
            }
            text = Str(arg);
            // For text the precision is a maximum length, counted in bytes.
            if (precision >= 0 && static_cast<std::size_t>(precision) < text.size()) {
                text.resize(static_cast<std::size_t>(precision));
            }
            break;
        }
        default:
            FormatError(spec);
        }
        // A width only pads, on the left unless '-' was given; longer text is not cut.
        if (static_cast<int>(text.size()) < width) {
            const std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// An empty pattern means "c". Decode runs before any text is made, so a value out of range throws
// with nothing formatted.
std::string FormatDateTimeText(std::string_view format, double dateTime) {
    std::string out;
    const DateParts parts = Decode(dateTime);
    FormatDate(out, format.empty() ? "c" : format, parts, dateTime, 0);
    return out;
}

// Each native gets its arguments as a span in declared order and indexes it without checking the
// count, so the caller has to supply them all, defaults included. Results for var parameters are
// written back into the span; procedures return an empty Value.
void AddRuntimeLibrary(const std::function<void(std::string_view, NativeFn)>& bind) {
    bind("Delete", [](std::span<Value> a) {
        std::string& s = a[0].MutableString();
        const std::int64_t index = a[1].i();
        std::int64_t count = a[2].i();
        const auto size = static_cast<std::int64_t>(s.size());
        // Positions count from 1, and a position outside the string or a count below 1 leaves the
        // text unchanged.
        if (index >= 1 && index <= size && count > 0) {
            // Limits the count to what is left: position 4 in a text of 5 leaves at most 2
            // characters to delete. Comparing this way also avoids adding index and count, which
            // could overflow.
            count = std::min(count, size - index + 1);
            s.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
        }
        return Value();
    });
    bind("Insert", [](std::span<Value> a) {
        // Copied out before the target is opened for writing, so a string can be inserted into
        // itself.
        const std::string source = Str(a[0]);
        std::string& s = a[1].MutableString(a[1].Length() + source.size());
        std::int64_t index = std::max<std::int64_t>(a[2].i(), 1);
        // A position past the end appends, and the line before sends anything below 1 to the
        // front.
        index = std::min<std::int64_t>(index, static_cast<std::int64_t>(s.size()) + 1);
        s.insert(static_cast<std::size_t>(index - 1), source);
        return Value();
    });
    bind("Pos", [](std::span<Value> a) {
        const std::string sub = Str(a[0]);
        const std::string_view s = a[1].str();
        const std::int64_t offset = a[2].i();
        // An empty search text is never found, although find would report a match for it.
        if (sub.empty() || offset < 1 || offset > static_cast<std::int64_t>(s.size())) {
            return Value::MakeInt(0);
        }
        const std::size_t at = s.find(sub, static_cast<std::size_t>(offset - 1));
        // Turns the zero-based hit into a position counted from 1, which leaves 0 free to mean not
        // found.
        return Value::MakeInt(at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    });
    bind("IntToStr", [](std::span<Value> a) {
        char buffer[24];
        // to_chars writes no terminator, so the length comes from the end pointer. The buffer has
        // room for the 20 characters of the lowest 64-bit number.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, a[0].i()).ptr;
        return Value::MakeString(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    });
    bind("StrToInt", [](std::span<Value> a) { return Value::MakeInt(StrToInt32(Str(a[0]))); });
    bind("StrToIntDef", [](std::span<Value> a) {
        std::int64_t v = 0;
        if (!ParseInt(Str(a[0]), v) || v < INT32_MIN || v > INT32_MAX) {
            // Text that is no number and a number beyond 32 bits both give the caller's default.
            return a[1];
        }
        return Value::MakeInt(v);
    });
    bind("FloatToStr", [](std::span<Value> a) { return Value::MakeString(FloatText(a[0].r())); });
    bind("StrToFloat", [](std::span<Value> a) { return Value::MakeReal(ParseFloat(Str(a[0]))); });
    bind("UpperCase", [](std::span<Value> a) { return Value::MakeString(Upper(Str(a[0]))); });
    bind("LowerCase", [](std::span<Value> a) { return Value::MakeString(Lower(Str(a[0]))); });
    bind("Trim", [](std::span<Value> a) { return Value::MakeString(TrimText(Str(a[0]))); });
    bind("Format", [](std::span<Value> a) {
        std::span<const Value> items;
        // Otherwise items stays empty: a pattern without directives still works, and one that
        // wants an argument fails in FormatText.
        if (a[1].kind() == Value::Array && a[1].heap()) {
            items = a[1].items();
        }
        return Value::MakeString(FormatText(Str(a[0]), items));
    });
    bind("Round", [](std::span<Value> a) { return Value::MakeInt(RoundChecked(a[0].r(), false)); });
    bind("Trunc", [](std::span<Value> a) { return Value::MakeInt(RoundChecked(a[0].r(), true)); });
    bind("Now", [](std::span<Value>) { return Value::MakeReal(NowValue()); });
    bind("Date", [](std::span<Value>) { return Value::MakeReal(std::trunc(NowValue())); });
    bind("Time", [](std::span<Value>) {
        // Read once, so that the whole and the fraction come from the same moment.
        const double now = NowValue();
        return Value::MakeReal(now - std::trunc(now));
    });
    bind("FormatDateTime", [](std::span<Value> a) {
        return Value::MakeString(FormatDateTimeText(Str(a[0]), a[1].r()));
    });
    bind("EncodeDate", [](std::span<Value> a) {
        return Value::MakeReal(EncodeDateValue(a[0].i(), a[1].i(), a[2].i()));
    });
    bind("EncodeTime", [](std::span<Value> a) {
        return Value::MakeReal(EncodeTimeValue(a[0].i(), a[1].i(), a[2].i(), a[3].i()));
    });
    bind("DecodeDate", [](std::span<Value> a) {
        // Decode throws for a bad value before any of the output parameters is touched.
        const DateParts p = Decode(a[0].r());
        a[1] = Value::MakeInt(p.year);
        a[2] = Value::MakeInt(p.month);
        a[3] = Value::MakeInt(p.day);
        return Value();
    });
    bind("DecodeTime", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        a[1] = Value::MakeInt(p.hour);
        a[2] = Value::MakeInt(p.minute);
        a[3] = Value::MakeInt(p.second);
        a[4] = Value::MakeInt(p.ms);
        return Value();
    });
    // The standard units' routines are registered last, through the same callback.
    AddStandardLibrary(bind);
}

} // namespace ondavera::pascal
