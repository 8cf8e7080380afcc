#pragma once

#include "core/text/time_value.h"

#include <optional>
#include <vector>

namespace ondavera {

// The cue points of one child of a container, as the layout uses them. 0 means "not set".
struct TContainerChildCues {
    TTimeValue duration{0};
    TTimeValue cueIn{0};
    TTimeValue startNext{0};
    TTimeValue fadeOut{0};
    TTimeValue cueOut{0};
    // The child's own fade length; 0 when it has none.
    TTimeValue fadeDuration{0};
};

// Drops the points that cannot hold: a start next or fade out before the cue in, a cue out
// before the cue in, and a fade out or start next at or after the point that ends the child.
void CleanContainerCues(TContainerChildCues& cues);

// The children's stretches laid end to end on the container's time line: each runs from its
// cue in to its end, which is the first of its cue out, its length and, for every child but
// the last, its start next and fade out; the last child that fades out without a cue out
// ends one fade later (its own fade length, else `innerFadeDuration`). A cue in beyond the
// end gives a stretch of 0.
struct TContainerLayout {
    std::vector<TContainerChildCues> children; // cleaned
    std::vector<TTimeValue> offsets;
    std::vector<TTimeValue> ends; // on each child's own time line
    TTimeValue total{0};
    // The container's start-next point: the last child's start next, else its fade out, on
    // the container's time line; none when the last child has neither.
    std::optional<TTimeValue> startNext;
};
TContainerLayout LayOutContainer(std::vector<TContainerChildCues> children, TTimeValue innerFadeDuration);

} // namespace ondavera
