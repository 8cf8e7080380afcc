/*
 * Checks the working copy of playlist and player settings against a real folder of settings files,
 * without the dialog. Each session opens the store, reads counts and settings, applies an edit and
 * writes back, and its end releases the store so that the next opening sees the files. The tests
 * cover sections beyond lowered counts, stored keys that Write must leave alone, and a full round
 * trip whose second save has to reproduce the files exactly.
 */
#include "core/settings/ini_configuration.h"
#include "core/text/enum_texts.h"
#include "dialogs/config/config_tree.h"
#include "dialogs/config/pages/playlist_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace ondavera {
namespace {

// A settings folder opened and closed like the program does: the store writes its files when
// it goes.
class PlaylistSettingsTest : public ::testing::Test {
protected:
    Ref<IConfiguration> Open() { return Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())); }

    // Reads the folder, lets `edit` change the working copy and counts, saves.
    template <class F> void Session(F edit) {
        // The order matters: counts and settings are read before the edit, so the edit works on
        // stored values or defaults, and Write then gets both. The local reference goes at the end
        // of the session, which puts the files in place for the next Open or Files call.
        Ref<IConfiguration> config = Open();
        TConfigCounts counts;
        counts.Read(*config);
        TPlaylistSettings settings;
        settings.Read(*config);
        edit(settings, counts);
        settings.Write(*config, counts);
    }

    void Store(const char* category, const char* section, const char* key, const char* value) {
        // The store lives only for this statement, so the value is in its file before the next
        // opening.
        Open()->WriteString(category, section, key, value);
    }

    // Reads in binary so that line endings take part in the comparison. The map is keyed by file
    // name, which makes the result independent of the order in which the folder is listed.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files[entry.path().filename().string()] = text.str();
        }
        return files;
    }

    test::TTempDir dir;
};

TEST_F(PlaylistSettingsTest, LoweredCountsKeepTheSectionsOutsideThem) {
    Session([](TPlaylistSettings& s, TConfigCounts& c) {
        c.playlistCount = 3;
        // One entry per playlist. Player(2, 2) below is the third player of the third playlist,
        // just inside its count of 3, so its name is written.
        c.playerCounts = {2, 2, 3};
        s.Playlist(2).BacktimingPrefixRelative = "after ";
        s.Player(2, 2).Name = "Jingles";
    });
    Session([](TPlaylistSettings&, TConfigCounts& c) {
        c.playlistCount = 1;
        c.playerCounts[0] = 1;
    });
    Ref<IConfiguration> config = Open();
    EXPECT_EQ(config->ReadInteger(ccMain, "General", "PlaylistCount", -1), 1);
    // Playlist2 lies outside the new count of 1, yet its own player count must still read 3.
    EXPECT_EQ(config->ReadInteger(ccMain, "Playlist2", "PlayerCount", -1), 3);
    // Raising the counts again shows the values stored before.
    TPlaylistSettings settings;
    settings.Read(*config);
    EXPECT_EQ(settings.Playlist(2).BacktimingPrefixRelative, "after ");
    EXPECT_EQ(settings.Player(2, 2).Name, "Jingles");
    EXPECT_EQ(settings.Player(0, 1).Name, "B");
    TConfigCounts counts;
    counts.Read(*config);
    EXPECT_EQ(counts.PlayerCount(2), 3);
}

TEST_F(PlaylistSettingsTest, StoredValuesTheDialogDoesNotOwnSurvive) {
    // Empty prefixes are a choice; NEXT cannot be picked but must not be lost; Dragging and the
    // Jump, Previous and Next buttons have no control and keep what is stored.
    Store(ccGUI, "Playlist0", "BacktimingPrefixFixed", "");
    Store(ccGUI, "Player0_0", "ClickCommand", "Next");
    Store(ccGUI, "Player0_0", "Dragging", "on");
    Store(ccGUI, "Player0_0", "ShowJumpButton", "on");
    Store(ccGUI, "Player0_0", "ShowNextButton", "off");
    Store(ccGUI, "Player0_1", "ClickCommand", "Sideways");
    Session([](TPlaylistSettings& s, TConfigCounts&) {
        EXPECT_EQ(s.Playlist(0).BacktimingPrefixFixed, "");
        EXPECT_EQ(s.Playlist(0).BacktimingPrefixFixedSoft, "~ ");
        // "Next" is a known command text and reads as pcNext, while the unknown "Sideways" reads
        // as pcNone.
        EXPECT_EQ(s.Player(0, 0).ClickCommand, pcNext);
        EXPECT_EQ(s.Player(0, 1).ClickCommand, pcNone);
        // The working copy now disagrees with the file: Dragging is excluded though "on" is
        // stored, and the button set is empty. Write must leave the Dragging, Jump and Next keys
        // as they were, while the start button, which does have a control, becomes "off".
        s.Player(0, 0).GUIOptions.Exclude(poDragging);
        s.Player(0, 0).Buttons = TPlayerButtons{};
    });
    Ref<IConfiguration> config = Open();
    EXPECT_EQ(config->ReadString(ccGUI, "Playlist0", "BacktimingPrefixFixed", "missing"), "");
    EXPECT_EQ(config->ReadStringSafe(ccGUI, "Playlist0", "BacktimingPrefixFixedSoft", "missing"), "~ ");
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "ClickCommand", ""), PlayerCommandToStr(pcNext));
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "Dragging", ""), "on");
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "ShowJumpButton", ""), "on");
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "ShowNextButton", ""), "off");
    // This key was never stored, so Write must not create it either; "missing" tells an absent key
    // from an empty one.
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "ShowPreviousButton", "missing"), "missing");
    EXPECT_EQ(config->ReadString(ccGUI, "Player0_0", "ShowStartButton", ""), "off");
    // A missing player count is the two players the playback control starts.
    EXPECT_EQ(config->ReadInteger(ccMain, "Playlist0", "PlayerCount", -1), 2);
    EXPECT_EQ(config->ReadString(ccMain, "Player0_1", "Name", ""), "B");
    EXPECT_EQ(config->ReadInteger(ccMain, "Player0_1", "EOFWarning", -1), 0);
    // With two players, indexes 0 and 1 are written and index 2 gets no name.
    EXPECT_EQ(config->ReadString(ccMain, "Player0_2", "Name", "missing"), "missing");
}

TEST_F(PlaylistSettingsTest, EveryValueRoundTripsAndASecondSaveChangesNoByte) {
    // Turns over the bits under the mask, so each of them differs from the value read and a bit
    // lost in saving or loading shows up. For instance 0x0F turns 0x05 into 0x0A. The result keeps
    // the type of the set passed in.
    auto flip = [](auto set, std::uint32_t mask) { return decltype(set){set.Bits() ^ mask}; };
    TPlaylistConfigData pl;
    TPlayerConfigData pr;
    Session([&](TPlaylistSettings& s, TConfigCounts& c) {
        c.playlistCount = 2;
        c.playerCounts = {3, 1};
        // The copies live outside the lambda so that the second session can compare whole
        // structures with them.
        pl = s.Playlist(1);
        pl.PlaybackControlOptions = flip(pl.PlaybackControlOptions, 0x3FF);
        pl.GUIOptions = flip(pl.GUIOptions, 0xFFFFFF);
        pl.ControlBarOptions = flip(pl.ControlBarOptions, 0xFF);
        pl.ProgressBarOptions = flip(pl.ProgressBarOptions, 0x0F);
        pl.MaxHistoryCount = 250;
        // Empty text, a trailing blank and a lone blank are the values that trimming or falling
        // back to a default would lose.
        pl.BacktimingPrefixFixed = "";
        pl.BacktimingPrefixFixedSoft = "soft ";
        pl.BacktimingPrefixAbsolute = "@";
        pl.BacktimingPrefixRelative = " ";
        pl.TimeFormatDuration = "hh:nn:ss";
        pl.TimeFormatRamp = "ss.u";
        s.Playlist(1) = pl;
        pr = s.Player(0, 2);
        // The quotes belong to the name itself, so they must come back as part of the value.
        pr.Name = "\"Studio B\"";
        pr.Color = 0x00FF8000;
        pr.EOFWarning = 1000;
        pr.GUIOptions = flip(pr.GUIOptions, 0x1FFF);
        pr.ControlOptions = flip(pr.ControlOptions, 0x3FFFFF);
        // The mask 0x1DF covers bits 0 to 8 except bit 5 (0x20), which keeps the value it was read
        // with.
        pr.Buttons = flip(pr.Buttons, 0x1DF);
        pr.ProgressBarOptions = flip(pr.ProgressBarOptions, 0x0F);
        pr.ClickCommand = pcStartFadeOut;
        pr.DisplayMode = dmBacktime;
        pr.TimeFormatRemain = "nn:ss.zzz";
        pr.TimeFormatElapsed = "custom";
        pr.TimeFormatRamp = "";
        s.Player(0, 2) = pr;
    });
    // Taken after the session has released its store, so it shows the finished files.
    const auto first = Files();
    Session([&](TPlaylistSettings& s, TConfigCounts& c) {
        EXPECT_EQ(c.playlistCount, 2);
        EXPECT_EQ(c.PlayerCount(0), 3);
        EXPECT_EQ(s.Playlist(1), pl);
        EXPECT_EQ(s.Player(0, 2), pr);
    });
    EXPECT_EQ(Files(), first);
}

} // namespace
} // namespace ondavera
