/*
 * Checks how skin text becomes the look of playlist rows, using literal inputs and no window or
 * skin file. Rule prefixes are parsed on their own first. Then whole key=value lists go through
 * ParseSkinRules into a TPlaylistSkinRules, from which SkinRowColor and SkinItemFont pick a colour
 * or font by the facts of a row. The remaining tests cover a row's state and its text, the column
 * lists and the overlay position. Some rejected entries are reported through a callback, which the
 * tests collect and compare.
 */
#include "gui/playlist/playlist_skin.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

TEST(PlaylistSkinTest, RulePrefixesTakeTheirPartsInOneFixedOrder) {
    struct TCase {
        const char* prefix;
        bool font;
        bool parses;
        std::uint32_t conditions;
        TPlayerState state;
        TPlaylistItemType type;
        TPlaylistItemCategory category;
    };
    // The enumerators serve as bit positions, so these masks compare directly with
    // Conditions.Bits().
    constexpr std::uint32_t H = 1u << pscHistory, A = 1u << pscAlternate, S = 1u << pscState,
                            T = 1u << pscItemType, C = 1u << pscCategory, F = 1u << pscFontCategory;
    // State, type and category count only where the matching bit is set in the conditions;
    // elsewhere they are fillers that the loop below doesn't compare.
    const TCase cases[] = {
        {"Alternate", false, true, A, psEmpty, pitUnknown, picOther},
        {"HistoryMusic", false, true, H | T, psEmpty, pitMusic, picOther},
        {"NextBreak", false, true, S | C, psNext, pitUnknown, picBreak},
        // Item types come before categories: "Other" is the type, so the category Other
        // needs a second "Other".
        {"Other", false, true, T, psEmpty, pitOther, picOther},
        {"OtherOther", false, true, T | C, psEmpty, pitOther, picOther},
        // "Alternate" must come first.
        {"HistoryAlternate", false, false, 0, psEmpty, pitUnknown, picOther},
        {"PlayingTitle", true, true, S | F, psPlaying, pitUnknown, picOther},
        {"PlayingTitle", false, false, 0, psEmpty, pitUnknown, picOther},
        // Case-sensitive, and every part only once.
        {"playing", false, false, 0, psEmpty, pitUnknown, picOther},
        {"MusicMusic", false, false, 0, psEmpty, pitUnknown, picOther},
        {"", false, true, 0, psEmpty, pitUnknown, picOther},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto rule = ParseSkinRulePrefix(c.prefix, c.font);
        ASSERT_EQ(rule.has_value(), c.parses);
        // A prefix that was expected to fail has no rule to look into, and dereferencing the empty
        // optional would be undefined.
        if (!rule) {
            continue;
        }
        EXPECT_EQ(rule->Conditions.Bits(), c.conditions);
        if (c.conditions & S) {
            EXPECT_EQ(rule->State, c.state);
        }
        if (c.conditions & T) {
            EXPECT_EQ(rule->ItemType, c.type);
        }
        if (c.conditions & C) {
            EXPECT_EQ(rule->Category, c.category);
        }
    }
}

// std::stoi throws on text that doesn't begin with a number; the colour values in these tests are
// all plain decimals.
TColor ColorText(const std::string& text) {
    return static_cast<TColor>(std::stoi(text));
}

TEST(PlaylistSkinTest, RowColoursFollowTheLastMatchingRuleHistoryOnlyByHistoryRules) {
    TPlaylistSkinRules rules;
    std::vector<std::string> ignored;
    // Four of the seven entries become row colours: 1, 2, 3 and 4. Title=x has no RowColor suffix,
    // so it adds nothing either.
    ParseSkinRules({"MusicRowColor=1", "PlayingRowColor=2", "AlternateRowColor=3", "HistoryRowColor=4",
                    "HistoryAlternateRowColor=5", "Bad Key RowColor=6", "Title=x"},
                   rules, &ColorText, [&](const std::string& key) { ignored.push_back(key); });
    ASSERT_EQ(rules.RowColor.size(), 4u) << "HistoryAlternate and the key with blanks are left out";
    // A key whose prefix doesn't parse is dropped without a report, unlike a bad value in the font
    // test below.
    EXPECT_TRUE(ignored.empty());

    constexpr TColor White = 0xFFFFFF;
    TSkinRowFacts music{psEmpty, pitMusic, picFile, false, false};
    // After the facts come whether the item has its own colour, that colour, and whether item
    // colours are fixed.
    EXPECT_EQ(SkinRowColor(rules, music, false, 0, false), TColor{1});
    music.state = psPlaying;
    EXPECT_EQ(SkinRowColor(rules, music, false, 0, false), TColor{2}) << "the later rule wins";
    // The row is still playing music, so rules 1, 2 and 3 all match and the last in the list
    // decides.
    music.odd = true;
    EXPECT_EQ(SkinRowColor(rules, music, false, 0, false), TColor{3});
    TSkinRowFacts jingle{psEmpty, pitJingle, picFile, false, false};
    EXPECT_EQ(SkinRowColor(rules, jingle, false, 0, false), White);
    // A rule without History never colours a history row, whatever else matches.
    TSkinRowFacts played{psEmpty, pitMusic, picFile, true, true};
    // This row is also music and odd, yet neither 1 nor 3 applies. Colour 5 can't appear, as its
    // rule was dropped while parsing.
    EXPECT_EQ(SkinRowColor(rules, played, false, 0, false), TColor{4});

    // The item's own colour: kept with fixed item colours, otherwise the rules override it.
    EXPECT_EQ(SkinRowColor(rules, music, true, 77, true), TColor{77});
    EXPECT_EQ(SkinRowColor(rules, music, true, 77, false), TColor{3});
    // No rule matches a jingle, so its own colour stays instead of the white default.
    EXPECT_EQ(SkinRowColor(rules, jingle, true, 77, false), TColor{77});
}

TEST(PlaylistSkinTest, FontsStartFromTheDefaultsAndTakeEachListsLastMatch) {
    TPlaylistSkinRules rules;
    std::vector<std::string> ignored;
    // Size, colour, style and name are separate lists, so one key sets one attribute and leaves
    // the others to other rules or the defaults. Style is a number of combined flags: 6 is
    // expected below as italic plus underline.
    ParseSkinRules({"TitleFontSize=20", "PlayingTitleFontColor=255", "PlayingTitleFontStyle=6",
                    "HistoryFontColor=8421376", "ArtistFontName=Tahoma", "CommentFontSize=big",
                    "FontStyle=x1"},
                   rules, &ColorText, [&](const std::string& key) { ignored.push_back(key); });
    // A key that is only the suffix is no rule at all.
    EXPECT_EQ(ignored, std::vector<std::string>{"CommentFontSize"})
        << "values that are no numbers are left out, one report each";

    const TSkinRowFacts plain{};
    TFont font = SkinItemFont(rules, plain, plfcBacktiming);
    EXPECT_EQ(font, (TFont{"Arial", 12, fsBold, 0}));
    // The size "big" was dropped, so the comment font keeps its default of 12.
    EXPECT_EQ(SkinItemFont(rules, plain, plfcComment), (TFont{"Arial", 12, 0, 0}));
    EXPECT_EQ(SkinItemFont(rules, plain, plfcPlayerName), (TFont{"Arial", 16, fsBold, 0}));
    EXPECT_EQ(SkinItemFont(rules, plain, plfcTitle), (TFont{"Arial", 20, 0, 0}));
    EXPECT_EQ(SkinItemFont(rules, plain, plfcArtist), (TFont{"Tahoma", 16, 0, 0}));

    TSkinRowFacts playing{};
    playing.state = psPlaying;
    // Size 20 comes from the plain Title rule, while style and colour come from the PlayingTitle
    // rules.
    EXPECT_EQ(SkinItemFont(rules, playing, plfcTitle), (TFont{"Arial", 20, fsItalic | fsUnderline, 255}));
    EXPECT_EQ(SkinItemFont(rules, playing, plfcDuration), (TFont{"Arial", 16, 0, 0}));

    // History rows are grey unless a History rule says otherwise; other rules skip them.
    TSkinRowFacts history{};
    history.history = true;
    // HistoryFontColor names no font category, so it reaches the title too. Its value is 0x808000,
    // which differs from the default grey checked next.
    EXPECT_EQ(SkinItemFont(rules, history, plfcTitle).Color, TColor{8421376});
    TPlaylistSkinRules none;
    EXPECT_EQ(SkinItemFont(none, history, plfcTitle).Color, TColor{0x808080});
    EXPECT_EQ(SkinItemFont(rules, history, plfcTitle).Size, 16) << "TitleFontSize has no History";
}

TEST(PlaylistSkinTest, RowStateAndStateTexts) {
    // The arguments are on a player, pre-listen, next and the player's state. Off a player the row
    // is empty, even with the other flags set.
    EXPECT_EQ(RowState(false, true, true, psPlaying), psEmpty);
    EXPECT_EQ(RowState(true, true, true, psLoaded), psPFL) << "pre-listen wins over next";
    EXPECT_EQ(RowState(true, false, true, psPlaying), psNext);
    EXPECT_EQ(RowState(true, false, false, psFading), psFading);

    struct TCase {
        TStateTextFacts facts;
        const char* text;
    };
    // The caption is always filled in, so the cases show when the text includes it and when it
    // doesn't.
    auto on = [](TPlayerState state, bool pfl, bool next, bool automation, bool name) {
        TStateTextFacts f;
        f.onPlayer = true;
        f.playerState = state;
        f.pfl = pfl;
        f.isNext = next;
        f.automation = automation;
        f.caption = "Player 2";
        f.playerName = name;
        return f;
    };
    TStateTextFacts breakItem;
    breakItem.isBreak = true;
    TStateTextFacts command;
    command.isCommand = true;
    // The name option is on but no caption is set, and the expected text still ends with the
    // separator.
    command.playerName = true;
    const TCase cases[] = {
        {on(psLoaded, false, true, false, false), "NEXT"},
        {on(psLoaded, false, true, false, true), "NEXT - Player 2"},
        {on(psLoaded, false, false, true, false), "AUTO"},
        {on(psLoaded, true, true, true, false), "PFL"},
        // The caption alone, with or without the player name option.
        {on(psLoaded, false, false, false, false), "Player 2"},
        {on(psLoaded, false, false, false, true), "Player 2"},
        {on(psPlaying, false, false, false, true), "ON AIR - Player 2"},
        {on(psLoading, false, false, false, false), "LOAD"},
        {on(psFading, false, false, false, false), "FADE"},
        {on(psPaused, false, false, false, false), "PAUSE"},
        {on(psFlashEOF, false, false, false, true), "???"},
        {TStateTextFacts{}, ""},
        {breakItem, "BREAK"},
        {command, "COMMAND - "},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PlaylistStateText(c.facts), c.text);
    }
}

TEST(PlaylistSkinTest, ColumnLayoutKeysAndOverlayPlacement) {
    std::vector<std::string> ignored;
    auto note = [&](const std::string& entry) { ignored.push_back(entry); };
    // Blanks around entries are ignored, and the result has one element per entry given, not one
    // for each of the 7 columns.
    const auto widths = ParseColumnWidths(" * , 60,0", 7, note);
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_EQ(widths[0].kind, TColumnWidth::AutoSize);
    EXPECT_EQ(widths[1].kind, TColumnWidth::Width);
    EXPECT_EQ(widths[1].width, 60);
    EXPECT_EQ(widths[2].kind, TColumnWidth::Hide);
    const auto odd = ParseColumnWidths("wide,-5,1,2,3", 3, note);
    ASSERT_EQ(odd.size(), 3u) << "entries beyond the columns are not read";
    EXPECT_EQ(odd[0].kind, TColumnWidth::Keep);
    EXPECT_EQ(odd[1].kind, TColumnWidth::Keep);
    // The list is shared by both calls: the first reported nothing, and -5 keeps its column's
    // width without a report.
    EXPECT_EQ(ignored, std::vector<std::string>{"wide"});

    // Entries that are out of range or not numbers become -1 instead of vanishing, so the later
    // ones hold their positions.
    EXPECT_EQ(ParseColumnIndices("2, 9,-1,x,0", 7, note), (std::vector<int>{2, -1, -1, -1, 0}));
    EXPECT_TRUE(ParseColumnIndices("", 7, note).empty());

    int x = 0;
    int y = 0;
    // The margins count inwards from the named corner: 800 - 100 - 10 = 690 and 600 - 50 - 20 =
    // 530.
    OverlayOrigin("SE", 800, 600, 100, 50, 10, 20, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(690, 530));
    OverlayOrigin("NW", 800, 600, 100, 50, 10, 20, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 20));
    // Centred, the margins play no part: (800 - 100) / 2 = 350 and (600 - 50) / 2 = 275.
    OverlayOrigin("C", 800, 600, 100, 50, 10, 20, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(350, 275));
}

} // namespace
} // namespace ondavera
