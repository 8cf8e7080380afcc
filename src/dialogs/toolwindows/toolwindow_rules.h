#pragma once

// What the clock, countdown and text tool windows compute, without windows: the LED clock's
// dot geometry, the countdown texts, the static text's command and the time correction.

#include "core/instance/instance_data.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera {

// ---- LED clock ----

struct TLEDDot {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TLEDDot&, const TLEDDot&) = default;
};

// The dots of one LED clock face. Every dot is a circle in the box (X, Y) to
// (X + DotSize - 1, Y + DotSize - 1).
struct TLEDClockFace {
    int Radius = 0;        // of the hour ring
    int DigitWidth = 0;    // U
    int DigitHeight = 0;   // V
    int DotSize = 0;       // S
    int SecondsRadius = 0; // Radius - DotSize
    std::vector<TLEDDot> HourDots;
    std::vector<TLEDDot> SecondDots;
    std::vector<TLEDDot> ColonDots;
    // The four digits h h m m, each its lit dots.
    std::array<std::vector<TLEDDot>, 4> DigitDots;
};

// Lit segments of a digit (0 top, 1 upper left, 2 upper right, 3 middle, 4 lower left,
// 5 lower right, 6 bottom); ERangeError outside 0 to 9.
std::array<bool, 7> LEDDigitSegments(int digit);

// The face of a control of that size at that time of day. A control so small that the dot
// size or the seconds ring is 0 or less gets no dots: only its background is drawn.
TLEDClockFace LayoutLEDClock(int width, int height, int hour, int minute, int second);

// ---- time windows ----

// TextFormat filled with the time formatted by TimeFormat ("u" tenths, "v" hundredths);
// raises when the text format does not fit one text.
std::string FormatTimeText(std::string_view textFormat, std::string_view timeFormat, TDateTime time);

// The time to the top of the hour in whole seconds, rounded up: a full hour at the top.
TDateTime HourCountdownTime(TDateTime now);

// The text of the event countdown: "----" without a pending event, else the whole seconds
// (rounded up) until `next`.
inline constexpr const char* NoEventText = "----";
std::string EventCountdownText(std::optional<TDateTime> next, TDateTime now, std::string_view textFormat,
                               std::string_view timeFormat);
// The earliest of the event lists' next executions above -1 (-1: nothing pending).
std::optional<TDateTime> EarliestPendingEvent(std::span<const TDateTime> nextExecutions);
// The same over every playback control of the instance's engine; nothing without an engine.
std::optional<TDateTime> NextEngineEvent(IInstanceData& instance);

// ---- player countdown ----

enum TCountdownType { ctRemain, ctElapsed, ctDuration, ctRamp, ctEOF, ctOutro };
inline constexpr int CountdownTypeCount = 6;
enum TCountdownOption { coNearestRamp, coEOFWarningAfterEffectiveEnd };
using TCountdownOptions = TEnumSet<TCountdownOption>;
inline constexpr TCountdownOptions DefaultCountdownOptions{2};

// The stored key text ("Remain" ...) and the caption ("Remaining time" ...).
std::string CountdownTypeToStr(TCountdownType type);
std::string CountdownTypeCaption(TCountdownType type);
// The type whose key text equals `text` exactly, else `defaultValue`.
TCountdownType StrToCountdownType(std::string_view text, TCountdownType defaultValue);
// Option key texts and captions by bit.
std::string CountdownOptionToStr(TCountdownOption option);
std::string CountdownOptionCaption(TCountdownOption option);

// What the countdown reads from the player on air.
struct TPlayerCountdownInput {
    bool PlayingOrFading = false;
    TTimeValue Position{0};
    TTimeValue End{0};      // effective display end
    TTimeValue Duration{0}; // effective display duration
    TTimeValue CueIn{0};
    TTimeValue Outro{0};
    TTimeValue EOFWarning{0};
};

// The formatted time of the type, or empty when it shows nothing. `rampTimes` gives the
// ramp text when the type asks for it.
std::string PlayerCountdownTime(const TPlayerCountdownInput& input, TCountdownType type,
                                TCountdownOptions options, std::string_view timeFormat,
                                const std::function<std::string()>& rampTimes);

// The same for the instance's first active player; empty without an engine, an active
// player or a playable, cueable item on a cueable source.
std::string PlayerCountdownTimeOf(IInstanceData& instance, TCountdownType type, TCountdownOptions options,
                                  std::string_view timeFormat);

// ---- pre-listen window ----

// The position bar (0 to 1001) for a position: rounded up in thousandths; an item of no
// length keeps the bar at 0.
int PFLBarPosition(TTimeValue position, TTimeValue duration);
// Where a move of the bar seeks: anything above 999 is the very end.
TTimeValue PFLSeekPosition(int barPosition, TTimeValue duration);

// ---- static text ----

// The text a remote command ("TEXT <words>") sets; nothing for other commands.
std::optional<std::string> MatchTextCommand(const std::string& command);

// ---- adjust time ----

// The correction that makes the corrected time the picked date and time of day now.
TDateTime TimeCorrectionFor(TDateTime pickedDate, TDateTime pickedTime, TDateTime computerNow);

} // namespace ondavera
