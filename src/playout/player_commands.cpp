// The player's commands: toggles resolved by state, and the command texts addressed to its
// command ID. The texts are compared as text: the command ID and the command words (one of
// them translated) are never read as patterns.

#include "playout/player_control.h"

#include "core/text/enum_texts.h"

#include <cstdint>
#include <string_view>

namespace ondavera {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A run of digits to the end of `text`, capped at `cap`: a number too long for any integer
// still reads as "very large", never as a failure or a wrapped value.
bool ReadNumber(std::string_view text, std::int64_t cap, std::int64_t& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        if (value < cap) {
            value = value * 10 + (c - '0');
        }
    }
    if (value > cap) {
        value = cap;
    }
    return true;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

std::string UpperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// The option text and its switch word of "OPTION<blanks><option><blank><ON|OFF|ON/OFF>"
// after the prefix: the option text runs from the first non-blank to the blank before the
// last word, so trailing blanks stay in it.
bool SplitOption(std::string_view rest, std::string_view& option, std::string_view& word) {
    static constexpr std::string_view Words[] = {"ON/OFF", "OFF", "ON"};
    for (std::string_view candidate : Words) {
        if (rest.size() <= candidate.size() || rest.substr(rest.size() - candidate.size()) != candidate) {
            continue;
        }
        const std::string_view middle = rest.substr(0, rest.size() - candidate.size());
        if (!IsBlank(middle.back())) {
            continue;
        }
        // One blank before the option text and one after it at least.
        if (middle.size() < 2 || !IsBlank(middle.front())) {
            return false;
        }
        std::size_t begin = SkipBlanks(middle, 0);
        if (begin > middle.size() - 1) {
            begin = middle.size() - 1;
        }
        option = middle.substr(begin, middle.size() - 1 - begin);
        if (option.find('\n') != std::string_view::npos) {
            return false;
        }
        word = candidate;
        return true;
    }
    return false;
}

} // namespace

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
        resolved = in({psPlaying, psEOF}) ? pcPause : pcStart;
        break;
    case pcPauseStop:
        resolved = state == psPlaying ? pcPause : pcStop;
        break;
    case pcStartPauseStop:
        if (in({psEmpty, psLoaded, psPaused})) {
            resolved = pcStart;
        } else if (state == psPlaying) {
            resolved = pcPause;
        } else {
            resolved = pcStop;
        }
        break;
    case pcStartStop:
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

void TPlayerControl::ExecuteCommandString(const std::string& text) {
    const std::string id = GetCommandID();
    const std::string_view input(text);
    const std::string volumePrefix = id + " VOLUME";
    if (input.substr(0, volumePrefix.size()) == volumePrefix && input.size() > volumePrefix.size() &&
        IsBlank(input[volumePrefix.size()])) {
        const std::size_t at = SkipBlanks(input, volumePrefix.size());
        std::string_view number = input.substr(at);
        char sign = 0;
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
            sign = number.front();
            number.remove_prefix(1);
        }
        std::int64_t value = 0;
        if (ReadNumber(number, 1000, value)) {
            const std::int64_t volume = GetVolume();
            std::int64_t target = value;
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
            const std::string wanted = UpperAscii(option);
            const TPlayerControlOptions runtime = GetRuntimeOptions();
            for (int i = poAutoLoad; i <= poResetHook; ++i) {
                const auto candidate = static_cast<TPlayerControlOption>(i);
                if (!runtime.Contains(candidate) || UpperAscii(PlayerControlOptionToStr(candidate)) != wanted) {
                    continue;
                }
                TPlayerControlOptions options = GetOptions();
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
        if (text == id + " " + PlayerCommandToText(command)) {
            ExecutePlayerCommand(command);
            return;
        }
    }
}

} // namespace ondavera
