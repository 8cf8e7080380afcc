/*
 * Works out what a player panel shows from a snapshot of facts and plain numbers: caption, colour,
 * fonts, button states, time text and layout. The functions keep no state and touch no player, so
 * they can be called in any order. Usable and OwnOutput hold the conditions the button rules
 * share. The parser at the end stands apart and turns command text into an option name and a
 * switch mode.
 */
#include "gui/players/player_panel_rules.h"

#include <cctype>

namespace ondavera {

// The parts of a loaded caption each end in a space and nothing trims them, so a next item in hook
// mode gives "NEXT HOOK ". States without a case, such as psEmpty, give an empty text, or "PFL "
// during pre-listen.
std::string PlayerStateCaption(const TPlayerFacts& f) {
    std::string caption;
    switch (f.state) {
    case psLoading:
        caption = "LOADING";
        break;
    case psLoaded:
        if (f.isNext) {
            caption = "NEXT ";
        }
        if (f.controlOptions.Contains(poHookMode)) {
            caption += "HOOK ";
        } else if (f.cueable && f.cueIn > TTimeValue{0}) {
            caption += "CUE ";
        }
        break;
    case psPlaying:
        caption = f.hookActive ? "HOOK ON AIR" : "ON AIR";
        break;
    case psFading:
        caption = "FADE";
        break;
    case psEOF:
        caption = "EOF";
        break;
    case psError:
        caption = "ERROR";
        break;
    case psPaused:
        caption = "PAUSE";
        break;
    default:
        break;
    }
    return f.pfl ? "PFL " + caption : caption;
}

TColor PlayerStateColor(const TPlayerFacts& f, const std::array<TColor, psNext + 1>& colors,
                        TPlayerOptions options) {
    // Later assignments win, so the order of these tests is the priority: item colour beats next,
    // and pre-listen beats both in every state.
    TColor color = colors[f.state];
    if (f.state == psLoaded && f.isNext) {
        color = colors[psNext];
    }
    if (options.Contains(poItemColor) && (f.state == psLoaded || f.state == psPaused) && f.itemColored) {
        color = f.itemColor;
    }
    if (f.pfl) {
        color = colors[psPFL];
    }
    return color;
}

// Unlike the colour, pre-listen changes the fonts in psLoaded only; a paused player on pre-listen
// keeps the psPaused fonts.
TPlayerState PlayerFontState(const TPlayerFacts& f) {
    if (f.state == psLoaded && f.pfl) {
        return psPFL;
    }
    if (f.state == psLoaded && f.isNext) {
        return psNext;
    }
    return f.state;
}

namespace {

bool Usable(const TPlayerFacts& f) {
    return f.state != psEmpty && f.state != psError;
}

// False only while pre-listen is on without poIndependentPFL; start, stop, pause and fade-out are
// then disabled.
bool OwnOutput(const TPlayerFacts& f) {
    return f.controlOptions.Contains(poIndependentPFL) || !f.pfl;
}

} // namespace

bool PlayerButtonActive(TPlayerButton button, const TPlayerFacts& f) {
    switch (button) {
    case btnStart:
        return f.state == psPlaying;
    case btnStop:
        return f.state == psLoaded && OwnOutput(f);
    case btnPause:
        return f.state == psPaused && OwnOutput(f);
    case btnPFL:
        return f.pfl;
    case btnLoop:
        return f.controlOptions.Contains(poLoopAudio) && Usable(f);
    case btnHook:
        return f.controlOptions.Contains(poHookMode) && Usable(f);
    case btnFadeOut:
        return f.state == psFading;
    default:
        return false;
    }
}

bool PlayerButtonEnabled(TPlayerButton button, const TPlayerFacts& f) {
    switch (button) {
    case btnStart:
    case btnStop:
    case btnPause:
    case btnFadeOut:
        return Usable(f) && OwnOutput(f);
    // Close, previous and next don't ask Usable, so they stay enabled in psError.
    case btnClose:
        return f.state != psEmpty && f.state != psPlaying && f.state != psFading;
    case btnPFL:
        return Usable(f) && (f.controlOptions.Contains(poIndependentPFL) || f.state == psLoaded ||
                             f.state == psEOF || f.state == psPaused);
    case btnLoop:
    case btnHook:
        return Usable(f);
    case btnPrevious:
    case btnNext:
        return f.state == psLoaded || f.state == psEOF || f.state == psError || f.state == psStopped;
    default:
        return false;
    }
}

TPlayerDisplayMode NextDisplayMode(TPlayerDisplayMode mode) {
    switch (mode) {
    case dmRemain:
        return dmElapsed;
    case dmElapsed:
        return dmBoth;
    default:
        return dmRemain;
    }
}

// With end 10 s and warning 5 s, position 5 s is still outside the window. At 5.3 s the remaining
// 4700 ms leave 700, so the colour is off; at 5.6 s, 4400 ms leave 400, so it is on.
bool EOFFlashOn(TTimeValue end, TTimeValue position, TTimeValue warning) {
    if (warning <= TTimeValue{0} || position <= end - warning) {
        return false;
    }
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - position).count();
    // A negative remainder (past the end) still blinks in step.
    return ((ms % 1000) + 1000) % 1000 < 500;
}

TTimeValue HookDisplayEnd(TTimeValue duration, TTimeValue hookOut, TTimeValue hookFade) {
    TTimeValue end = duration;
    for (TTimeValue p : {hookOut, hookFade}) {
        // A position of 0 counts as not set. With duration 200 s, hook-out 30 s and hook-fade 28 s
        // the result is 28 s.
        if (p > TTimeValue{0} && p < end) {
            end = p;
        }
    }
    return end;
}

std::string PlayerTimeText(TPlayerDisplayMode mode, TTimeValue position, TTimeValue end,
                           const std::string& elapsedFormat, const std::string& remainFormat, bool truncate) {
    switch (mode) {
    case dmElapsed:
        return "+" + FormatTimeValue(elapsedFormat, truncate, position);
    case dmBoth:
        return FormatTimeValue(elapsedFormat, truncate, position) + " / " +
               FormatTimeValue(remainFormat, truncate, end - position);
    default:
        return "-" + FormatTimeValue(remainFormat, truncate, end - position);
    }
}

int PlayerBaseLine(int height, int barMargin, int barHeight, bool barEnabled, bool buttonsConfigured,
                   int buttonSize) {
    // Height 100, margin 8, bar 24 and buttons 36 give 100 - 8 - 24 - 38 = 30. The margin is taken
    // off even when the bar is disabled.
    return height - barMargin - (barEnabled ? barHeight : 0) - (buttonsConfigured ? buttonSize + 2 : 0);
}

std::optional<TOptionCommand> ParseOptionCommand(const std::string& id, const std::string& keyword,
                                                 const std::string& text) {
    const std::string prefix = id + " " + keyword;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    // The ID is matched as it stands; the tail is whitespace, the option name, whitespace
    // and the switch word.
    const std::string rest = text.substr(prefix.size());
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Requiring whitespace here refuses a longer word that merely begins with the keyword.
    if (rest.empty() || !space(rest.front())) {
        return std::nullopt;
    }
    const std::size_t wordStart = rest.find_last_of(" \t\r\n\f\v");
    // The switch word is case-sensitive and must end the text, since a trailing blank would leave
    // it empty. "P1 GUIOPTION autohide ON/OFF" with ID P1 gives AUTOHIDE and -1.
    const std::string word = rest.substr(wordStart + 1);
    if (word != "ON" && word != "OFF" && word != "ON/OFF") {
        return std::nullopt;
    }
    std::size_t first = 0;
    while (first < wordStart && space(rest[first])) {
        ++first;
    }
    std::size_t last = wordStart;
    while (last > first && space(rest[last - 1])) {
        --last;
    }
    if (first == 0 || last == wordStart + 1) {
        return std::nullopt;
    }
    TOptionCommand command;
    command.name = rest.substr(first, last - first);
    for (char& c : command.name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    command.mode = word == "ON" ? 1 : word == "OFF" ? 0 : -1;
    return command;
}

} // namespace ondavera
