/*
 * Turns clock times, player positions and item data into what tool windows show: dot coordinates,
 * formatted texts, bar positions and a clock correction. Most functions work from their arguments
 * alone. NextEngineEvent and PlayerCountdownTimeOf instead read the live engine, then hand the
 * values to EarliestPendingEvent and PlayerCountdownTime, which hold the decisions. Missing
 * objects on that path end in an empty result rather than an error. The countdowns to the hour and
 * to the next event count in whole milliseconds before rounding up to seconds, and times become
 * text through FormatDateTimeEx.
 */
#include "dialogs/toolwindows/toolwindow_rules.h"

#include "core/services/engine_intf.h"
#include "core/services/player_control_intf.h"
#include "core/text/format.h"
#include "core/text/range_errors.h"
#include "core/text/regexpr.h"
#include "playlist/actions/event_list.h"
#include "playlist/items/playlist_item.h"
#include "playlist/items/ramp_times.h"
#include "playlist/playlists/playback_control_intf.h"
#include "playlist/sources/audio_source.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace ondavera {

// ---- LED clock ----

namespace {

// Column order matters to DigitDots: 0, 3 and 6 are its horizontal bars, 1 and 2 the upper sides,
// 4 and 5 the lower sides. Digit 1, for example, lights columns 2 and 5, the two right sides.
constexpr std::array<std::array<bool, 7>, 10> DigitSegments = {{
    {true, true, true, false, true, true, true},     // 0
    {false, false, true, false, false, true, false}, // 1
    {true, false, true, true, true, false, true},    // 2
    {true, false, true, true, false, true, true},    // 3
    {false, true, true, true, false, true, false},   // 4
    {true, true, false, true, false, true, true},    // 5
    {true, true, false, true, true, true, true},     // 6
    {true, false, true, false, false, true, false},  // 7
    {true, true, true, true, true, true, true},      // 8
    {true, true, true, true, false, true, true},     // 9
}};

int Trunc(double value) {
    return static_cast<int>(std::trunc(value));
}

// Gives the upper left corner of a dot whose centre lies on the ring, hence the half dot size
// taken off. With y growing downwards, angle 0 is at three o'clock and rising angles run
// clockwise.
TLEDDot RingDot(int width, int height, int radius, int dotSize, double angle) {
    return {Trunc(width / 2.0 + radius * std::cos(angle) - dotSize / 2.0),
            Trunc(height / 2.0 + radius * std::sin(angle) - dotSize / 2.0)};
}

// X and Y are the upper left corner of the digit's cell. A horizontal bar is four dots in rows 0,
// 5 or 10; a vertical side is four dots in rows 1 to 4 or 5 to 8.
std::vector<TLEDDot> DigitDots(int digit, int S, int V, int U, int Y, int X) {
    const std::array<bool, 7> lit = LEDDigitSegments(digit);
    const double g = S / 8.0;
    // Room for the slant and for half a dot is taken off the cell first. With S 7, U 50 and V 75,
    // g is 0.875, wd is 42 and hd is 71.
    const int wd = Trunc(U - 5 * g - S * 0.5);
    const int hd = Trunc(V - S * 0.5);
    std::vector<TLEDDot> dots;
    // The figure leans right: row r moves by (10 - r) slant steps.
    for (auto [row, segment] : {std::pair{0, 0}, std::pair{5, 3}, std::pair{10, 6}}) {
        if (!lit[static_cast<std::size_t>(segment)]) {
            continue;
        }
        const int y = Trunc(row * (hd / 10.0) + Y);
        for (int j = 0; j < 4; ++j) {
            // The half step centres the four dots between the side columns, which stand at 0 and 4
            // steps of wd / 5.
            dots.push_back({Trunc((j + 0.5) * (wd / 5.0) + X + (10 - row) * g), y});
        }
    }
    // With hd 71, row 4 lands at 29 and row 5 at 41, leaving the middle bar at 35 between them.
    for (int row = 1; row <= 8; ++row) {
        // Rows 4 and 5 stand half a step further apart: the gap of the middle segment.
        const int y = row <= 4 ? Trunc(row * (hd / 9.5) + Y) : Trunc((row + 0.5) * (hd / 9.5) + Y);
        const std::size_t left = row <= 4 ? 1 : 4;
        const std::size_t right = row <= 4 ? 2 : 5;
        if (lit[left]) {
            dots.push_back({Trunc(X + (10 - row) * g), y});
        }
        if (lit[right]) {
            dots.push_back({Trunc(X + 4 * (wd / 5.0) + (10 - row) * g), y});
        }
    }
    return dots;
}

} // namespace

std::array<bool, 7> LEDDigitSegments(int digit) {
    // The check must come before the cast, since a negative digit would turn into a huge index.
    if (digit < 0 || digit > 9) {
        throw ERangeError();
    }
    return DigitSegments[static_cast<std::size_t>(digit)];
}

TLEDClockFace LayoutLEDClock(int width, int height, int hour, int minute, int second) {
    TLEDClockFace face;
    // Leaves a margin of 10 around the hour ring. A 270 by 270 control gets Radius 125, DigitWidth
    // 50, DigitHeight 75, DotSize 7 and SecondsRadius 118.
    face.Radius = std::min(width, height) / 2 - 10;
    const double unit = face.Radius / 2.5;
    face.DigitWidth = Trunc(unit);
    face.DigitHeight = Trunc(unit * 1.5);
    face.DotSize = Trunc(unit * 1.5 / 10);
    face.SecondsRadius = face.Radius - face.DotSize;
    const int S = face.DotSize;
    const int U = face.DigitWidth;
    const int V = face.DigitHeight;
    // The measures are already filled in here; the dot lists stay empty. DotSize reaches 1 at
    // Radius 17, so a shorter side under 54 ends here.
    if (S <= 0 || face.SecondsRadius <= 0) {
        return face;
    }
    for (int k = 0; k < 12; ++k) {
        face.HourDots.push_back(RingDot(width, height, face.Radius, S, k * std::numbers::pi / 6));
    }
    // Second 0 already has one dot and second 59 has all 60. Taking off 15 steps of 6 degrees
    // starts the ring at twelve o'clock.
    for (int k = 0; k <= second; ++k) {
        face.SecondDots.push_back(
            RingDot(width, height, face.SecondsRadius, S, (k - 15) * std::numbers::pi / 30));
    }
    // The upper dot sits further right than the lower one, so the colon leans the same way as the
    // digits.
    face.ColonDots.push_back({Trunc(width / 2.0 + S / 8.0), Trunc(height / 2.0 - V / 5.0)});
    face.ColonDots.push_back({Trunc(width / 2.0 - 5.0 * S / 8.0), Trunc(height / 2.0 + V / 5.0)});
    const int top = Trunc(height / 2.0 - V * 0.5);
    // Offsets are in digit widths from the centre; the step from -1.1 to 0.1 leaves 0.2 of a width
    // for the colon. Hour and minute must be 0 to 99, otherwise LEDDigitSegments throws.
    const std::array<std::pair<int, double>, 4> digits = {
        std::pair{hour / 10, -2.1}, {hour % 10, -1.1}, {minute / 10, 0.1}, {minute % 10, 1.1}};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        face.DigitDots[i] =
            DigitDots(digits[i].first, S, V, U, top, Trunc(width / 2.0 + U * digits[i].second));
    }
    return face;
}

// ---- time windows ----

std::string FormatTimeText(std::string_view textFormat, std::string_view timeFormat, TDateTime time) {
    const std::string formatted = FormatDateTimeEx(timeFormat, time);
    const TFormatArg args[] = {TFormatArg(formatted)};
    return FormatArgs(textFormat, args);
}

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;

std::int64_t ToMilliseconds(double days) {
    return static_cast<std::int64_t>(std::llround(days * MsPerDay));
}

// Whole seconds, rounded up, as a span of days; counted in milliseconds so that a time on
// an exact second does not round up by a floating-point hair.
TDateTime CeilSeconds(std::int64_t ms) {
    // Adding 999 before the integer division rounds up: 1 ms and 1000 ms both give 1 second, 1001
    // ms gives 2. Zero and negative spans give 0.
    const std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
    return TDateTime(static_cast<double>(seconds) / 86400.0);
}

} // namespace

TDateTime HourCountdownTime(TDateTime now) {
    std::int64_t ms = ToMilliseconds(now.Value) % MsPerDay;
    // The remainder takes the sign of ms, so a day is added to bring it into 0 to MsPerDay - 1.
    if (ms < 0) {
        ms += MsPerDay;
    }
    constexpr std::int64_t hour = 3'600'000;
    // The remainder is below one hour, so the span is 1 ms to a full hour and never 0. At
    // 14:59:30.250 there are 29750 ms left, shown as 30 seconds.
    return CeilSeconds(hour - ms % hour);
}

std::string EventCountdownText(std::optional<TDateTime> next, TDateTime now, std::string_view textFormat,
                               std::string_view timeFormat) {
    if (!next) {
        return NoEventText;
    }
    // An event time that has already passed shows as a zero span, because CeilSeconds stops at 0.
    return FormatTimeText(textFormat, timeFormat, CeilSeconds(ToMilliseconds(next->Value - now.Value)));
}

// Returns nothing for an empty list or when no value is above -1. The input needs no sorting.
std::optional<TDateTime> EarliestPendingEvent(std::span<const TDateTime> nextExecutions) {
    std::optional<TDateTime> earliest;
    for (TDateTime next : nextExecutions) {
        if (next.Value > -1 && (!earliest || next < *earliest)) {
            earliest = next;
        }
    }
    return earliest;
}

std::optional<TDateTime> NextEngineEvent(IInstanceData& instance) {
    Ref<IEngine> engine = instance.GetEngine();
    if (!engine) {
        return std::nullopt;
    }
    std::vector<TDateTime> nexts;
    const int count = engine->GetPlaybackControlCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPlaybackControl> control = engine->GetPlaybackControl(i);
        if (!control) {
            continue;
        }
        // A control without an event list adds nothing, so if none has one the result is empty,
        // just as without an engine.
        if (Ref<IEventList> events = control->GetEventList()) {
            nexts.push_back(events->GetNextExecution());
        }
    }
    return EarliestPendingEvent(nexts);
}

// ---- player countdown ----

namespace {

// Both tables are indexed by the enum's value, and StrToCountdownType casts the index back. A
// change to the order of TCountdownType must be made in both.
constexpr std::array<const char*, CountdownTypeCount> CountdownTypeKeys = {"Remain", "Elapsed", "Duration",
                                                                           "Ramp",   "EOF",     "Outro"};
constexpr std::array<const char*, CountdownTypeCount> CountdownTypeCaptions = {
    "Remaining time", "Elapsed time", "Duration", "Remaining ramp", "EOF warning", "Remaining time to outro"};

std::string FormatSpan(std::string_view timeFormat, TTimeValue value) {
    return FormatDateTimeEx(timeFormat, TimeValueToDateTime(value));
}

} // namespace

std::string CountdownTypeToStr(TCountdownType type) {
    // The checked access throws std::out_of_range for a value outside the enum's six.
    return CountdownTypeKeys.at(static_cast<std::size_t>(type));
}

std::string CountdownTypeCaption(TCountdownType type) {
    return CountdownTypeCaptions.at(static_cast<std::size_t>(type));
}

TCountdownType StrToCountdownType(std::string_view text, TCountdownType defaultValue) {
    for (std::size_t i = 0; i < CountdownTypeKeys.size(); ++i) {
        if (text == CountdownTypeKeys[i]) {
            return static_cast<TCountdownType>(i);
        }
    }
    return defaultValue;
}

std::string CountdownOptionToStr(TCountdownOption option) {
    return option == coNearestRamp ? "NearestRamp" : "EOFWarningAfterEffectiveEnd";
}

std::string CountdownOptionCaption(TCountdownOption option) {
    return option == coNearestRamp ? "Show only nearest ramp" : "Show EOF warning after effective end";
}

std::string PlayerCountdownTime(const TPlayerCountdownInput& in, TCountdownType type,
                                TCountdownOptions options, std::string_view timeFormat,
                                const std::function<std::string()>& rampTimes) {
    switch (type) {
    case ctRemain:
        // Held at zero once the position has passed the effective end.
        return FormatSpan(timeFormat, std::max(in.End - in.Position, TTimeValue{0}));
    case ctElapsed:
        return FormatSpan(timeFormat, in.Position - in.CueIn);
    case ctDuration:
        return FormatSpan(timeFormat, in.Duration);
    case ctRamp:
        // The ramp text is requested through the callback just for this type, so the other types
        // do no ramp work.
        return in.PlayingOrFading && rampTimes ? rampTimes() : std::string();
    case ctEOF:
        // The warning starts strictly after End - EOFWarning. With End at 200 s and a warning of
        // 10 s, position 190 s shows nothing, 191 s shows 9 s and 200 s shows zero; from then on
        // the option decides between "EOF" and an empty text.
        if (!in.PlayingOrFading || in.EOFWarning <= TTimeValue{0} || in.End - in.EOFWarning >= in.Position) {
            return {};
        }
        if (in.Position <= in.End) {
            return FormatSpan(timeFormat, in.End - in.Position);
        }
        return options.Contains(coEOFWarningAfterEffectiveEnd) ? "EOF" : "";
    case ctOutro:
        // An outro position of zero or less counts as not set. The text disappears once the outro
        // is reached, whether or not the player is playing.
        if (in.Outro > TTimeValue{0} && in.Position < in.Outro) {
            return FormatSpan(timeFormat, in.Outro - in.Position);
        }
        return {};
    }
    return {};
}

std::string PlayerCountdownTimeOf(IInstanceData& instance, TCountdownType type, TCountdownOptions options,
                                  std::string_view timeFormat) {
    Ref<IEngine> engine = instance.GetEngine();
    if (!engine) {
        return {};
    }
    const std::vector<IPlayerControl*> players = engine->GetActivePlayers().GetPlayers();
    if (players.empty()) {
        return {};
    }
    IPlayerControl* player = players.front();
    Ref<IPlaylistItem> playerItem = player->GetItem();
    auto source = Query<ICueableAudioSource>(player->GetSource());
    // Query yields nothing when the source is not cueable. The checks use the player's item, while
    // the times below come from the item of the source.
    if (!playerItem || !playerItem->IsPlayable() || !playerItem->IsCueable() || !source) {
        return {};
    }
    Ref<IPlaylistItem> item = source->GetItem();
    if (!item) {
        return {};
    }
    const TPlayerState state = player->GetState();
    TPlayerCountdownInput in;
    in.PlayingOrFading = state == psPlaying || state == psFading;
    in.Position = source->GetPosition();
    in.End = item->GetEffectiveDisplayEnd();
    in.Duration = item->GetEffectiveDisplayDuration();
    in.CueIn = item->GetCuePosition(ptCueIn);
    in.Outro = item->GetCuePosition(ptOutro);
    in.EOFWarning = player->GetEOFWarning();
    // The lambda captures locals by reference, which holds because PlayerCountdownTime calls it
    // before returning. It uses the position already read, so ramp times match the rest of the
    // input.
    return PlayerCountdownTime(in, type, options, timeFormat, [&] {
        return FormatRampTimes(item, in.Position, options.Contains(coNearestRamp), timeFormat);
    });
}

// ---- pre-listen window ----

int PFLBarPosition(TTimeValue position, TTimeValue duration) {
    // Also keeps the division below from dividing by zero.
    if (duration.count() <= 0) {
        return 0;
    }
    // The cast makes this a floating-point division. Rounding up moves the bar off 0 as soon as
    // the position is above 0: 1 of 3000 gives 1, 1500 gives 500.
    return static_cast<int>(std::ceil(static_cast<double>(position.count()) / duration.count() * 1000));
}

TTimeValue PFLSeekPosition(int barPosition, TTimeValue duration) {
    // The bar's maximum is 1001: its right end is the item's end.
    const std::int64_t p = barPosition > 999 ? 1000 : barPosition;
    // Multiplying before dividing keeps the precision of the integer arithmetic: bar 500 of 180000
    // gives 90000, and bar 1000 or 1001 gives the full duration.
    return TTimeValue(duration.count() * p / 1000);
}

// ---- static text ----

std::optional<std::string> MatchTextCommand(const std::string& command) {
    // At least one white space must follow the word, and the greedy \s+ keeps leading blanks out
    // of the text. "TEXT" alone is no match, while "TEXT " matches with an empty text, which
    // differs from nothing.
    TOndaveraRegExpr expression("^TEXT\\s+(.*)");
    if (!expression.Exec(command)) {
        return std::nullopt;
    }
    return expression.GetMatch(1);
}

// ---- adjust time ----

TDateTime TimeCorrectionFor(TDateTime pickedDate, TDateTime pickedTime, TDateTime computerNow) {
    // Drops the whole days of the picked time, as the date comes from pickedDate, whose own time
    // of day is dropped below. Date 45000 and time 0.75 with the computer at 45000.5 give 0.25,
    // six hours ahead.
    const double timeOfDay = pickedTime.Value - std::trunc(pickedTime.Value);
    return TDateTime(std::trunc(pickedDate.Value) + timeOfDay - computerNow.Value);
}

} // namespace ondavera
