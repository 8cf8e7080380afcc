/*
 * Calculates what the pre-listen window needs: cue steps and limits, start positions, slider
 * values, labels and the meaning of remote commands. The functions work from their arguments and
 * keep no state, so they can be called in any order. Bar functions come in pairs, one from the
 * real value to the slider and one back; the position pair shares PflPositionBarMax so both agree
 * on where the end is. ParsePflCommand only describes a command and leaves carrying it out to the
 * caller.
 */
#include "dialogs/prelisten/prelisten_rules.h"

#include "core/text/enum_texts.h"
#include "core/text/utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ondavera {

namespace {

// A millisecond is 10,000 units, so one unit is 100 ns; 10 ms becomes 100,000.
constexpr TTimeValue Millis(std::int64_t ms) { return TTimeValue(ms * 10'000); }

} // namespace

TTimeValue PflCueStep(bool ctrl, bool shift) {
    if (ctrl) {
        return Millis(1000);
    }
    return shift ? Millis(100) : Millis(10);
}

TTimeValue PflCueMinus(TTimeValue position, TTimeValue step) {
    return std::max(TTimeValue::zero(), position - step);
}

TTimeValue PflCuePlus(TTimeValue position, TTimeValue step, TTimeValue duration) {
    // A position already past the duration is pulled back too: 12 s in a 10 s source gives 10 s.
    return std::min(position + step, duration);
}

TTimeValue PflTestPosition(TCuePositionType type, TTimeValue cue) {
    // A cue-out at 30 s is tested from 28 s; one at 1.5 s would give -0.5 s and is raised to 0
    // below.
    if (type == ptCueOut) {
        cue -= Millis(2000);
    }
    return std::max(TTimeValue::zero(), cue);
}

TTimeValue PflEndMonitorPosition(TTimeValue playbackEnd, TTimeValue endMonitor) {
    return std::max(TTimeValue::zero(), playbackEnd - endMonitor);
}

int PflPositionBarMax(TTimeValue duration) {
    if (duration <= TTimeValue::zero()) {
        return 0;
    }
    // Rounds up: 10.2 s gives 11 steps, exactly 10 s gives 10.
    const std::int64_t whole = duration.count() / TimeValuesPerSecond;
    return static_cast<int>(whole + (duration.count() % TimeValuesPerSecond != 0 ? 1 : 0));
}

int PflPositionBarValue(TTimeValue position, TTimeValue duration) {
    // Without this case the bar would never show the end of a source with a fraction: at 10.2 s of
    // 10.2 s, plain division gives 10, not 11.
    if (position >= duration) {
        return PflPositionBarMax(duration);
    }
    return static_cast<int>(std::max<std::int64_t>(0, position.count() / TimeValuesPerSecond));
}

TTimeValue PflPositionBarTarget(int value, TTimeValue duration) {
    // For a 10.2 s source, 11 leads to 10.2 s and 10 to 10 s.
    if (value >= PflPositionBarMax(duration)) {
        return std::max(TTimeValue::zero(), duration);
    }
    // Widened to 64 bits before multiplying, as an int product could overflow on long sources.
    return TTimeValue(std::int64_t{std::max(0, value)} * TimeValuesPerSecond);
}

int PflAmplificationBar(float decibel) {
    // Levels this low count as silence and skip the power calculation.
    if (decibel <= -999.0f) {
        return 0;
    }
    // Decibels become a linear gain in thousandths: 0 dB gives 1000, -6 dB gives 501.
    const double bar = std::trunc(1000.0 * std::pow(10.0, decibel / 20.0));
    // The cap is applied while the value is still a double, so a huge gain can't overflow the int;
    // +10 dB would be 3162 and becomes 2000.
    return static_cast<int>(std::min<double>(bar, PflAmplificationBarMax));
}

float PflAmplificationFromBar(int bar) { return GainToDecibel(static_cast<float>(bar) / 1000.0f); }

// Cuts towards zero, so 1.27 gives 12 and -1.27 gives -12.
int PflShiftBar(float value) { return static_cast<int>(std::trunc(value * 10.0f)); }

float PflShiftFromBar(int bar) { return static_cast<float>(bar) / 10.0f; }

std::string PflShiftLabel(float value) {
    char text[32];
    // The sign follows the unrounded value, so 0.04 still shows a plus before 0.0. The number is
    // padded to five characters to keep its width steady.
    if (value > 0.0f) {
        std::snprintf(text, sizeof text, "+ %5.1f", static_cast<double>(value));
    } else if (value < 0.0f) {
        std::snprintf(text, sizeof text, "- %5.1f", static_cast<double>(-value));
    } else {
        std::snprintf(text, sizeof text, "%5.1f", 0.0);
    }
    return text;
}

std::string PflDecibelLabel(float decibel) {
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f", static_cast<double>(decibel));
    return text;
}

TPflCommand ParsePflCommand(std::string_view text) {
    TPflCommand command;
    constexpr std::string_view prefix = "PFL ";
    if (!text.starts_with(prefix)) {
        return command;
    }
    const std::string_view rest = text.substr(prefix.size());
    // Whole commands are compared first because "END MON" contains a blank and would otherwise be
    // split into a word and a verb.
    if (rest == "PLAY") {
        command.kind = TPflCommand::Play;
    } else if (rest == "PAUSE") {
        command.kind = TPflCommand::Pause;
    } else if (rest == "0") {
        command.kind = TPflCommand::Zero;
    } else if (rest == "END MON") {
        command.kind = TPflCommand::EndMonitor;
    }
    if (command.kind != TPflCommand::None) {
        return command;
    }
    const auto blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    const std::string_view verb = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    // Relies on the cue types being consecutive from ptCueIn to ptAnchor; a type added outside
    // that range isn't recognised.
    for (int type = ptCueIn; type <= ptAnchor; ++type) {
        if (word != CuePositionTypeToUpperStr(static_cast<TCuePositionType>(type))) {
            continue;
        }
        command.cue = static_cast<TCuePositionType>(type);
        if (verb == "SET") {
            command.kind = TPflCommand::CueSet;
        } else if (verb == "PLUS") {
            command.kind = TPflCommand::CuePlus;
        } else if (verb == "MINUS") {
            command.kind = TPflCommand::CueMinus;
        } else if (verb == "TEST") {
            command.kind = TPflCommand::CueTest;
        } else if (verb == "DELETE") {
            command.kind = TPflCommand::CueDelete;
        }
        // A known cue name ends the search even with an unknown verb: kind stays None, though cue
        // is already filled in.
        return command;
    }
    // "JUMP" and a whole number anywhere in the rest; the first such place counts.
    for (auto at = rest.find("JUMP "); at != std::string_view::npos; at = rest.find("JUMP ", at + 1)) {
        std::string_view number = rest.substr(at + 5);
        const std::size_t sign = number.starts_with('-') ? 1 : 0;
        std::size_t digits = sign;
        while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9') {
            ++digits;
        }
        // No digits after "JUMP ", so look further: "JUMP X JUMP 500" gives 500. Text after the
        // digits is ignored, so "JUMP 15x" gives 15.
        if (digits == sign) {
            continue;
        }
        number = number.substr(0, digits);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // A number beyond 64 bits is no jump anyone meant.
        if (error != std::errc{} || end != number.data() + number.size()) {
            return command;
        }
        command.kind = TPflCommand::Jump;
        command.jumpMilliseconds = value;
        return command;
    }
    return command;
}

} // namespace ondavera
