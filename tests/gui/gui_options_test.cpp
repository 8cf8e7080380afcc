/*
 * Checks how GUI option sets travel between TEnumSet values and configuration keys. The fixture
 * gives each test its own ini configuration in a temporary folder. The first test reads it while
 * it is still empty, so what comes back is the default that was passed in; the second writes sets,
 * looks at the raw lines and reads them back. Writes build up within that second test, so its
 * later expectations depend on the earlier ones. The last test needs no configuration and compares
 * fixed texts and lookup words.
 */
#include "core/lists/strings.h"
#include "core/settings/ini_configuration.h"
#include "gui/framework/gui_options.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

// Turns a braced list into the set type the readers return. E is deduced from the enumerators, so
// a list must hold values of one enumeration, and an empty list cannot be used here; an empty set
// is passed as plain {} where the parameter type is known.
template <class E> TEnumSet<E> Set(std::initializer_list<E> values) {
    TEnumSet<E> set;
    for (E v : values) {
        set.Include(v);
    }
    return set;
}

class GuiOptionsTest : public ::testing::Test {
protected:
    IConfiguration& Config() { return *config_; }
    // The lines of a section as stored.
    std::vector<std::string> Lines(const std::string& section) {
        // Lines keep the order in which the configuration returns them, so a comparison with this
        // result pins the order of the keys as well as their values.
        std::vector<std::string> lines;
        Ref<IStrings> values = config_->ReadSectionValues(ccGUI, section);
        for (int i = 0; i < values->GetCount(); ++i) {
            lines.push_back(values->GetItem(i));
        }
        return lines;
    }

    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // configuration opens it and outlives it.
    test::TTempDir dir_;
    Ref<IConfiguration> config_{MakeRef<TIniFileConfiguration>(dir_.Folder())};
};

// The defaults as the readers pass them, listed value by value.
TEST_F(GuiOptionsTest, AnEmptyConfigurationGivesEachReaderItsDefaultSet) {
    IConfiguration& c = Config();
    // With no key stored, each option falls back to its membership in the default argument. An
    // option added to or dropped from a default constant therefore shows up here as a set
    // mismatch.
    EXPECT_EQ(ReadMainFormOptions(c, ccGUI, "MainWindow", DefaultMainFormOptions),
              Set({mfoRememberPosition, mfoStatusBar, mfoSaveConfirmation}));
    EXPECT_EQ(ReadPlaylistGUIOptions(c, ccGUI, "Playlist0", DefaultPlaylistGUIOptions),
              Set({plgoColumnHeaders, plgoExtended, plgoBacktiming, plgoShowPosition, plgoRampOverlay,
                   plgoCommentButtons, plgoIcons, plgoIconClickPFL, plgoPlayerColors, plgoPlayerName,
                   plgoTruncateTime, plgoScrollIntoView, plgoBreakDuration}));
    EXPECT_EQ(ReadControlBarOptions(c, ccGUI, "ControlBar0", DefaultControlBarOptions),
              Set({cboVisible, cboSeparateAutomationButtons, cboAssistNextButton, cboGraphicButtons,
                   cboAutomationFlash, cboShowEvents, cboShowDuration}));
    EXPECT_EQ(ReadCartwallEmbeddedOptions(c, ccGUI, "Cartwall", DefaultCartwallEmbeddedOptions),
              Set({cweoVisibleAtStartup}));
    EXPECT_EQ(ReadCartwallWindowOptions(c, ccGUI, "Cartwall", DefaultCartwallWindowOptions),
              Set({cwwoOpenAtStartup, cwwoRememberPosition}));
    EXPECT_EQ(ReadCartwallOptions(c, ccGUI, "Cartwall", DefaultCartwallOptions),
              Set({cwoToolbar, cwoFavoritesTabs}));
    EXPECT_EQ(ReadPlayerOptions(c, ccGUI, "Player0_0", DefaultPlayerOptions),
              Set({poAdvancedPFL, poFlashEOFWarning, poNoButtonsInAutomation, poCueCategoryColors,
                   poCueInSeconds, poCueMode}));
    // The reader is the one used for players; the caller's default makes the difference. Carts
    // lose poAdvancedPFL and gain poItemColor and poDragging.
    EXPECT_EQ(ReadPlayerOptions(c, ccGUI, "Cart0", DefaultCartPlayerOptions),
              Set({poFlashEOFWarning, poNoButtonsInAutomation, poCueCategoryColors, poItemColor,
                   poCueInSeconds, poCueMode, poDragging}));
    EXPECT_EQ(ReadPlayerButtons(c, ccGUI, "Player0_0", DefaultPlayerButtons),
              Set({btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut}));
    EXPECT_EQ(ReadPlayerButtons(c, ccGUI, "Cart0", DefaultCartPlayerButtons),
              Set({btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut, btnPrevious,
                   btnNext}));
    EXPECT_EQ(ReadProgressBarOptions(c, ccGUI, "Playlist0", "ProgressBar", DefaultProgressBarOptions),
              Set({pboEnabled, pboRamp, pboSplit}));
    EXPECT_EQ(ReadProgressBarOptions(c, ccGUI, "ProgressBar", "", DefaultProgressPanelOptions),
              Set({pboEnabled, pboRamp, pboSplit, pboIgnoreCartwall}));
    EXPECT_EQ(
        ReadBrowserOptions(c, ccGUI, "Browser", DefaultBrowserOptions),
        Set({boSaveWithTemplate, boKeepOpen, boAlwaysShowRecycleBin, boFileDuration, boDirectoryAutoUpdate}));
    // The display mode is a single value, not a set, so the fallback comes back unchanged.
    EXPECT_EQ(ReadPlayerDisplayMode(c, ccGUI, "Player0_0", dmRemain, "DisplayMode"), dmRemain);
}

TEST_F(GuiOptionsTest, WritersStoreOneOnOffKeyPerOptionAndMasksLimitThem) {
    // Without a mask all six options are written, the absent ones as "off". The explicit "off"
    // matters: a missing key would let the default switch RememberPosition, StatusBar and
    // SaveConfirmation back on when the set is read.
    WriteMainFormOptions(Config(), ccGUI, "MainWindow", Set({mfoSmallIcons}));
    EXPECT_EQ(Lines("MainWindow"),
              (std::vector<std::string>{"RememberPosition=off", "StatusBar=off", "SaveConfirmation=off",
                                        "MinimizeToTray=off", "OpenSavePlaylist=off", "SmallIcons=on"}));
    EXPECT_EQ(ReadMainFormOptions(Config(), ccGUI, "MainWindow", DefaultMainFormOptions),
              Set({mfoSmallIcons}));

    // The last argument is the mask of options to write. poDragging is in the set but not in the
    // mask, so it gets no key.
    WritePlayerOptions(Config(), ccGUI, "Player0_0", Set({poCueMode, poDragging}), Set({poCueMode}));
    EXPECT_EQ(Lines("Player0_0"), std::vector<std::string>{"CueMode=on"});
    // An option in the mask but not in the set is stored as "off", here btnJump. Its line comes
    // first although the mask names it second.
    WritePlayerButtons(Config(), ccGUI, "Player0_1", Set({btnFadeOut}), Set({btnFadeOut, btnJump}));
    EXPECT_EQ(Lines("Player0_1"), (std::vector<std::string>{"ShowJumpButton=off", "ShowFadeOutButton=on"}));
    // Only two keys are stored for this section, so the other seven buttons come from the default.
    EXPECT_EQ(ReadPlayerButtons(Config(), ccGUI, "Player0_1", DefaultPlayerButtons),
              Set({btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut}));

    // 0x3F has six bits set, one for each of the six keys expected below, so the mask holds
    // nothing back.
    WriteProgressBarOptions(Config(), ccGUI, "Playlist1", "ProgressBar", Set({pboNearestRamp}),
                            TProgressBarOptions(0x3F));
    EXPECT_EQ(Lines("Playlist1"),
              (std::vector<std::string>{"ProgressBarEnabled=off", "ProgressBarRamp=off",
                                        "ProgressBarSplit=off", "ProgressBarNearestRamp=on",
                                        "ProgressBarAutoHide=off", "ProgressBarIgnoreCartwall=off"}));
    // The prefix is part of every key read; unprefixed keys are someone else's.
    Config().WriteOnOff(ccGUI, "Playlist1", "Enabled", true);
    // The stored "Enabled" does not switch pboEnabled on, because the reader looks for
    // "ProgressBarEnabled", which is "off".
    EXPECT_EQ(ReadProgressBarOptions(Config(), ccGUI, "Playlist1", "ProgressBar", DefaultProgressBarOptions),
              Set({pboNearestRamp}));
    // "true" counts as on when read, besides the "on" that the writers store. The empty default in
    // the next read leaves stored keys as the only source of options.
    Config().WriteString(ccGUI, "Playlist1", "ProgressBarAutoHide", "true");
    EXPECT_EQ(ReadProgressBarOptions(Config(), ccGUI, "Playlist1", "ProgressBar", {}),
              Set({pboNearestRamp, pboAutoHide}));

    WritePlayerDisplayMode(Config(), ccGUI, "Player0_0", dmBacktime, "DisplayMode");
    EXPECT_EQ(Config().ReadString(ccGUI, "Player0_0", "DisplayMode", ""), "Backtime");
    EXPECT_EQ(ReadPlayerDisplayMode(Config(), ccGUI, "Player0_0", dmRemain, "DisplayMode"), dmBacktime);
    // Mode names are matched with their case, so "backtime" is unknown and the fallback is
    // returned. dmBoth differs from the mode stored before, which shows that the old value is not
    // what comes back.
    Config().WriteString(ccGUI, "Player0_0", "DisplayMode", "backtime");
    EXPECT_EQ(ReadPlayerDisplayMode(Config(), ccGUI, "Player0_0", dmBoth, "DisplayMode"), dmBoth);
}

TEST(GuiOptionTextsTest, NamesCaptionsKeysAndCommandWords) {
    struct Case {
        std::string actual, expected;
    };
    // Names, captions, keys and icon names are separate texts for one value and need not resemble
    // each other: btnJump is stored as "ShowJumpButton" but captioned "Show Next button".
    const Case cases[] = {
        {MainFormOptionName(mfoOpenSavePlaylist), "OpenSavePlaylist"},
        {MainFormOptionCaption(mfoSmallIcons), "Use small icons"},
        {PlaylistGUIOptionName(plgoEOFWarningOverlay), "EOFWarningOverlay"},
        {PlaylistGUIOptionCaption(plgoFixedItemColors), "Item-specific colors have priority over skin.ini"},
        {PlaylistGUIOptionCaption(plgoBreakDuration), "Show break duration"},
        {ControlBarOptionCaption(cboBottom), "Position at bottom (default is at top)"},
        {CartwallEmbeddedOptionCaption(cweoStandaloneStretch),
         "Automatically stretch if no playlists are configured"},
        {CartwallWindowOptionCaption(cwwoOpenAtStartup), "Visible at startup"},
        {CartwallOptionName(cwoFavoritesButtons), "FavoritesButtons"},
        {PlayerOptionCaption(poCueMode), "Use \"stutter\" mode while cueing"},
        {PlayerButtonCaption(btnJump), "Show Next button"},
        {PlayerButtonConfigKey(btnFadeOut), "ShowFadeOutButton"},
        {PlayerButtonIconName(btnFadeOut), "fadeout"},
        {PlayerButtonIconName(btnPFL), "pfl"},
        {ProgressBarOptionCaption(pboIgnoreCartwall), "Ignore cartwall"},
        {BrowserOptionCaption(boSaveWithDesktop), "Save within desktop files (.vqd)"},
        {PlayerDisplayModeName(dmBoth), "Both"},
        {PlayerDisplayModeCaption(dmBacktime), "Backtiming mode"},
        {PlayerFontCategoryName(pfcState), "State"},
        {PlaylistFontCategoryName(plfcPlayerName), "PlayerName"},
        {PlaylistFontCategoryName(plfcComment), "Comment"},
        // Outside the enumerations.
        {MainFormOptionCaption(static_cast<TMainFormOption>(6)), "???"},
        {PlaylistGUIOptionCaption(static_cast<TPlaylistGUIOption>(24)), "???"},
        {PlayerButtonCaption(static_cast<TPlayerButton>(-1)), "???"},
        {PlayerDisplayModeCaption(static_cast<TPlayerDisplayMode>(4)), "???"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    std::string word = "unchanged";
    EXPECT_TRUE(BrowserCommandName(0, word));
    EXPECT_EQ(word, "FOCUS");
    EXPECT_TRUE(BrowserCommandName(9, word));
    EXPECT_EQ(word, "TOGGLE SELECT");
    // The word must be reset because it still holds "TOGGLE SELECT". Indexes 0 to 9 are valid; 10
    // and -1 return false and must leave the output argument untouched, which the last check
    // proves for both calls.
    word = "unchanged";
    EXPECT_FALSE(BrowserCommandName(10, word));
    EXPECT_FALSE(BrowserCommandName(-1, word));
    EXPECT_EQ(word, "unchanged");
}

} // namespace
} // namespace ondavera
