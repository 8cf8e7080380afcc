// The player's commands: toggles resolved by state, and the command texts addressed to its
// command ID. The texts are compared as text: the command ID and the command words (one of
// them translated) are never read as patterns.

#include "playout/player_control.h"

#include "core/text/command_words.h"
#include "core/text/enum_texts.h"
#include "core/text/text.h"

#include <cstdint>
#include <string_view>

namespace ondavera {


// Turns a toggle into a definite command by looking at the state, then hands it to the owner
// through OnCommand; nothing is carried out here. Without a handler the command is dropped.
void TPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand) {
    if (!OnCommand) {
        return;
    }
    UpdateScope update(*this);
    const TPlayerState state = state_;
    auto in = [state](std::initializer_list<TPlayerState> states) {
        for (TPlayerState s : states) {
            if (s == state) {
                return true;
            }
        }
        return false;
    };
    TPlayerCommand resolved = iCommand;
    switch (iCommand) {
    case pcStartPause:
        // At psEOF this resolves to a pause, not to a new start.
        resolved = in({psPlaying, psEOF}) ? pcPause : pcStart;
        break;
    case pcPauseStop:
        resolved = state == psPlaying ? pcPause : pcStop;
        break;
    case pcStartPauseStop:
        // An empty player also resolves to a start, which leaves it to the owner what starting
        // without an item means.
        if (in({psEmpty, psLoaded, psPaused})) {
            resolved = pcStart;
        } else if (state == psPlaying) {
            resolved = pcPause;
        } else {
            resolved = pcStop;
        }
        break;
    case pcStartStop:
        // A paused player is stopped here, not resumed; the fade variant below draws the line at
        // the same states.
        resolved = in({psPlaying, psEOF, psError, psPaused}) ? pcStop : pcStart;
        break;
    case pcStartFadeOut:
        resolved = in({psPlaying, psEOF, psError, psPaused}) ? pcFadeOut : pcStart;
        break;
    case pcPFLOnOff:
        resolved = pfl_ ? pcPFLOff : pcPFLOn;
        break;
    default:
        break;
    }
    OnCommand(this, resolved);
    update.End();
}

// Tries the volume form, then the option form, then the plain commands. Text that fits none of
// them is ignored without an error.
void TPlayerControl::ExecuteCommandString(const std::string& text) {
    const std::string id = GetCommandID();
    const std::string_view input(text);
    const std::string volumePrefix = id + " VOLUME";
    std::string_view number;
    if (WordWithArgument(input, volumePrefix, number)) {
        char sign = 0;
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
            sign = number.front();
            number.remove_prefix(1);
        }
        std::int64_t value = 0;
        std::size_t at = 0;
        // Digits up to the end of the text, nothing after them.
        if (ReadNumber(number, at, 1000, value) && at == number.size()) {
            const std::int64_t volume = GetVolume();
            std::int64_t target = value;
            // A sign makes the number relative to the current volume, and the result is held
            // between 0 and 100: at volume 95, "+10" gives 105 and is set to 100; at volume 5,
            // "-10" gives -5 and is set to 0. Without a sign, 250 becomes 100.
            if (sign == '+') {
                target = volume + value;
                if (target > 99) {
                    target = 100;
                }
            } else if (sign == '-') {
                target = volume - value;
                if (target < 1) {
                    target = 0;
                }
            } else if (target >= 100) {
                target = 100;
            }
            SetVolume(static_cast<std::uint8_t>(target));
            return;
        }
    }
    const std::string optionPrefix = id + " OPTION";
    if (input.substr(0, optionPrefix.size()) == optionPrefix) {
        std::string_view option;
        std::string_view word;
        if (SplitOption(input.substr(optionPrefix.size()), option, word)) {
            const std::string wanted = UpperCase(option);
            const TPlayerControlOptions runtime = GetRuntimeOptions();
            for (int i = poAutoLoad; i <= poResetHook; ++i) {
                const auto candidate = static_cast<TPlayerControlOption>(i);
                // Options outside the runtime set cannot be switched by text; the name is compared
                // without regard to case.
                if (!runtime.Contains(candidate) || UpperCase(PlayerControlOptionToStr(candidate)) != wanted) {
                    continue;
                }
                TPlayerControlOptions options = GetOptions();
                // ON/OFF toggles: it includes the option when it is not set and otherwise falls to
                // the exclusion below, as does any word other than ON.
                if (word == "ON" || (word == "ON/OFF" && !options.Contains(candidate))) {
                    options.Include(candidate);
                } else {
                    options.Exclude(candidate);
                }
                SetOptions(options);
            }
            return;
        }
    }
    for (int i = pcNone; i <= pcPrevious; ++i) {
        const auto command = static_cast<TPlayerCommand>(i);
        // The whole text must match, so a command followed by anything else is not recognised.
        if (text == id + " " + PlayerCommandToText(command)) {
            ExecutePlayerCommand(command);
            return;
        }
    }
}

} // namespace ondavera
