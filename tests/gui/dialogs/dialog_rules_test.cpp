// The dialogs' rules without windows: the Add menu, conversions, choices, message box layout.
#include "dialogs/framework/dialog_rules.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// Flattens the menu to one string, "caption(tag child:tag) " for each entry, so a single
// comparison covers order, nesting and tags.
std::string Shape(const std::vector<TAddMenuEntry>& menu) {
    std::string text;
    for (const TAddMenuEntry& entry : menu) {
        text += entry.caption + "(" + std::to_string(entry.tag);
        for (const TAddMenuEntry& child : entry.children) {
            text += " " + child.caption + ":" + std::to_string(child.tag);
        }
        text += ") ";
    }
    return text;
}

TEST(AddMenuTest, GroupsComeFirstInOrderOfFirstUseThenPlainClasses) {
    // A tag is the position in the input, which leads from a menu item back to its class: "Insert
    // file" is the fourth class and gets 3 although it is shown second. A group is no class and
    // has -1.
    const auto menu = BuildAddMenu({{"File", "Play file"},
                                    {"", "No action"},
                                    {"Automation", "Enable automation"},
                                    {"File", "Insert file"},
                                    {"", "Execute command"}});
    EXPECT_EQ(Shape(menu), "File(-1 Play file:0 Insert file:3) Automation(-1 Enable automation:2) "
                           "No action(1) Execute command(4) ");
    EXPECT_TRUE(BuildAddMenu({}).empty());
}

TEST(OffsetPickerTest, SignBecomesTheDirectionAndTheMagnitudeTheTime) {
    struct TCase {
        int offset;
        TOffsetPicker picker;
    } cases[] = {
        {-90, {0, 1, 30, true}},
        {90, {0, 1, 30, false}},
        {0, {0, 0, 0, false}},
        {3723, {1, 2, 3, false}},
        // A day or more wraps: the picker shows a time of day.
        {-86400 - 5, {0, 0, 5, true}},
    };
    // For -90 the magnitude 90 splits into 1 minute and 30 seconds, and the sign is left as the
    // backward flag. For -86405 the full day of 86400 seconds drops out and 5 seconds backward
    // remain.
    for (const TCase& c : cases) {
        const TOffsetPicker p = OffsetToPicker(c.offset);
        // The flag becomes 0 or 1 in the vector, so all four fields are compared, and printed on
        // failure, together.
        EXPECT_EQ((std::vector<int>{p.hours, p.minutes, p.seconds, p.backward}),
                  (std::vector<int>{c.picker.hours, c.picker.minutes, c.picker.seconds, c.picker.backward}))
            << c.offset;
    }
    EXPECT_EQ(PickerToOffset({0, 1, 30, true}), -90);
    // Zero has no direction: backward with no time gives a plain 0.
    EXPECT_EQ(PickerToOffset({0, 0, 0, true}), 0);
    EXPECT_EQ(PickerToOffset({2, 0, 1, false}), 7201);
}

TEST(CuePositionTest, SplitRoundsToTheMillisecondAndJoinIsExact) {
    // 3723 seconds and 456 ms, times 10,000 units of 100 ns per millisecond.
    const TTimeValue marker((3723LL * 1000 + 456) * 10'000);
    const TCuePositionParts parts = SplitCuePosition(marker);
    EXPECT_EQ((std::vector<int>{parts.hours, parts.minutes, parts.seconds, parts.milliseconds}),
              (std::vector<int>{1, 2, 3, 456}));
    // Exact only because the marker is a whole number of milliseconds; a finer position has
    // already been rounded by the split.
    EXPECT_EQ(JoinCuePosition(parts), marker);

    struct TCase {
        std::int64_t units;
        int milliseconds;
        int seconds;
    } cases[] = {
        {10'004'999, 0, 1}, // 1.0004999 s: down
        {10'005'000, 1, 1}, // 1.0005 s: half goes up
        {19'999'999, 0, 2}, // 1.9999999 s: up into the next second
        {0, 0, 0},
    };
    // Rounding has to come before the split. 19,999,999 units round to 2000 ms, which is 2 s and 0
    // ms; split first, they would give 1 s and an impossible 1000 ms.
    for (const TCase& c : cases) {
        const TCuePositionParts p = SplitCuePosition(TTimeValue(c.units));
        EXPECT_EQ(p.milliseconds, c.milliseconds) << c.units;
        EXPECT_EQ(p.seconds, c.seconds) << c.units;
    }
    // Always three digits, so that 7 ms cannot be read as 700 ms behind a decimal point.
    EXPECT_EQ(MillisecondsText(7), "007");
    EXPECT_EQ(MillisecondsText(45), "045");
    EXPECT_EQ(MillisecondsText(999), "999");
}

TEST(StreamDurationTest, NumbersAndTimesParseAnythingElseIsRefused) {
    // The expected values are seconds. A lone number counts seconds, and each colon shifts what
    // precedes it by a factor of 60. A part may exceed 59: "0:90" is 90 seconds.
    const std::pair<const char*, std::int64_t> valid[] = {
        {"150", 150}, {"2:30", 150}, {"1:00:00", 3600}, {"0", 0}, {"0:90", 90},
    };
    for (const auto& [text, seconds] : valid) {
        const auto parsed = ParseStreamDuration(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->count(), seconds * TimeValuesPerSecond) << text;
    }
    // An empty part, a fourth part, a fraction, a sign and an inner space are all refused, so
    // nothing is accepted by half.
    for (const char* text : {"", "abc", "2:", ":30", "1:2:3:4", "2.5", "-3", "1: 2"}) {
        EXPECT_FALSE(ParseStreamDuration(text).has_value()) << text;
    }
    // What the edit shows reads back the same.
    const TTimeValue duration(150 * TimeValuesPerSecond);
    EXPECT_EQ(ParseStreamDuration(StreamDurationText(duration)), duration);
}

TEST(ChoicesTest, AMissingValueIsKeptAsAnExtraEntry) {
    const std::vector<TChoice> ports{{"COM1", "COM1"}, {"COM2", "COM2"}};
    // The value is present, so the caption "x" for an extra entry goes unused and the list keeps
    // its two entries.
    TChoiceList found = BuildChoices(ports, "COM2", "x");
    EXPECT_EQ(found.entries.size(), 2u);
    EXPECT_EQ(found.selected, 1);

    TChoiceList missing = BuildChoices(ports, "COM7", NotPresentCaption("COM7"));
    ASSERT_EQ(missing.entries.size(), 3u);
    // The extra entry goes to the end and is selected. A port that is unplugged at the moment thus
    // keeps its setting when the dialog is confirmed.
    EXPECT_EQ(missing.selected, 2);
    EXPECT_EQ(missing.entries[2].caption, "COM7 (not present)");
    EXPECT_EQ(missing.entries[2].value, "COM7");

    // An empty value means nothing chosen yet: it takes the first entry instead of adding one, and
    // -1 when there is none. A real value in an empty list becomes the only entry, at 0.
    EXPECT_EQ(BuildChoices(ports, "", "x").selected, 0);
    EXPECT_EQ(BuildChoices({}, "", "x").selected, -1);
    EXPECT_EQ(BuildChoices({}, "COM1", "x").selected, 0);
}

TEST(FileFilterTest, BarFiltersBecomeQtFiltersAndSavedNamesGetTheExtension) {
    // Captions and patterns alternate between the bars. A caption that already ends in its pattern
    // is not given a second one, and "*.*" turns into "*" because the former would leave out names
    // without a dot.
    EXPECT_EQ(QtFileFilter("Ondavera Action List (*.vqa)|*.vqa|All files|*.*"),
              "Ondavera Action List (*.vqa);;All files (*)");
    EXPECT_EQ(QtFileFilter("Audio|*.mp3;*.wav"), "Audio (*.mp3 *.wav)");
    EXPECT_EQ(WithDefaultExtension("/tmp/list", "vqa"), "/tmp/list.vqa");
    EXPECT_EQ(WithDefaultExtension("/tmp/list.xml", "vqa"), "/tmp/list.xml");
    // Only a dot in the last part of the path counts as an extension, so the one in "dir.d" does
    // not prevent the addition.
    EXPECT_EQ(WithDefaultExtension("/tmp/dir.d/list", "vqa"), "/tmp/dir.d/list.vqa");
}

TEST(MessageBoxRulesTest, MetricsScaleWithTheFontAndCopyTextHasTheFixedShape) {
    EXPECT_EQ(MulDiv(8, 7, 4), 14);
    EXPECT_EQ(MulDiv(10, 7, 4), 18); // 17.5 rounds up
    // A half is rounded away from zero, so -17.5 becomes -18, the mirror image of the line above.
    EXPECT_EQ(MulDiv(-10, 7, 4), -18);
    const TMessageMetrics m = MessageMetrics(7, 15, 30);
    EXPECT_EQ(m.horzMargin, 14);
    EXPECT_EQ(m.vertMargin, 15);
    EXPECT_EQ(m.horzSpacing, 18);
    EXPECT_EQ(m.vertSpacing, 19);
    EXPECT_EQ(m.buttonWidth, 88); // 50 * 7 / 4 = 87.5
    EXPECT_EQ(m.buttonHeight, 26);
    EXPECT_EQ(m.buttonSpacing, 7);
    // With 30 as the last argument the button keeps its least width of 88. With 120 that is too
    // narrow, and the button grows to 128.
    EXPECT_EQ(MessageMetrics(7, 15, 120).buttonWidth, 128);

    const std::string dashes(27, '-');
    // The ampersand that marks a shortcut is dropped, and three spaces follow every button, the
    // last one too. Lines end in CR LF whatever the platform.
    EXPECT_EQ(MessageCopyText("Confirmation", "Delete them?", {"&Delete", "Remove", "Cancel"}),
              dashes + "\r\nConfirmation\r\n" + dashes + "\r\nDelete them?\r\n" + dashes +
                  "\r\nDelete   Remove   Cancel   \r\n" + dashes + "\r\n");
}

} // namespace
} // namespace ondavera
