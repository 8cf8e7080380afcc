#pragma once

#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "core/text/utils.h"
#include "gui/framework/gui_options.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace ondavera {

// What a player panel shows of its player, copied in one pass of reads; painting and the
// rules below read only this, so the window never waits on the player's lock.
struct TPlayerFacts {
    TPlayerState state = psEmpty;
    bool pfl = false;
    bool isNext = false;
    // Hook mode active (the item plays its hook).
    bool hookActive = false;
    TPlayerControlOptions controlOptions;
    bool hasItem = false;
    bool cueable = false;
    TTimeValue cueIn{0};
    bool itemColored = false;
    TColor itemColor = 0;
};

// The state words: "NEXT HOOK ", "ON AIR", "PFL PAUSE" ...
std::string PlayerStateCaption(const TPlayerFacts& facts);
// The panel's fill: the state's colour, then next, item colour and pre-listen overriding.
TColor PlayerStateColor(const TPlayerFacts& facts, const std::array<TColor, psNext + 1>& stateColors,
                        TPlayerOptions options);
// Which state's fonts the texts use.
TPlayerState PlayerFontState(const TPlayerFacts& facts);

bool PlayerButtonActive(TPlayerButton button, const TPlayerFacts& facts);
bool PlayerButtonEnabled(TPlayerButton button, const TPlayerFacts& facts);

// A click on the time: remain -> elapsed -> both -> remain (backtime -> remain).
TPlayerDisplayMode NextDisplayMode(TPlayerDisplayMode mode);

// Whether the EOF warning colour shows: within `warning` of `end`, for the first half of
// every second that remains.
bool EOFFlashOn(TTimeValue end, TTimeValue position, TTimeValue warning);

// The end the countdown counts to while hook mode is active: the smallest of the duration
// and the hook-out and hook-fade positions above 0.
TTimeValue HookDisplayEnd(TTimeValue duration, TTimeValue hookOut, TTimeValue hookFade);

// The time text outside ramps ("-00:05", "+00:03", "00:03 / 00:05"); backtime is written
// by the caller from the clock.
std::string PlayerTimeText(TPlayerDisplayMode mode, TTimeValue position, TTimeValue end,
                           const std::string& elapsedFormat, const std::string& remainFormat, bool truncate);

// The base line of the name, state and time: above the progress bar and the button row.
// The row keeps its space whenever buttons are configured, even when none are drawn.
int PlayerBaseLine(int height, int barMargin, int barHeight, bool barEnabled, bool buttonsConfigured,
                   int buttonSize);

// An option command of a panel: "<ID> GUIOPTION <name> ON|OFF|ON/OFF" (keyword "GUIOPTION"
// or "PROGRESSBAR"). The ID and keyword are matched exactly; the name is returned upper case.
struct TOptionCommand {
    std::string name;
    // 1 on, 0 off, -1 toggle.
    int mode = -1;
};
std::optional<TOptionCommand> ParseOptionCommand(const std::string& id, const std::string& keyword,
                                                 const std::string& text);

// Applies an option command to a set whose names `nameOf` gives (without prefix); answers
// whether a name matched.
template <typename E, typename NameOf>
bool ApplyOptionCommand(TEnumSet<E>& set, const TOptionCommand& command, int count, NameOf nameOf) {
    for (int i = 0; i < count; ++i) {
        const E value = static_cast<E>(i);
        std::string name = nameOf(value);
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (name != command.name) {
            continue;
        }
        const bool on = command.mode < 0 ? !set.Contains(value) : command.mode == 1;
        on ? set.Include(value) : set.Exclude(value);
        return true;
    }
    return false;
}

} // namespace ondavera
