#pragma once

#include "core/object/shared_types.h"
#include "core/text/utils.h"
#include "gui/framework/gui_options.h"

#include <array>
#include <string>

namespace ondavera {

class IConfiguration;
struct TConfigCounts;

// One playlist's settings as the configuration dialog edits them. Its player count lives in
// the dialog's counts, which the engine information and the device tree share.
struct TPlaylistConfigData {
    TPlaybackControlOptions PlaybackControlOptions;
    TPlaylistGUIOptions GUIOptions;
    TControlBarOptions ControlBarOptions;
    TProgressBarOptions ProgressBarOptions;
    int MaxHistoryCount = 0;
    std::string BacktimingPrefixFixed;
    std::string BacktimingPrefixFixedSoft;
    std::string BacktimingPrefixAbsolute;
    std::string BacktimingPrefixRelative;
    std::string TimeFormatDuration;
    std::string TimeFormatRamp;

    bool operator==(const TPlaylistConfigData&) const = default;
};

struct TPlayerConfigData {
    std::string Name;
    TColor Color = 0;
    int EOFWarning = 0;
    TPlayerOptions GUIOptions;
    TPlayerControlOptions ControlOptions;
    TPlayerButtons Buttons;
    TProgressBarOptions ProgressBarOptions;
    TPlayerCommand ClickCommand = pcNone;
    TPlayerDisplayMode DisplayMode = dmRemain;
    std::string TimeFormatRemain;
    std::string TimeFormatElapsed;
    std::string TimeFormatRamp;

    bool operator==(const TPlayerConfigData&) const = default;
};

// The options the player pages show; the others (Dragging; Jump, Previous, Next) are kept
// as stored.
inline constexpr TPlayerOptions EditedPlayerOptions{0x1FFF};
inline constexpr TPlayerButtons EditedPlayerButtons{0x01DF};
inline constexpr TProgressBarOptions EditedProgressBarOptions{0x0F};

// The working copy of all ten playlists with ten players each, read whole whatever the
// counts are, so that lowering a count and raising it again loses nothing.
class TPlaylistSettings {
public:
    static constexpr int MaxPlaylists = 10;
    static constexpr int MaxPlayers = 10;

    void Read(IConfiguration& config);
    // Writes PlaylistCount and the playlists and players inside the counts; sections outside
    // them are neither written nor erased.
    void Write(IConfiguration& config, const TConfigCounts& counts) const;

    TPlaylistConfigData& Playlist(int p) { return playlists_.at(static_cast<std::size_t>(p)); }
    TPlayerConfigData& Player(int p, int q) {
        return players_.at(static_cast<std::size_t>(p)).at(static_cast<std::size_t>(q));
    }

private:
    std::array<TPlaylistConfigData, MaxPlaylists> playlists_{};
    std::array<std::array<TPlayerConfigData, MaxPlayers>, MaxPlaylists> players_{};
};

} // namespace ondavera
