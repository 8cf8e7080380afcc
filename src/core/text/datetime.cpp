/*
 * Converts between a TDateTime, a count of days from 1899-12-30 with the time of day as its
 * fraction, and calendar fields or formatted text. Reading goes through Decode, which has Split
 * round the value to the millisecond and CivilFromDays find the date. The encoders check their
 * arguments, raise EConvertError for a date or time that does not exist, and count days with
 * DaysFromCivil. FormatDateTime decodes the value once and lets TDateTimeFormatter walk the
 * pattern. Names and formats are constants, and nothing is kept between calls.
 */
#include "core/text/datetime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/object/exceptions.h"

namespace ondavera {

namespace {

// Must equal MSecsPerDay: Split scales by that one and divides by this one, in whole numbers so
// that no fraction is lost.
constexpr std::int64_t MSecsPerDayInt = 86400000;

// Sunday has to stay first, as weekDay counts from 1 for Sunday and the name is read at weekDay -
// 1.
constexpr const char* ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* LongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
constexpr const char* ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* LongMonthNames[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};

// No regional settings apply: these stand for the short/long date and time formats.
constexpr std::string_view ShortDateFormat = "yyyy-mm-dd";
constexpr std::string_view LongDateFormat = "dddd, d mmmm yyyy";
constexpr std::string_view ShortTimeFormat = "hh:nn";
constexpr std::string_view LongTimeFormat = "hh:nn:ss";

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as months of the year before, so the leap day comes last in a
    // year starting in March and shifts no other month.
    y -= m <= 2 ? 1 : 0;
    // Taking off 399 makes the division round down for negative years, where C++ would truncate
    // toward zero: y = -1 gives -400 / 400 = -1, and yoe becomes 399, within its range of 0 to
    // 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 0 on 1 March. With March as month 0, (153 * month + 2) / 5
    // gives the days before each month: 0, 31, 61, 92 and so on.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days already passed are taken out before dividing by 365, or the last day of a leap
    // year would fall into the next one: doe 1460 gives 1459 / 365 = 3, and doe 1461 gives 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Reverses the month formula of DaysFromCivil. March is 0, so 10 and 11 are January and
    // February, which belong to the next calendar year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The value rounded to the millisecond, split into whole days since 1899-12-30 and
// milliseconds into the day. The fraction is the time even for negative values
// (-1.25 is 1899-12-29 06:00).
void Split(TDateTime value, std::int64_t& days, std::int64_t& msecs) {
    const double scaled = std::round(value.Value * MSecsPerDay);
    // Tested before the cast, because converting NaN, an infinity or a number outside the 64-bit
    // range is undefined; that range ends at about 9.22e18.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) {
        throw EConvertError("Invalid date-time value");
    }
    const auto total = static_cast<std::int64_t>(scaled);
    // The division truncates toward zero and the remainder is taken from the magnitude: -2.75 is
    // -237600000 ms, which gives day -2 and 64800000 ms, or 18:00.
    days = total / MSecsPerDayInt;
    msecs = (total < 0 ? -total : total) % MSecsPerDayInt;
}

struct TParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0, weekDay = 0;
};

// Date and time come from one rounded total, so they agree around midnight: 0.9999999999 rounds to
// 86400000 ms and reads as day 1 at 00:00. In the weekday the added 7 keeps days before 1899-12-30
// in range: day -1 gives 5 + 1 = 6, a Friday.
TParts Decode(TDateTime value) {
    std::int64_t days = 0;
    std::int64_t msecs = 0;
    Split(value, days, msecs);
    TParts p;
    CivilFromDays(days - static_cast<std::int64_t>(UnixDateDelta), p.year, p.month, p.day);
    p.hour = static_cast<int>(msecs / 3600000);
    p.minute = static_cast<int>(msecs / 60000 % 60);
    p.second = static_cast<int>(msecs / 1000 % 60);
    p.msec = static_cast<int>(msecs % 1000);
    // 1899-12-30 was a Saturday.
    p.weekDay = static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
    return p;
}

// `digits` is a least width filled with zeros and never cuts: 7 with 2 digits gives "07", 123 with
// 1 digit stays "123".
void AppendNumber(std::string& out, int value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out += buf;
}

// `what` must be in capitals, as only the text is folded (ASCII letters). `pos` must not lie past
// the end of the text, or the unsigned subtraction would wrap.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view what) {
    if (text.size() - pos < what.size()) {
        return false;
    }
    for (std::size_t i = 0; i < what.size(); ++i) {
        char c = text[pos + i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
        if (c != what[i]) {
            return false;
        }
    }
    return true;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Writes one decoded value by a pattern, read from left to right: a run of one letter in either
// case is a field whose length picks its form, quoted text is copied, and other characters stand
// for themselves. Output is appended, so a nested format continues where the outer one stopped.
class TDateTimeFormatter {
public:
    explicit TDateTimeFormatter(TDateTime value) : parts_(Decode(value)) {}

    void Run(std::string_view pattern, std::string& out, int depth) {
        if (pattern.empty()) {
            pattern = "c";
        }
        char lastToken = ' ';
        bool use12Hour = false;
        std::size_t i = 0;
        while (i < pattern.size()) {
            const char starter = pattern[i];
            char token = Upper(starter);
            if (token >= 'A' && token <= 'Z') {
                // An M run means minutes when the last letter before it was an H, separators not
                // counting: minutes in "hh:mm", the month in "yyyy-mm". lastToken then becomes N,
                // so a further M run is the month again.
                if (token == 'M' && lastToken == 'H') {
                    token = 'N';
                }
                lastToken = token;
            }
            const std::size_t count = CountRun(pattern, i);
            switch (token) {
            case 'Y':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, parts_.year % 100, 2);
                } else {
                    AppendNumber(out, parts_.year, 4);
                }
                break;
            case 'M':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, parts_.month, static_cast<int>(count));
                } else if (count == 3) {
                    out += ShortMonthNames[parts_.month - 1];
                } else {
                    out += LongMonthNames[parts_.month - 1];
                }
                break;
            case 'D':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, parts_.day, static_cast<int>(count));
                } else if (count == 3) {
                    out += ShortDayNames[parts_.weekDay - 1];
                } else if (count == 4) {
                    out += LongDayNames[parts_.weekDay - 1];
                } else if (count == 5) {
                    Nested(ShortDateFormat, out, depth);
                } else {
                    Nested(LongDateFormat, out, depth);
                }
                break;
            case 'H': {
                i += count;
                // Decided for each hour field by what follows it. On the 12-hour clock 0 is shown
                // as 12, 12 stays and 13 becomes 1.
                use12Hour = HasAmPmAhead(pattern, i);
                int h = parts_.hour;
                if (use12Hour) {
                    h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
                }
                AppendNumber(out, h, count >= 2 ? 2 : 1);
                break;
            }
            case 'N':
                i += count;
                AppendNumber(out, parts_.minute, count >= 2 ? 2 : 1);
                break;
            case 'S':
                i += count;
                AppendNumber(out, parts_.second, count >= 2 ? 2 : 1);
                break;
            case 'Z':
                i += count;
                // Only three or more letters pad: 7 ms is "007" with "zzz" but "7" with "z" or
                // "zz".
                AppendNumber(out, parts_.msec, count >= 3 ? 3 : 1);
                break;
            case 'T':
                i += count;
                Nested(count == 1 ? ShortTimeFormat : LongTimeFormat, out, depth);
                break;
            case 'C':
                i += count;
                Nested(ShortDateFormat, out, depth);
                // The time is left out only at exactly midnight; 500 ms later it is written, as
                // "00:00:00".
                if (parts_.hour != 0 || parts_.minute != 0 || parts_.second != 0 || parts_.msec != 0) {
                    out += ' ';
                    Nested(LongTimeFormat, out, depth);
                }
                break;
            case 'A':
                if (StartsWithNoCase(pattern, i, "AM/PM")) {
                    // The case of the pattern is kept: "am/pm" writes "am" or "pm".
                    out += pattern.substr(parts_.hour >= 12 ? i + 3 : i, 2);
                    i += 5;
                } else if (StartsWithNoCase(pattern, i, "A/P")) {
                    out += pattern[parts_.hour >= 12 ? i + 2 : i];
                    i += 3;
                } else if (StartsWithNoCase(pattern, i, "AMPM")) {
                    // Unlike the two markers above, this one ignores the case of the pattern:
                    // "ampm" writes capitals too.
                    out += parts_.hour >= 12 ? "PM" : "AM";
                    i += 4;
                } else {
                    // An A that begins no marker is plain text. Just one character is taken, so in
                    // "aam/pm" the marker after the first letter is still found.
                    out += starter;
                    i += 1;
                }
                break;
            case '"':
            case '\'': {
                // Only the same quote character closes the text, so the other kind can stand
                // inside it. Without a closing one, the rest of the pattern is copied as it is.
                const std::size_t end = pattern.find(starter, i + 1);
                if (end == std::string_view::npos) {
                    out += pattern.substr(i + 1);
                    i = pattern.size();
                } else {
                    out += pattern.substr(i + 1, end - i - 1);
                    i = end + 1;
                }
                break;
            }
            default:
                out += starter;
                i += 1;
                break;
            }
        }
    }

private:
    static std::size_t CountRun(std::string_view pattern, std::size_t i) {
        std::size_t n = 1;
        while (i + n < pattern.size() && Upper(pattern[i + n]) == Upper(pattern[i])) {
            ++n;
        }
        return n;
    }

    // An hour is shown on the 12-hour clock when an am/pm marker follows before the next hour.
    static bool HasAmPmAhead(std::string_view pattern, std::size_t i) {
        bool quoted = false;
        for (; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (c == '\'' || c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == 'A' || c == 'a')) {
                // The first unquoted A settles it: when it begins no marker the hour stays on the
                // 24-hour clock, even if a marker comes later.
                return StartsWithNoCase(pattern, i, "AM/PM") || StartsWithNoCase(pattern, i, "A/P") ||
                       StartsWithNoCase(pattern, i, "AMPM");
            } else if (!quoted && (c == 'H' || c == 'h')) {
                return false;
            }
        }
        return false;
    }

    // Stops formats that refer to each other from recursing without end; beyond two levels nothing
    // is written. The formats above contain no "c", "t" or run of five D, so they do not reach the
    // limit.
    void Nested(std::string_view pattern, std::string& out, int depth) {
        if (depth < 2) {
            Run(pattern, out, depth + 1);
        }
    }

    TParts parts_;
};

} // namespace

TDateTime EncodeDate(int year, int month, int day) {
    // The month is tested before DaysInMonth uses it as an index, so the order of these tests
    // matters. 2023-02-29 is refused, 2024-02-29 accepted.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        throw EConvertError("Invalid argument to date encode");
    }
    return TDateTime(static_cast<double>(DaysFromCivil(year, month, day)) + UnixDateDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    // Hour 24 and a leap second of 60 are refused, so the result always stays below 1.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999) {
        throw EConvertError("Invalid argument to time encode");
    }
    // 18:00 is 64800000 ms, and divided by 86400000 gives 0.75.
    const std::int64_t ms = ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
    return TDateTime(static_cast<double>(ms) / MSecsPerDay);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    // Both parts are checked by their own encoder before they are joined. 1899-12-29 06:00 becomes
    // -1 - 0.25 = -1.25; adding instead would give -0.75, which reads back as 1899-12-30 18:00.
    const double date = EncodeDate(year, month, day).Value;
    const double time = EncodeTime(hour, minute, second, millisecond).Value;
    // Before 1899-12-30 the day count is negative but the time still counts forward.
    return TDateTime(date >= 0 ? date + time : date - time);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    const TParts p = Decode(value);
    year = p.year;
    month = p.month;
    day = p.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    const TParts p = Decode(value);
    hour = p.hour;
    minute = p.minute;
    second = p.second;
    millisecond = p.msec;
}

int DayOfWeek(TDateTime value) {
    return Decode(value).weekDay;
}

// An empty pattern counts as "c". For 2024-03-05 14:07, "d/m/yy h:mm am/pm" gives "5/3/24 2:07
// pm": the first M run follows a D and is the month, the second follows the hour and is the
// minutes. A value that Split refuses raises EConvertError.
std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    std::string out;
    TDateTimeFormatter(value).Run(pattern, out, 0);
    return out;
}

} // namespace ondavera
