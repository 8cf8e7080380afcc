/*
 * Turns the ramp markers of a playlist item into countdown text. Both entry points go through
 * Compose, which takes the times left from RampTimesLeft, then picks one with NearestRamp or joins
 * them with slashes, and hands each time to the writer it was given. The entry points differ in
 * that writer, in how ramps without time left are shown and in whether cueability is checked
 * first. Nothing is kept between calls.
 */
#include "playlist/items/ramp_times.h"

#include "playlist/items/playlist_item.h"

#include <algorithm>
#include <functional>

namespace ondavera {

namespace {

// The time left until each ramp; empty for a ramp not set or already passed.
std::array<std::optional<TTimeValue>, 3> RampTimesLeft(const Ref<IPlaylistItem>& item,
                                                       std::optional<TTimeValue> sourcePosition) {
    const TTimeValue cueIn = item->GetCuePosition(ptCueIn);
    const TTimeValue position = sourcePosition.value_or(cueIn);
    const TTimeValue displayEnd = item->GetEffectiveDisplayEnd();
    std::array<std::optional<TTimeValue>, 3> left;
    const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
    for (std::size_t i = 0; i < 3; ++i) {
        const TTimeValue ramp = item->GetCuePosition(ramps[i]);
        if (ramp.count() > 0 && ramp > position) {
            // With a cue in at 10 s, position 12 s, display end 18 s and a ramp at 20 s, the
            // target is cut to 18 s and 6 s are left. The cue in is applied last, so it wins over
            // a display end that lies before it.
            left[i] = std::max(std::min(ramp, displayEnd), cueIn) - position;
        }
    }
    return left;
}

// The nearest ramp is the one at the smallest position, which has the least time left too
// unless the display end cut it; compare positions as the ramps are ordered by them.
std::optional<std::size_t> NearestRamp(const Ref<IPlaylistItem>& item,
                                       const std::array<std::optional<TTimeValue>, 3>& left) {
    const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
    std::optional<std::size_t> nearest;
    TTimeValue nearestPosition{0};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!left[i]) {
            continue;
        }
        const TTimeValue ramp = item->GetCuePosition(ramps[i]);
        // The strict comparison keeps the lower-numbered ramp when two share a position.
        if (!nearest || ramp < nearestPosition) {
            nearest = i;
            nearestPosition = ramp;
        }
    }
    return nearest;
}

std::string Compose(const Ref<IPlaylistItem>& item, std::optional<TTimeValue> sourcePosition,
                    bool nearestOnly, bool showZero, const std::function<std::string(TTimeValue)>& write) {
    const auto left = RampTimesLeft(item, sourcePosition);
    if (nearestOnly) {
        if (auto nearest = NearestRamp(item, left)) {
            return write(*left[*nearest]);
        }
        return showZero ? write(TTimeValue{0}) : std::string();
    }
    // With ramps at 5 s and 20 s and the second unset, a position of 8 s gives 0, 0 and 12 s with
    // showZero, but just 12 s without it.
    std::string text;
    bool first = true;
    for (const auto& time : left) {
        if (!time && !showZero) {
            continue;
        }
        if (!first) {
            text += "/";
        }
        first = false;
        text += write(time.value_or(TTimeValue{0}));
    }
    return text;
}

} // namespace

std::string FormatRampTimes(const Ref<IPlaylistItem>& item, std::optional<TTimeValue> sourcePosition,
                            bool nearestOnly, std::string_view format) {
    return Compose(item, sourcePosition, nearestOnly, false,
                   [&](TTimeValue left) { return FormatDateTimeEx(format, TimeValueToDateTime(left)); });
}

std::string FormatRampTimesEx(const Ref<IPlaylistItem>& item, std::optional<TTimeValue> sourcePosition,
                              std::string_view format, bool nearestOnly, bool stripLeadingZeros,
                              bool showZero) {
    if (!item->IsCueable()) {
        return {};
    }
    return Compose(item, sourcePosition, nearestOnly, showZero,
                   [&](TTimeValue left) { return FormatTimeValue(format, stripLeadingZeros, left); });
}

} // namespace ondavera
