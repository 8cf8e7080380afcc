#pragma once

#include "core/object/interface.h"
#include "core/text/time_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ondavera {

class IPlaylistItem;

// The time left until the item's ramp markers (Ramp1 to Ramp3), as shown on players.
// `sourcePosition` is the position of the item's cueable audio source when it has one;
// without it the count starts at the item's cue in. Each time counts to the ramp, or to
// the effective display end when that comes first, never to before the cue in.

// The nearest ramp ahead, or every ramp ahead separated by "/", written with
// FormatDateTimeEx. "Item is not cueable" for items that are not.
std::string FormatRampTimes(const Ref<IPlaylistItem>& item, std::optional<TTimeValue> sourcePosition,
                            bool nearestOnly, std::string_view format);

// The same written with FormatTimeValue; empty for items that are not cueable. With
// `showZero` a ramp that is not set or already passed is written as 0 (in nearest mode one
// 0 when no ramp is ahead).
std::string FormatRampTimesEx(const Ref<IPlaylistItem>& item, std::optional<TTimeValue> sourcePosition,
                              std::string_view format, bool nearestOnly, bool stripLeadingZeros,
                              bool showZero);

} // namespace ondavera
