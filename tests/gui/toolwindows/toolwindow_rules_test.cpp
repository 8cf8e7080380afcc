// The tool windows' arithmetic without windows: LED clock dots, time texts, countdowns, the
// static text's command and the time correction.

#include "core/object/exceptions.h"
#include "core/text/datetime.h"
#include "core/text/range_errors.h"
#include "dialogs/toolwindows/toolwindow_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondavera {
namespace {

// A moment on one fixed date, built as whole days plus a fraction of a day, so no expected value
// hangs on the real clock.
TDateTime At(int h, int m, int s, int ms = 0) {
    return TDateTime(EncodeDate(2026, 12, 13).Value + EncodeTime(h, m, s, ms).Value);
}

// Truncates to whole time units, so a part smaller than one unit is dropped.
TTimeValue Sec(double s) {
    return TTimeValue(static_cast<std::int64_t>(s * TimeValuesPerSecond));
}

TEST(LEDClockLayoutTest, A220PixelFaceHasTheRingsDigitsAndColonWhereTheyBelong) {
    // The centre is (110, 110), and a dot's position is its top left corner, half a dot size (3)
    // before its middle. Three o'clock thus lies at 110 + 100 - 3 = 207 across and 110 - 3 = 107
    // down.
    const TLEDClockFace face = LayoutLEDClock(220, 220, 9, 5, 0);
    EXPECT_EQ(face.Radius, 100);
    EXPECT_EQ(face.DigitWidth, 40);
    EXPECT_EQ(face.DigitHeight, 60);
    EXPECT_EQ(face.DotSize, 6);
    EXPECT_EQ(face.SecondsRadius, 94);
    ASSERT_EQ(face.HourDots.size(), 12u);
    // Three o'clock first, then clockwise (y grows downwards).
    EXPECT_EQ(face.HourDots[0], (TLEDDot{207, 107}));
    EXPECT_EQ(face.HourDots[3], (TLEDDot{107, 207}));
    // Truncation toward zero: cos(3/2 pi) is a hair below 0.
    EXPECT_EQ(face.HourDots[9], (TLEDDot{106, 7}));
    // Second 0: one dot at the top of the inner ring.
    ASSERT_EQ(face.SecondDots.size(), 1u);
    // The inner ring runs one dot size inside the outer one (100 - 6 = 94), so its top dot starts
    // at 110 - 94 - 3 = 13.
    EXPECT_EQ(face.SecondDots[0], (TLEDDot{107, 13}));
    // The upper colon dot sits four pixels right of the lower one, following the slant of the
    // digits.
    EXPECT_EQ(face.ColonDots, (std::vector<TLEDDot>{{110, 98}, {106, 122}}));
    // 0 9 0 5: 24, 24, 24 and 20 dots; the first dot of the first 0 is its top row, slanted.
    EXPECT_EQ(face.DigitDots[0].size(), 24u);
    EXPECT_EQ(face.DigitDots[1].size(), 24u);
    EXPECT_EQ(face.DigitDots[2].size(), 24u);
    // A lit segment carries four dots: 0 and 9 light six segments (24 dots), 5 lights five (20).
    EXPECT_EQ(face.DigitDots[3].size(), 20u);
    EXPECT_EQ(face.DigitDots[0][0], (TLEDDot{36, 80}));
    // The minutes stand right of the centre, the hours left of it.
    for (int digit = 0; digit < 4; ++digit) {
        for (const TLEDDot& dot : face.DigitDots[static_cast<std::size_t>(digit)]) {
            EXPECT_EQ(dot.X < 110, digit < 2) << digit;
        }
    }

    // A second dot's index is its second: 15 lies at the right, 30 at the bottom and 45 at the
    // left.
    const TLEDClockFace full = LayoutLEDClock(220, 220, 9, 5, 59);
    ASSERT_EQ(full.SecondDots.size(), 60u);
    EXPECT_EQ(full.SecondDots[15], (TLEDDot{201, 107}));
    EXPECT_EQ(full.SecondDots[30], (TLEDDot{107, 201}));
    EXPECT_EQ(full.SecondDots[45], (TLEDDot{13, 107}));
}

TEST(LEDClockLayoutTest, TinyControlsDrawNoDotsAndDigitsOutsideTheRangeRaise) {
    // One short side is enough to empty the face, as 220 x 19 shows. At 23:59:59 a face that did
    // draw would have its full seconds ring.
    for (auto [w, h] : {std::pair{15, 15}, std::pair{220, 19}, std::pair{30, 30}, std::pair{0, 0}}) {
        const TLEDClockFace face = LayoutLEDClock(w, h, 23, 59, 59);
        EXPECT_TRUE(face.HourDots.empty() && face.SecondDots.empty() && face.ColonDots.empty())
            << w << "x" << h;
        EXPECT_TRUE(face.DigitDots[0].empty());
    }
    EXPECT_FALSE(LayoutLEDClock(80, 80, 0, 0, 0).HourDots.empty());
    EXPECT_THROW(LEDDigitSegments(10), ERangeError);
    EXPECT_THROW(LEDDigitSegments(-1), ERangeError);
    // Each digit lights the segments its figure needs.
    const std::array<int, 10> lit = {6, 2, 5, 5, 4, 5, 6, 3, 7, 6};
    // The number of lit segments is compared, not which ones: 1 lights two, 7 three and 8 all
    // seven.
    for (int d = 0; d <= 9; ++d) {
        const auto segments = LEDDigitSegments(d);
        EXPECT_EQ(std::count(segments.begin(), segments.end(), true), lit[static_cast<std::size_t>(d)]) << d;
    }
}

TEST(TimeTextTest, TextFormatsWrapTheFormattedTime) {
    const TDateTime t = At(9, 5, 7, 840);
    struct TCase {
        const char* text;
        const char* time;
        const char* expected;
    };
    // A text without %s stands alone and the time is dropped. With 840 ms, ".u" gives the tenths
    // (8) and ".v" the hundredths (84).
    for (const TCase& c : {TCase{"%s", "hh:nn:ss", "09:05:07"}, TCase{"Now", "hh:nn:ss", "Now"},
                           TCase{"It is %s here", "hh:nn", "It is 09:05 here"},
                           TCase{"%s", "hh:nn:ss.u", "09:05:07.8"}, TCase{"%s", "ss.v", "07.84"}}) {
        EXPECT_EQ(FormatTimeText(c.text, c.time, t), c.expected) << c.text << " / " << c.time;
    }
    // There is one time to fill in, so a second %s raises instead of giving half a text.
    EXPECT_THROW(FormatTimeText("%s and %s", "hh:nn", t), EOndavera);
}

TEST(CountdownTest, HourCountdownRoundsUpToWholeSeconds) {
    struct TCase {
        TDateTime now;
        const char* expected;
    };
    // At 10:59:59.300 there are 0.7 s left, shown as 00:01; at 10:45:30.500 the remaining 14:29.5
    // becomes 14:30. An exact second is not raised further.
    for (const TCase& c : {TCase{At(10, 59, 59, 300), "- 00:01"}, TCase{At(10, 45, 30, 500), "- 14:30"},
                           TCase{At(10, 45, 30), "- 14:30"}, TCase{At(11, 0, 0), "- 00:00"},
                           TCase{At(23, 59, 59, 999), "- 00:01"}}) {
        EXPECT_EQ(FormatTimeText("- %s", "nn:ss", HourCountdownTime(c.now)), c.expected);
    }
    // On the hour itself the countdown is a full 3600 s, not zero; "nn:ss" shows 00:00 only
    // because it leaves out the hours.
    EXPECT_EQ(HourCountdownTime(At(11, 0, 0)).Value * 86400, 3600);
}

TEST(CountdownTest, EventCountdownCountsToTheEarliestPendingEvent) {
    // A value of -1 marks a list with nothing pending. It must be skipped before comparing, or it
    // would win as the smallest.
    const std::vector<TDateTime> nexts = {At(12, 0, 0), TDateTime(-1), At(11, 45, 0)};
    const auto next = EarliestPendingEvent(nexts);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, At(11, 45, 0));
    // From 11:40:00.500 there are 4:59.5 left, rounded up to 05:00; from 11:44:59.001 the last
    // 0.999 s still count as 00:01.
    EXPECT_EQ(EventCountdownText(next, At(11, 40, 0, 500), "- %s", "nn:ss"), "- 05:00");
    EXPECT_EQ(EventCountdownText(next, At(11, 44, 59, 1), "- %s", "nn:ss"), "- 00:01");
    const std::vector<TDateTime> none = {TDateTime(-1), TDateTime(-1)};
    EXPECT_FALSE(EarliestPendingEvent(none));
    // Without an event the dashes replace the whole text, so the "- " of the text format is gone
    // too.
    EXPECT_EQ(EventCountdownText(std::nullopt, At(11, 40, 0), "- %s", "nn:ss"), "----");
}

TEST(CountdownTest, PlayerCountdownShowsEachTypeOnlyWhereItApplies) {
    TPlayerCountdownInput in;
    in.PlayingOrFading = true;
    in.End = Sec(180);
    in.Duration = Sec(175);
    in.CueIn = Sec(5);
    in.EOFWarning = Sec(10);
    // Captures the input by reference, so later changes to its fields count in the calls that
    // follow. The callback's fixed word shows that the ramp text comes from the caller.
    const auto text = [&](TCountdownType type, double position,
                          TCountdownOptions options = DefaultCountdownOptions) {
        in.Position = Sec(position);
        return PlayerCountdownTime(in, type, options, "nn:ss", [] { return std::string("ramps"); });
    };
    // Remaining is End minus position (180 - 60) and stops at zero past the end; elapsed is
    // position minus CueIn (60 - 5).
    EXPECT_EQ(text(ctRemain, 60), "02:00");
    EXPECT_EQ(text(ctRemain, 190), "00:00");
    EXPECT_EQ(text(ctElapsed, 60), "00:55");
    EXPECT_EQ(text(ctDuration, 60), "02:55");
    EXPECT_EQ(text(ctRamp, 60), "ramps");
    // End-of-file warning: nothing before 2:50, then down to 0, then "EOF" by the option.
    EXPECT_EQ(text(ctEOF, 169.9), "");
    // The warning starts at 180 - 10 = 170 s, that moment excluded. Just after it 9.999 s are left
    // and show as 00:09: player times are cut to whole seconds, not rounded up like the hour and
    // event countdowns.
    EXPECT_EQ(text(ctEOF, 170), "");
    EXPECT_EQ(text(ctEOF, 170.001), "00:09");
    EXPECT_EQ(text(ctEOF, 175), "00:05");
    EXPECT_EQ(text(ctEOF, 180), "00:00");
    EXPECT_EQ(text(ctEOF, 181), "EOF");
    EXPECT_EQ(text(ctEOF, 181, TCountdownOptions{}), "");
    // Outro: only before an outro point that is set.
    EXPECT_EQ(text(ctOutro, 60), "");
    in.Outro = Sec(90);
    // 90 - 60 = 30 s are left; on reaching the outro point the text goes blank rather than to
    // 00:00.
    EXPECT_EQ(text(ctOutro, 60), "00:30");
    EXPECT_EQ(text(ctOutro, 90), "");
    // Ramp and EOF need a playing or fading player; no warning period, no EOF text.
    in.PlayingOrFading = false;
    EXPECT_EQ(text(ctRamp, 60), "");
    // 175 s lies inside the warning period, so the blank comes from the player's state alone.
    EXPECT_EQ(text(ctEOF, 175), "");
    in.PlayingOrFading = true;
    in.EOFWarning = Sec(0);
    EXPECT_EQ(text(ctEOF, 175), "");
}

TEST(CountdownTest, CountdownTypesAreStoredByTheirExactKeyText) {
    for (int i = 0; i < CountdownTypeCount; ++i) {
        const auto type = static_cast<TCountdownType>(i);
        // A key text that failed to match would come back as the fallback, ctRemain.
        EXPECT_EQ(StrToCountdownType(CountdownTypeToStr(type), ctRemain), type);
    }
    EXPECT_EQ(CountdownTypeToStr(ctEOF), "EOF");
    EXPECT_EQ(CountdownTypeCaption(ctOutro), "Remaining time to outro");
    // Matching is case-sensitive, and unknown or empty text yields the caller's fallback.
    EXPECT_EQ(StrToCountdownType("eof", ctRemain), ctRemain);
    EXPECT_EQ(StrToCountdownType("Bogus", ctRemain), ctRemain);
    EXPECT_EQ(StrToCountdownType("", ctDuration), ctDuration);
    EXPECT_EQ(DefaultCountdownOptions.Bits(), 2u);
    EXPECT_EQ(CountdownOptionToStr(coEOFWarningAfterEffectiveEnd), "EOFWarningAfterEffectiveEnd");
}

TEST(PFLBarTest, TheBarRoundsUpItsEndSeeksToTheEndAndAnEmptyItemStaysAtZero) {
    EXPECT_EQ(PFLBarPosition(Sec(0), Sec(12)), 0);
    // The bar runs from 0 to 1000. One millisecond of 12 s is 0.08 of a step and already counts as
    // 1.
    EXPECT_EQ(PFLBarPosition(Sec(0.001), Sec(12)), 1);
    EXPECT_EQ(PFLBarPosition(Sec(6), Sec(12)), 500);
    EXPECT_EQ(PFLBarPosition(Sec(12), Sec(12)), 1000);
    // A zero duration must be caught before the division.
    EXPECT_EQ(PFLBarPosition(Sec(3), Sec(0)), 0);
    EXPECT_EQ(PFLSeekPosition(500, Sec(12)), Sec(6));
    EXPECT_EQ(PFLSeekPosition(1000, Sec(12)), Sec(12));
    // Positions beyond 1000 are held at the end, so a seek can't pass the duration.
    EXPECT_EQ(PFLSeekPosition(1001, Sec(12)), Sec(12));
    EXPECT_EQ(PFLSeekPosition(1001, Sec(0)), Sec(0));
}

TEST(StaticTextCommandTest, TextTakesTheRestAfterItsBlanks) {
    struct TCase {
        const char* command;
        std::optional<std::string> text;
    };
    // No value means the command is not TEXT; an empty value is a real command that sets an empty
    // text. The word must stand first, in capitals and with a blank after it, hence "TEXT  "
    // matches but "TEXT" does not.
    for (const TCase& c :
         {TCase{"TEXT  Next up: the news", "Next up: the news"}, TCase{"TEXT x", "x"}, TCase{"TEXT  ", ""},
          TCase{"TEXT", std::nullopt}, TCase{"text hello", std::nullopt},
          TCase{"TEXTUAL hello", std::nullopt}, TCase{" TEXT hello", std::nullopt}}) {
        EXPECT_EQ(MatchTextCommand(c.command), c.text) << c.command;
    }
}

TEST(AdjustTimeTest, TheCorrectionIsThePickedMomentMinusTheComputerClock) {
    const TDateTime now = At(10, 0, 0);
    EXPECT_NEAR(TimeCorrectionFor(now, now, now).Value, 0, 1e-9);
    // The correction is counted in days, so times 24 it reads as one hour.
    EXPECT_NEAR(TimeCorrectionFor(now, At(11, 0, 0), now).Value * 24, 1, 1e-6);
    // Only the date of the date picker and the time of day of the time picker count.
    const TDateTime past = TDateTime(EncodeDate(2026, 12, 10).Value + 0.75);
    // The 0.75 in the date value and the day 45000 in the time value must both drop out. What
    // remains is the 10th at 9:00 against the 13th at 10:00: three days and one hour back.
    const TDateTime correction =
        TimeCorrectionFor(past, TDateTime(45000 + EncodeTime(9, 0, 0, 0).Value), now);
    EXPECT_NEAR(correction.Value, -3 - 1.0 / 24, 1e-6);
}

} // namespace
} // namespace ondavera
