/*
 * Checks the pure rules behind the browsers, with no instance, window or event queue: matching
 * command texts, stepping through pages, reading hot folder entries, formatting durations and
 * moving playlist slots by the hour.
 */
#include "dialogs/browsers/browser_rules.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// Writes each match as its command number followed by the argument in brackets, so one string
// shows count, order and arguments together. No match gives an empty string.
std::string Matches(const std::string& text) {
    std::string out;
    for (const TBrowserCommandMatch& m : MatchBrowserCommands(text)) {
        out += std::to_string(m.command) + "[" + m.argument + "]";
    }
    return out;
}

TEST(BrowserRulesTest, CommandTextsMatchVerbsAnchoredAtTheStartOnly) {
    // NEXTPAGE still matches NEXT, with an empty argument, so no word boundary is needed after a
    // verb. DESELECT gives only 8, not 7 as well, because SELECT is not searched for inside the
    // text.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"BROWSER NEXT", "2[]"},
        {"BROWSER PREVIOUS", "1[]"},
        {"browser next", ""},
        {"BROWSER next", ""},
        {"BROWSER CURSOR DOWN and more words", "4[and more words]"},
        {"BROWSER NEXTPAGE", "2[]"},
        {"BROWSER SELECT", "7[]"},
        {"BROWSER DESELECT", "8[]"},
        {"BROWSER TOGGLE SELECT", "9[]"},
        {" BROWSER FOCUS", ""},
        {"BROWSER", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Matches(c.text), c.expected) << c.text;
    }
}

TEST(BrowserRulesTest, PagesWrapHotFoldersShowLiterallyDurationsKeepTheirHours) {
    EXPECT_EQ(StepPageIndex(2, 3, true), 0);
    EXPECT_EQ(StepPageIndex(0, 3, false), 2);
    EXPECT_EQ(StepPageIndex(1, 3, true), 2);
    // With no pages the index stays at -1 instead of wrapping.
    EXPECT_EQ(StepPageIndex(-1, 0, true), -1);

    EXPECT_EQ(HotDirCaption("+/srv/Rock & Roll"), "/srv/Rock && Roll");
    EXPECT_TRUE(HotDirIsTree("+/srv"));
    EXPECT_EQ(HotDirFolder("+/srv"), "/srv");
    EXPECT_FALSE(HotDirIsTree("/srv/+x"));
    EXPECT_EQ(HotDirFolder("/srv/+x"), "/srv/+x");

    // 3900 seconds show as 1:05:00. Below one hour the hour part is dropped, and zero leaves the
    // cell blank.
    EXPECT_EQ(DurationCellText(65 * 60), "1:05:00");
    EXPECT_EQ(DurationCellText(200), "03:20");
    EXPECT_EQ(DurationCellText(0), "");
}

TEST(BrowserRulesTest, PlaylistSlotsCrossMidnightByTheHour) {
    const TDateTime late = EncodeDateTime(2026, 3, 14, 23, 0, 0, 0);
    TDateTime next = NormalizePlaylistSlot(StepPlaylistSlot(late, 1));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", next), "2026-03-15 00:00:00");
    EXPECT_EQ(PlaylistSlotHour(next), 0);
    TDateTime back = NormalizePlaylistSlot(StepPlaylistSlot(next, -1));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", back), "2026-03-14 23:00:00");
    // Many steps gather no error.
    TDateTime slot = late;
    // 240 hourly steps make ten days, from 14 to 24 March at the same hour. Normalizing only once
    // at the end shows that rounding errors from the steps stay small enough to be removed.
    for (int i = 0; i < 240; ++i) {
        slot = StepPlaylistSlot(slot, 1);
    }
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", NormalizePlaylistSlot(slot)), "2026-03-24 23:00:00");
}

} // namespace
} // namespace ondavera
