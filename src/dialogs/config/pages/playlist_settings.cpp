/*
 * Moves the settings of the playlists and their players between the configuration and the working
 * copy that the dialog edits. Read fills each record, with a default for a missing key, while
 * Write stores the records inside the given counts. The two methods mirror each other: a key must
 * have the same configuration, section and name in both, or a saved value does not come back. Read
 * has to run before Write, since Write would otherwise store the bare member defaults over the
 * user's values.
 */
#include "dialogs/config/pages/playlist_settings.h"

#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "dialogs/config/config_tree.h"
#include "playout/playback_control.h"
#include "playout/player_control.h"

#include <algorithm>

namespace ondavera {

namespace {

constexpr TColor PlayerDefaultColor = 255;
// The player control's own defaults: opening and saving the dialog must not change them.
constexpr int PlayerDefaultEOFWarning = 0;

// p and q count from 0 here although the dialog's captions count from 1: the player captioned
// "Playlist 2, Player 3" has the section Player1_2.
std::string PlaylistSection(int p) { return Format("Playlist%d", p); }
std::string PlayerSection(int p, int q) { return Format("Player%d_%d", p, q); }

} // namespace

// Goes through ten playlists with ten players each, 100 player sections in all, and overwrites the
// records, so edits not yet written are lost when it runs again.
void TPlaylistSettings::Read(IConfiguration& config) {
    for (int p = 0; p < MaxPlaylists; ++p) {
        const std::string section = PlaylistSection(p);
        TPlaylistConfigData& pl = Playlist(p);
        pl.PlaybackControlOptions =
            ReadPlaybackControlOptions(config, ccMain, section, DefaultPlaybackControlOptions);
        pl.GUIOptions = ReadPlaylistGUIOptions(config, ccGUI, section, DefaultPlaylistGUIOptions);
        // The control bar has a section of its own: playlist 0 keeps these options in ControlBar0
        // and not in Playlist0.
        pl.ControlBarOptions =
            ReadControlBarOptions(config, ccGUI, Format("ControlBar%d", p), DefaultControlBarOptions);
        pl.ProgressBarOptions =
            ReadProgressBarOptions(config, ccGUI, section, "ProgressBar", DefaultProgressBarOptions);
        // The limits match the range of udPlaylistMaxHistoryCount, so the control shows what the
        // record holds. A stored 20000 becomes 10000 and a stored -5 becomes 0, and the next Write
        // saves the clamped number.
        pl.MaxHistoryCount = std::clamp(config.ReadInteger(ccMain, section, "MaxHistoryCount", 0), 0, 10000);
        // A missing key gives the view's default; a stored empty prefix reads as empty, with
        // ReadString as well.
        pl.BacktimingPrefixFixed = config.ReadStringSafe(ccGUI, section, "BacktimingPrefixFixed", "= ");
        pl.BacktimingPrefixFixedSoft = config.ReadStringSafe(ccGUI, section, "BacktimingPrefixFixedSoft", "~ ");
        pl.BacktimingPrefixAbsolute = config.ReadStringSafe(ccGUI, section, "BacktimingPrefixAbsolute", "");
        pl.BacktimingPrefixRelative = config.ReadStringSafe(ccGUI, section, "BacktimingPrefixRelative", "+ ");
        pl.TimeFormatDuration = config.ReadStringSafe(ccGUI, section, "TimeFormatDuration", "nn:ss");
        pl.TimeFormatRamp = config.ReadStringSafe(ccGUI, section, "TimeFormatRamp", "ss");
        for (int q = 0; q < MaxPlayers; ++q) {
            const std::string ps = PlayerSection(p, q);
            TPlayerConfigData& pr = Player(p, q);
            // A player without a stored name gets a letter by its index: q = 0 gives A, q = 9
            // gives J.
            pr.Name = config.ReadString(ccMain, ps, "Name", std::string(1, static_cast<char>('A' + q)));
            pr.Color = config.ReadInteger(ccMain, ps, "Color", PlayerDefaultColor);
            // Clamped to the range of udPlayerEOFWarning, 0 to 1000.
            pr.EOFWarning =
                std::clamp(config.ReadInteger(ccMain, ps, "EOFWarning", PlayerDefaultEOFWarning), 0, 1000);
            pr.GUIOptions = ReadPlayerOptions(config, ccGUI, ps, DefaultPlayerOptions);
            pr.ControlOptions = ReadPlayerControlOptions(config, ccMain, ps, DefaultPlayerControlOptions);
            pr.Buttons = ReadPlayerButtons(config, ccGUI, ps, DefaultPlayerButtons);
            pr.ProgressBarOptions =
                ReadProgressBarOptions(config, ccGUI, ps, "ProgressBar", DefaultProgressBarOptions);
            pr.ClickCommand = ReadPlayerCommand(config, ccGUI, ps, pcNone, "ClickCommand");
            pr.DisplayMode = ReadPlayerDisplayMode(config, ccGUI, ps, dmRemain, "DisplayMode");
            pr.TimeFormatRemain = config.ReadString(ccGUI, ps, "TimeFormatRemain", "nn:ss");
            pr.TimeFormatElapsed = config.ReadString(ccGUI, ps, "TimeFormatElapsed", "nn:ss");
            pr.TimeFormatRamp = config.ReadString(ccGUI, ps, "TimeFormatRamp", "ss");
        }
    }
}

// The counts are clamped before they serve as loop bounds, because the arrays are indexed with []
// below, which checks no range. A playlistCount of 12 writes ten playlists, and one of 0 writes
// PlaylistCount alone.
void TPlaylistSettings::Write(IConfiguration& config, const TConfigCounts& counts) const {
    const int playlistCount = std::clamp(counts.playlistCount, 0, MaxPlaylists);
    config.WriteInteger(ccMain, "General", "PlaylistCount", playlistCount);
    for (int p = 0; p < playlistCount; ++p) {
        const std::string section = PlaylistSection(p);
        const TPlaylistConfigData& pl = playlists_[static_cast<std::size_t>(p)];
        // At least one player is written for each playlist, so a count of 0 is stored as 1 and the
        // loop below still saves player 0.
        const int playerCount = std::clamp(counts.PlayerCount(p), 1, MaxPlayers);
        config.WriteInteger(ccMain, section, "PlayerCount", playerCount);
        WritePlaybackControlOptions(config, ccMain, section, pl.PlaybackControlOptions);
        config.WriteInteger(ccMain, section, "MaxHistoryCount", pl.MaxHistoryCount);
        WritePlaylistGUIOptions(config, ccGUI, section, pl.GUIOptions);
        WriteControlBarOptions(config, ccGUI, Format("ControlBar%d", p), pl.ControlBarOptions);
        // The mask names the options the dialog edits and goes along with the full set; options
        // outside it are not the dialog's to change.
        WriteProgressBarOptions(config, ccGUI, section, "ProgressBar", pl.ProgressBarOptions,
                                EditedProgressBarOptions);
        config.WriteString(ccGUI, section, "BacktimingPrefixFixed", pl.BacktimingPrefixFixed);
        config.WriteString(ccGUI, section, "BacktimingPrefixFixedSoft", pl.BacktimingPrefixFixedSoft);
        config.WriteString(ccGUI, section, "BacktimingPrefixAbsolute", pl.BacktimingPrefixAbsolute);
        config.WriteString(ccGUI, section, "BacktimingPrefixRelative", pl.BacktimingPrefixRelative);
        config.WriteString(ccGUI, section, "TimeFormatDuration", pl.TimeFormatDuration);
        config.WriteString(ccGUI, section, "TimeFormatRamp", pl.TimeFormatRamp);
        for (int q = 0; q < playerCount; ++q) {
            const std::string ps = PlayerSection(p, q);
            const TPlayerConfigData& pr = players_[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)];
            config.WriteString(ccMain, ps, "Name", pr.Name);
            config.WriteInteger(ccMain, ps, "Color", pr.Color);
            config.WriteInteger(ccMain, ps, "EOFWarning", pr.EOFWarning);
            WritePlayerControlOptions(config, ccMain, ps, pr.ControlOptions);
            WritePlayerOptions(config, ccGUI, ps, pr.GUIOptions, EditedPlayerOptions);
            WriteProgressBarOptions(config, ccGUI, ps, "ProgressBar", pr.ProgressBarOptions,
                                    EditedProgressBarOptions);
            WritePlayerButtons(config, ccGUI, ps, pr.Buttons, EditedPlayerButtons);
            WritePlayerCommand(config, ccGUI, ps, pr.ClickCommand, "ClickCommand");
            WritePlayerDisplayMode(config, ccGUI, ps, pr.DisplayMode, "DisplayMode");
            config.WriteString(ccGUI, ps, "TimeFormatRemain", pr.TimeFormatRemain);
            config.WriteString(ccGUI, ps, "TimeFormatElapsed", pr.TimeFormatElapsed);
            config.WriteString(ccGUI, ps, "TimeFormatRamp", pr.TimeFormatRamp);
        }
    }
}

} // namespace ondavera
