#pragma once

#include "core/object/shared_types.h"
#include "core/text/utils.h"
#include "gui/framework/gui_options.h"

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;
struct TConfigCounts;

// The cart wall's settings as the configuration dialog edits them; whether it is enabled
// and its grid live in the dialog's counts.
struct TCartwallConfigData {
    int EOFWarning = 0;
    std::string DefaultSet;
    TCartwallControlOptions ControlOptions;
    bool OwnWindow = false;
    TPlayerDisplayMode DisplayMode = dmRemain;
    TCartwallOptions Options;
    TCartwallEmbeddedOptions EmbeddedOptions;
    TCartwallWindowOptions WindowOptions;
    TPlayerOptions PlayerOptions;
    TPlayerButtons Buttons;
    TProgressBarOptions ProgressBarOptions;
    std::string TimeFormatRemain;
    std::string TimeFormatElapsed;
    std::string TimeFormatRamp;
    TPlayerCommand ClickCommand = pcNone;
    int Monitor = 0;
    std::vector<std::string> Favorites;

    bool operator==(const TCartwallConfigData&) const = default;
};

// The separate pre-listen player.
struct TExtraPFLConfigData {
    TColor Color = 0;
    int EOFWarning = 0;
    TPlayerDisplayMode DisplayMode = dmRemain;
    std::string TimeFormatRemain;
    std::string TimeFormatElapsed;
    std::string TimeFormatRamp;
    TPlayerOptions PlayerOptions;
    TProgressBarOptions ProgressBarOptions;

    bool operator==(const TExtraPFLConfigData&) const = default;
};

// What the cart wall pages show; NoButtonsInAutomation and the Jump button are kept as stored.
inline constexpr TPlayerOptions EditedCartPlayerOptions{0x3FBF};
inline constexpr TPlayerButtons EditedCartPlayerButtons{0x07DF};
// TruncateTime, NearestRamp, SwapArtistTitle, CueCategoryColors, CueAlternatives, CueInSeconds, CueMode.
inline constexpr TPlayerOptions EditedExtraPFLOptions{0x1BA1};

TCartwallConfigData ReadCartwallConfig(IConfiguration& config);
// Writes the counts' Enabled and grid with the rest. Favourite keys past the end of the list
// go; every other key of the two sections stays.
void WriteCartwallConfig(IConfiguration& config, const TConfigCounts& counts, const TCartwallConfigData& data);

TExtraPFLConfigData ReadExtraPFLConfig(IConfiguration& config);
void WriteExtraPFLConfig(IConfiguration& config, const TExtraPFLConfigData& data);

} // namespace ondavera
