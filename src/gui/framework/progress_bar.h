#pragma once

#include "core/instance/instance_data.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "core/text/utils.h"
#include "gui/framework/gui_options.h"

#include <array>
#include <string>
#include <vector>

namespace ondavera {

class IAudioSource;
class IConfiguration;
class IPlaylistItem;

// The colours of the progress bar, in the order of their skin keys.
struct TProgressBarColors {
    TColor Idle;
    TColor Border;
    TColor Elapsed;
    TColor Remain;
    TColor Outro;
    TColor Ramp1;
    TColor Ramp2;
    TColor Ramp3;
    TColor ElapsedRamp;
    bool operator==(const TProgressBarColors&) const = default;
};

// The starting colours the playlist view and the progress panel copy.
extern const TProgressBarColors DefaultProgressBarColors;

// `colors` starts as `defaults`; each field is then read with its key ("ProgressBarIdleColor"
// ...), its current value as the default.
void ReadProgressBarColors(IConfiguration& config, const std::string& category, const std::string& section,
                           TProgressBarColors& colors, const TProgressBarColors& defaults);
// The same over several sections, general first: a later section overrides an earlier one.
void ReadProgressBarColorsEx(IConfiguration& config, const std::string& category,
                             const std::vector<std::string>& sections, TProgressBarColors& colors,
                             const TProgressBarColors& defaults);

// What the bar shows of one item, copied under the item's and then the source's read lock
// (never both at once) so that painting reads nothing unlocked and holds no lock.
struct TProgressBarSnapshot {
    // An item that is cueable, on a source with a time line of its own.
    bool cueable = false;
    TTimeValue position{0};
    TTimeValue duration{0};
    TTimeValue effectiveDisplayEnd{0};
    // By TCuePositionType; 0 is "not set".
    std::array<TTimeValue, ptAnchor + 1> cue{};
    bool fadeOutEffectiveEnd = false;

    TTimeValue Cue(TCuePositionType type) const { return cue[static_cast<std::size_t>(type)]; }
};

// Window thread or any other: takes the locks it needs, one after the other.
TProgressBarSnapshot TakeProgressBarSnapshot(const Ref<IPlaylistItem>& item, IInstanceData* instance,
                                             const Ref<IAudioSource>& source);

// A rectangle as the painting routines take it: right and bottom are exclusive.
struct TBarRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    bool operator==(const TBarRect&) const = default;
};

// One step of painting: the rectangle filled with `color`; framed steps also draw a
// one-pixel outline of `border` on the rectangle's own edge pixels.
struct TBarFill {
    TBarRect rect;
    TColor color;
    bool framed = false;
    TColor border = 0;
    bool operator==(const TBarFill&) const = default;
};

// The painting steps of the bar of one item in `rect`, in order (later steps paint over
// earlier ones). Empty for an inverted rectangle.
std::vector<TBarFill> LayoutProgressBar(const TProgressBarSnapshot& item, bool hookMode,
                                        TProgressBarOptions options, const TProgressBarColors& colors,
                                        TBarRect rect);

} // namespace ondavera
