#include "core/text/datetime.h"

#include <gtest/gtest.h>

#include "core/object/exceptions.h"

namespace ondavera {
namespace {

TEST(DateTime, EncodesDaysSince18991230) {
    struct TCase {
        int year, month, day;
        double value;
    };
    const TCase cases[] = {
        {1899, 12, 30, 0},   {1900, 1, 1, 2},         {2000, 1, 1, 36526},
        {2026, 3, 7, 46088}, {1899, 12, 29, -1},      {1800, 1, 1, -36522},
        {1, 1, 1, -693593},  {9999, 12, 31, 2958465}, {2024, 2, 29, 45351},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day).Value, c.value)
            << c.year << "-" << c.month << "-" << c.day;
        int y = 0, m = 0, d = 0;
        DecodeDate(TDateTime(c.value), y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day) << c.value;
    }
}

TEST(DateTime, RejectsInvalidParts) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2023, 4, 31), EConvertError);
    EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(2023, 0, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DateTime, FractionIsTimeOfDayAlsoBefore1899) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0).Value, -1.25);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 18, 0, 0, 0).Value, 2.75);

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDate(TDateTime(-1.25), y, mo, d);
    DecodeTime(TDateTime(-1.25), h, mi, s, ms);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    // Dates and times round-trip on both sides of day 0, to the millisecond.
    for (const auto& [year, month, day] :
         {std::tuple{1850, 6, 15}, std::tuple{1899, 12, 30}, std::tuple{2026, 12, 31}}) {
        for (const auto& [hour, minute, second, msec] :
             {std::tuple{0, 0, 0, 0}, std::tuple{0, 0, 0, 1}, std::tuple{12, 34, 56, 789},
              std::tuple{23, 59, 59, 999}}) {
            const TDateTime value = EncodeDateTime(year, month, day, hour, minute, second, msec);
            DecodeDate(value, y, mo, d);
            DecodeTime(value, h, mi, s, ms);
            EXPECT_EQ(std::tuple(y, mo, d, h, mi, s, ms),
                      std::tuple(year, month, day, hour, minute, second, msec))
                << value.Value;
        }
    }
}

TEST(DateTime, DecodeRoundsToNearestMillisecond) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // 0.4 ms before midnight still belongs to the next day.
    const TDateTime almostMidnight(3.0 - 0.0004 / 86400.0);
    DecodeDate(almostMidnight, y, mo, d);
    DecodeTime(almostMidnight, h, mi, s, ms);
    EXPECT_EQ(std::tuple(y, mo, d, h, mi, s, ms), std::tuple(1900, 1, 2, 0, 0, 0, 0));

    DecodeTime(TDateTime(0.5 + 0.0006 / 86400.0), h, mi, s, ms);
    EXPECT_EQ(std::tuple(h, mi, s, ms), std::tuple(12, 0, 0, 1));
    DecodeTime(TDateTime(0.5 + 0.0004 / 86400.0), h, mi, s, ms);
    EXPECT_EQ(std::tuple(h, mi, s, ms), std::tuple(12, 0, 0, 0));
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
    EXPECT_EQ(DayOfWeek(TDateTime(0)), 7);                            // Saturday
    EXPECT_EQ(DayOfWeek(TDateTime(-1.25)), 6);                        // Friday 1899-12-29
    EXPECT_EQ(DayOfWeek(EncodeDate(1800, 1, 1)), 4);                  // Wednesday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2026, 3, 8, 23, 0, 0, 0)), 1); // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);                     // Monday
}

TEST(DateTime, FormatsPatterns) {
    const TDateTime value = EncodeDateTime(2026, 3, 7, 14, 5, 9, 42);
    const std::pair<const char*, const char*> cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2026-03-07 14:05:09.042"},
        {"yyyymmdd-hh", "20260307-14"},
        {"hh:nn:ss.zzz", "14:05:09.042"},
        {"HH:NN:SS", "14:05:09"},
        {"d.m.yy", "7.3.26"},
        {"y yyy", "26 2026"},
        {"h:n:s.z", "14:5:9.42"},
        // m right after an hour is the minute
        {"hh:mm", "14:05"},
        {"h m", "14 5"},
        {"mm/dd hh", "03/07 14"},
        {"ddd, dddd", "Sat, Saturday"},
        {"mmm mmmm", "Mar March"},
        {"h:nn am/pm", "2:05 pm"},
        {"h:nn AM/PM", "2:05 PM"},
        {"hh ampm", "02 PM"},
        {"h a/p", "2 p"},
        {"'yyyy is' \"the hh\" yyyy", "yyyy is the hh 2026"},
        {"'unterminated yy", "unterminated yy"},
        {"c", "2026-03-07 14:05:09"},
        {"", "2026-03-07 14:05:09"},
        {"cc", "2026-03-07 14:05:09"},
        {"t|tt", "14:05|14:05:09"},
        {"ddddd", "2026-03-07"},
        {"dddddd", "Saturday, 7 March 2026"},
        {"[x] #", "[x] #"},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(FormatDateTime(pattern, value), expected) << "pattern " << pattern;
    }
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2026, 3, 7)), "2026-03-07");
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDateTime(2026, 3, 7, 0, 30, 0, 0)), "12 am");
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDateTime(2026, 3, 7, 12, 30, 0, 0)), "12 pm");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", TDateTime(-1.25)), "1899-12-29 06:00");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", TDateTime(1.0 - 0.0004 / 86400.0)), "00:00:00.000");
}

} // namespace
} // namespace ondavera
