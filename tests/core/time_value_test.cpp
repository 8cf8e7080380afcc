#include "core/text/time_value.h"

#include "core/text/range_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace ondavera {
namespace {

TTimeValue Tv(std::int64_t units) {
    return TTimeValue(units);
}

// h, min, s, ms as a time value.
TTimeValue Hms(int h, int m, int s, int ms = 0) {
    return Tv(((h * 3600LL + m * 60LL + s) * 1000 + ms) * 10'000);
}

TEST(TimeValue, ConversionsKeepTheirPrecision) {
    EXPECT_EQ(SecondsToTimeValue(1.5f).count(), 15'000'000);
    EXPECT_EQ(SecondsToTimeValue(-1.5f).count(), -15'000'000);
    EXPECT_EQ(MillisecondsToTimeValue(0.5f).count(), 5'000);
    // Single precision: 0.1f is slightly above 0.1, and the product is cut.
    EXPECT_EQ(SecondsToTimeValue(0.1f).count(), 1'000'000);
    EXPECT_EQ(TimeValueToSeconds(Tv(2'053'470'000)), 205.347f);
    EXPECT_DOUBLE_EQ(TimeValueToDateTime(Hms(12, 0, 0)).Value, 0.5);
    EXPECT_EQ(DateTimeToTimeValue(TDateTime(1.5)).count(), 1'296'000'000'000);

    for (const std::int64_t v : {1LL, 12'345'678'901LL, 9'876'543'210'123LL, -77'777LL}) {
        const std::int64_t back = DateTimeToTimeValue(TimeValueToDateTime(Tv(v))).count();
        EXPECT_LE(std::llabs(back - v), 1) << v;
    }
}

TEST(TimeValue, ConversionsOutsideTheRangeFailInsteadOfWrapping) {
    EXPECT_THROW(DateTimeToTimeValue(TDateTime(1e10)), EOverflow);
    EXPECT_THROW(DateTimeToTimeValue(TDateTime(std::nan(""))), EOverflow);
    EXPECT_THROW(SecondsToTimeValue(std::numeric_limits<float>::infinity()), EOverflow);
    EXPECT_THROW(SecondsToTimeValue(1e12f), EOverflow);
}

TEST(TimeValue, DecimalText) {
    EXPECT_EQ(TimeValueToStr(Tv(-1234567890123)), "-1234567890123");
    EXPECT_EQ(StrToTimeValue("9223372036854775807").count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(StrToTimeValue("-42").count(), -42);
    EXPECT_EQ(StrToTimeValue("9223372036854775808").count(), 0);
    EXPECT_EQ(StrToTimeValue("12 s").count(), 0);
    EXPECT_EQ(StrToTimeValue("").count(), 0);
}

TEST(TimeValue, FixedTexts) {
    struct Case {
        TTimeValue value;
        std::string minSec, hms, hmsz;
    };
    const Case cases[] = {
        {Hms(1, 2, 3, 456), "02:03", "1:02:03", "1:02:03.45"},
        {Hms(0, 61, 5), "01:05", "1:01:05", "1:01:05.00"},
        {Hms(12, 34, 56, 789), "34:56", "12:34:56", "12:34:56.7"},
        {Hms(2, 3, 4, 567), "03:04", "2:03:04", "2:03:04.56"},
        {Tv(0), "00:00", "0:00:00", "0:00:00.00"},
        // Hours count within a day.
        {Hms(25, 0, 1), "00:01", "1:00:01", "1:00:01.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeValueToMinSec(c.value), c.minSec);
        EXPECT_EQ(TimeValueToHMS(c.value), c.hms);
        EXPECT_EQ(TimeValueToHMSZ(c.value), c.hmsz);
    }
}

TEST(TimeValue, TenthsAndHundredthsAreCutAndReplacedEverywhere) {
    const TDateTime t = EncodeDateTime(2009, 3, 3, 10, 7, 42, 347);
    EXPECT_EQ(FormatDateTimeEx("nn:ss.u", t), "07:42.3");
    EXPECT_EQ(FormatDateTimeEx("nn:ss.v", t), "07:42.34");
    // Even inside quoted text; upper case letters are not touched.
    EXPECT_EQ(FormatDateTimeEx("'u v' U", t), "3 34 U");
    EXPECT_EQ(FormatDateTimeEx("s.u", EncodeDateTime(2009, 3, 3, 0, 0, 5, 99)), "5.0");
}

TEST(TimeValue, FormatTimeValueStripsLeadingZeros) {
    struct Case {
        const char* format;
        bool strip;
        TTimeValue value;
        const char* expected;
    };
    const Case cases[] = {
        {"nn:ss", true, Hms(0, 0, 5), "0:05"},   {"nn:ss", false, Hms(0, 0, 5), "00:05"},
        {"nn:ss", true, Hms(0, 7, 30), "7:30"},  {"hh:nn:ss", true, Hms(0, 0, 9), "0:00:09"},
        {"nn:ss", true, Hms(0, 12, 0), "12:00"}, {"nn:ss.v", true, Hms(0, 0, 1, 250), "0:01.25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeValue(c.format, c.strip, c.value), c.expected) << c.format;
    }
}

TEST(TimeValue, ParseDurationForms) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"90", 900'000'000},
        {"1:30", 900'000'000},
        {"0:90", 900'000'000},
        {"1:30:00", 54'000'000'000},
        {"007", 70'000'000},
        {"2147483647", 21'474'836'480'000'000}, // the seconds go through single precision
        {" 90", 0},
        {"90 ", 0},
        {"90\n", 0},
        {"1.5", 0},
        {"-5", 0},
        {"1:2:3:4", 0},
        {":30", 0},
        {"", 0},
        {"\xEF\xBC\x91\xEF\xBC\x92", 0}, // full-width digits are no digits here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDuration(c.text).count(), c.expected) << c.text;
    }
}

TEST(TimeValue, ParseDurationOverflowFails) {
    for (const char* text :
         {"2147483648", "596524:0:0", "0:35791394:8", "99999999999999999999", "1:99999999999"}) {
        EXPECT_THROW(ParseDuration(text), EOverflow) << text;
    }
    // Just inside the range.
    EXPECT_NO_THROW(ParseDuration("596523:14:7"));
}

TEST(TimeValue, IsoWeeks) {
    struct Case {
        int y, m, d;
        int week;
        const char* text; // "iiii-ww-e ii f ff fff"
    };
    const Case cases[] = {
        {2020, 12, 31, 53, "2020-53-4 20 366 366 366"}, {2021, 1, 3, 53, "2020-53-7 20 3 03 003"},
        {2021, 1, 4, 1, "2021-01-1 21 4 04 004"},       {2008, 12, 29, 1, "2009-01-1 09 364 364 364"},
        {2009, 3, 3, 10, "2009-10-2 09 62 62 062"},
        // The other 53-week years, and a 52-week year beside them.
        {2004, 12, 31, 53, "2004-53-5 04 366 366 366"}, {2005, 1, 2, 53, "2004-53-7 04 2 02 002"},
        {2015, 12, 31, 53, "2015-53-4 15 365 365 365"}, {2016, 1, 3, 53, "2015-53-7 15 3 03 003"},
        {2016, 1, 4, 1, "2016-01-1 16 4 04 004"},       {2026, 1, 1, 1, "2026-01-4 26 1 01 001"},
        {2026, 12, 31, 53, "2026-53-4 26 365 365 365"}, {2027, 1, 3, 53, "2026-53-7 26 3 03 003"},
        {2027, 1, 4, 1, "2027-01-1 27 4 04 004"},       {2021, 12, 31, 52, "2021-52-5 21 365 365 365"},
        {2022, 1, 2, 52, "2021-52-7 21 2 02 002"},
    };
    for (const Case& c : cases) {
        const TDateTime date = EncodeDateTime(c.y, c.m, c.d, 13, 0, 0, 0);
        EXPECT_EQ(GetISOWeekNumber(date), c.week) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(FormatDateTimeIso("iiii-ww-e ii f ff fff", date), c.text);
    }
    const TDateTime date = EncodeDate(2021, 1, 4);
    // Either letter case; quoted letters and the ordinary specifiers are left alone.
    EXPECT_EQ(FormatDateTimeIso("IIII'w'W yyyy-mm-dd", date), "2021w1 2021-01-04");
    EXPECT_EQ(FormatDateTimeIso("\"week\" w", date), "week 1");
}

TEST(TimeValue, TruncateToHour) {
    const TDateTime t = TruncateToHour(EncodeDateTime(2009, 3, 3, 10, 45, 30, 500));
    EXPECT_DOUBLE_EQ(t.Value, EncodeDateTime(2009, 3, 3, 10, 0, 0, 0).Value);
    EXPECT_DOUBLE_EQ(TruncateToHour(EncodeDate(2009, 3, 3)).Value, EncodeDate(2009, 3, 3).Value);
}

} // namespace
} // namespace ondavera
