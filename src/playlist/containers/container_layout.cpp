/*
 * Turns the cue points of a container's children into positions on one time line. Each child is
 * cleaned, its end is determined, and its stretch is added to a running total, which is also the
 * offset of the next child.
 */
#include "playlist/containers/container_layout.h"

#include <algorithm>

namespace ondavera {

void CleanContainerCues(TContainerChildCues& c) {
    const TTimeValue zero{0};
    if (c.cueIn > c.startNext) {
        c.startNext = zero;
    }
    if (c.cueIn > c.fadeOut) {
        c.fadeOut = zero;
    }
    if (c.cueIn > c.cueOut) {
        c.cueOut = zero;
    }
    // The cue in checks must come first: with cue in 10, cue out 5 and fade out 20, the cue out is
    // already dropped here, so the fade out survives.
    if (c.cueOut > zero && c.fadeOut >= c.cueOut) {
        c.fadeOut = zero;
    }
    if (c.cueOut > zero && c.startNext >= c.cueOut) {
        c.startNext = zero;
    }
    if (c.fadeOut > zero && c.startNext >= c.fadeOut) {
        c.startNext = zero;
    }
}

TContainerLayout LayOutContainer(std::vector<TContainerChildCues> children, TTimeValue innerFadeDuration) {
    const TTimeValue zero{0};
    TContainerLayout layout;
    layout.children = std::move(children);
    const std::size_t count = layout.children.size();
    for (std::size_t i = 0; i < count; ++i) {
        TContainerChildCues& c = layout.children[i];
        CleanContainerCues(c);
        const bool last = i + 1 == count;
        TTimeValue end = c.duration;
        if (c.cueOut > zero) {
            end = std::min(end, c.cueOut);
        }
        if (!last) {
            if (c.startNext > zero) {
                end = std::min(end, c.startNext);
            }
            if (c.fadeOut > zero) {
                end = std::min(end, c.fadeOut);
            }
        } else {
            if (c.fadeOut > zero && c.cueOut == zero) {
                const TTimeValue fade = c.fadeDuration > zero ? c.fadeDuration : innerFadeDuration;
                // Example in seconds: with 100 already laid out, length 200, cue in 5, fade out
                // 180 and a fade of 2, the child ends at 182, start next is 275 and the total
                // becomes 277.
                end = std::min(end, c.fadeOut + fade);
            }
            if (c.startNext > zero) {
                layout.startNext = layout.total + c.startNext - c.cueIn;
            } else if (c.fadeOut > zero) {
                layout.startNext = layout.total + c.fadeOut - c.cueIn;
            }
        }
        layout.offsets.push_back(layout.total);
        layout.ends.push_back(end);
        layout.total += std::max(end - c.cueIn, zero);
    }
    return layout;
}

} // namespace ondavera
