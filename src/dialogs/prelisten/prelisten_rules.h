#pragma once

#include "core/object/shared_types.h"
#include "core/text/time_value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ondavera {

// The cue step of "+" and "-", the wheel and the Up and Down keys: Ctrl wins over Shift.
TTimeValue PflCueStep(bool ctrl, bool shift);
// "-" never goes below 0, "+" never past the source's duration.
TTimeValue PflCueMinus(TTimeValue position, TTimeValue step);
TTimeValue PflCuePlus(TTimeValue position, TTimeValue step, TTimeValue duration);
// Where "TEST" starts: at the cue point, but two seconds ahead of the cue-out so the end is
// heard coming; never below 0.
TTimeValue PflTestPosition(TCuePositionType type, TTimeValue cue);
// Where "END MON" starts: the end-monitor time ahead of the playback end, never below 0.
TTimeValue PflEndMonitorPosition(TTimeValue playbackEnd, TTimeValue endMonitor);

// The position bar counts whole seconds; a started second gets its own step so the last
// fraction can be reached.
int PflPositionBarMax(TTimeValue duration);
int PflPositionBarValue(TTimeValue position, TTimeValue duration);
// The bar at its maximum means the end itself, not the whole second past it.
TTimeValue PflPositionBarTarget(int value, TTimeValue duration);

// The amplification bar runs from 1 to 2000 with 1000 at 0 dB.
inline constexpr int PflAmplificationBarMax = 2000;
int PflAmplificationBar(float decibel);
float PflAmplificationFromBar(int bar);
// Tempo and pitch: the bar holds tenths; the label shows the sign apart from the number.
int PflShiftBar(float value);
float PflShiftFromBar(int bar);
std::string PflShiftLabel(float value);
std::string PflDecibelLabel(float decibel);

// A remote command for the open pre-listen windows.
struct TPflCommand {
    enum TKind {
        None,
        Play,
        Pause,
        Zero,
        EndMonitor,
        CueSet,
        CuePlus,
        CueMinus,
        CueTest,
        CueDelete,
        Jump,
    };
    TKind kind = None;
    TCuePositionType cue = ptCueIn;
    std::int64_t jumpMilliseconds = 0;
};
// "PFL " followed by the command; anything else, or an unknown command, is None.
TPflCommand ParsePflCommand(std::string_view text);

} // namespace ondavera
