/*
 * Works out the coloured rectangles of a playlist item's progress bar, apart from any painting.
 * Colours start from defaults and are overlaid from configuration sections.
 * TakeProgressBarSnapshot copies the times it needs out of the item and its source under their
 * read locks, one after the other; LayoutProgressBar then works on that copy alone and takes no
 * lock. The fills come back in painting order: later ones lie over earlier ones, and many run to
 * the right edge counting on the next to cover them.
 */
#include "gui/framework/progress_bar.h"

#include "core/object/mutex.h"
#include "core/settings/configuration.h"
#include "gui/framework/qt_colors.h"
#include "playlist/items/playlist_item.h"
#include "playlist/sources/audio_source.h"

#include <algorithm>

namespace ondavera {

const TProgressBarColors DefaultProgressBarColors = {
    clBtnFace, 0x000000, 0x808080, 0x00FF00, 0x008000, 0x0000FF, 0x0066FF, 0x00FFFF, 0x808080,
};

namespace {

struct TColorKey {
    TColor TProgressBarColors::*field;
    const char* key;
};
constexpr TColorKey ColorKeys[] = {
    {&TProgressBarColors::Idle, "ProgressBarIdleColor"},
    {&TProgressBarColors::Border, "ProgressBarBorderColor"},
    {&TProgressBarColors::Elapsed, "ProgressBarElapsedColor"},
    {&TProgressBarColors::Remain, "ProgressBarRemainColor"},
    {&TProgressBarColors::Outro, "ProgressBarOutroColor"},
    {&TProgressBarColors::Ramp1, "ProgressBarRamp1Color"},
    {&TProgressBarColors::Ramp2, "ProgressBarRamp2Color"},
    {&TProgressBarColors::Ramp3, "ProgressBarRamp3Color"},
    {&TProgressBarColors::ElapsedRamp, "ProgressBarElapsedRampColor"},
};

void ReadInto(IConfiguration& config, const std::string& category, const std::string& section,
              TProgressBarColors& colors) {
    for (const TColorKey& k : ColorKeys) {
        // The colour's present value goes in as the fallback, so a key the section lacks keeps
        // what the defaults or an earlier section gave.
        colors.*k.field = config.ReadColor(category, section, k.key, colors.*k.field);
    }
}

// Proportions are computed in floating point and truncated towards zero.
int Scale(double part, double whole, int width) {
    return static_cast<int>(part / whole * width);
}

} // namespace

void ReadProgressBarColors(IConfiguration& config, const std::string& category, const std::string& section,
                           TProgressBarColors& colors, const TProgressBarColors& defaults) {
    colors = defaults;
    ReadInto(config, category, section, colors);
}

void ReadProgressBarColorsEx(IConfiguration& config, const std::string& category,
                             const std::vector<std::string>& sections, TProgressBarColors& colors,
                             const TProgressBarColors& defaults) {
    colors = defaults;
    // The sections are read in order over the same colours, so a later one overrides an earlier
    // one.
    for (const std::string& section : sections) {
        ReadInto(config, category, section, colors);
    }
}

TProgressBarSnapshot TakeProgressBarSnapshot(const Ref<IPlaylistItem>& item, IInstanceData* instance,
                                             const Ref<IAudioSource>& source) {
    TProgressBarSnapshot s;
    auto cueable = Query<ICueableAudioSource>(source);
    if (!item || !cueable) {
        return s;
    }
    {
        ReadScope<IPlaylistItem> read(*item);
        if (!item->IsCueable()) {
            return s;
        }
        s.duration = item->GetDuration();
        s.effectiveDisplayEnd = item->GetEffectiveDisplayEnd();
        // Positions 0 up to and including ptAnchor are copied under the same lock as the times
        // above, so the layout sees one state of the item.
        for (int t = 0; t <= ptAnchor; ++t) {
            s.cue[static_cast<std::size_t>(t)] = item->GetCuePosition(static_cast<TCuePositionType>(t));
        }
    }
    // The item's lock is released first: nothing reads an item under a source's lock.
    {
        ReadScope<ICueableAudioSource> read(*cueable);
        s.position = cueable->GetPosition();
    }
    s.fadeOutEffectiveEnd = instance && instance->GetOptions().Contains(goFadeOutEffectiveEnd);
    // Set last: the early returns above skip it, and LayoutProgressBar draws the plain idle bar
    // for a snapshot that is not cueable.
    s.cueable = true;
    return s;
}

std::vector<TBarFill> LayoutProgressBar(const TProgressBarSnapshot& item, bool hookMode,
                                        TProgressBarOptions options, const TProgressBarColors& colors,
                                        TBarRect rect) {
    std::vector<TBarFill> fills;
    if (rect.right < rect.left || rect.bottom < rect.top) {
        return fills;
    }
    if (!item.cueable) {
        fills.push_back({rect, colors.Idle, true, colors.Border});
        return fills;
    }
    const double pos = static_cast<double>(item.position.count());
    auto cue = [&](TCuePositionType t) { return static_cast<double>(item.Cue(t).count()); };
    const double cueIn = cue(ptCueIn);

    double start;
    double end;
    if (hookMode) {
        const double duration = static_cast<double>(item.duration.count());
        start = cue(ptHookIn);
        // A hook out of 0 counts as not set and the duration is the end; one past the duration is
        // cut to it.
        end = cue(ptHookOut) != 0 ? std::min(cue(ptHookOut), duration) : duration;
        if (item.fadeOutEffectiveEnd && cue(ptHookFade) != 0) {
            end = std::min(end, cue(ptHookFade));
        }
    } else {
        start = cueIn;
        end = static_cast<double>(item.effectiveDisplayEnd.count());
    }
    // Without an outro this equals the end, so the outro zone further down has no length and is
    // not drawn.
    const double outroPos = cue(ptOutro) != 0 ? std::min(end, cue(ptOutro)) : end;
    double segStart = cueIn;
    TColor rampColor = colors.Ramp1;
    TBarRect mainRect = rect;
    bool drawMain = true;

    if (options.Contains(pboRamp)) {
        const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
        const TColor rampColors[] = {colors.Ramp1, colors.Ramp2, colors.Ramp3};
        const bool nearest = options.Contains(pboNearestRamp);
        double rampEnd = 0;
        // Picks the first ramp after the position as the end, and the last ramp already passed as
        // the segment's start. With cue in 0, ramps at 5, 10 and 20 and the position at 7, the
        // segment runs from 5 to 10 in the second ramp's colour; in a bar 102 wide, x is 2 / 5 of
        // 100 = 40.
        if (nearest) {
            for (int i = 0; i < 3; ++i) {
                const double r = cue(ramps[i]);
                if (r != 0 && r > pos && (rampEnd == 0 || r < rampEnd)) {
                    rampEnd = r;
                    rampColor = rampColors[i];
                }
                if (r != 0 && r > cueIn && r <= pos && r > segStart) {
                    segStart = r;
                }
            }
        } else {
            for (TCuePositionType r : ramps) {
                rampEnd = std::max(rampEnd, cue(r));
            }
        }
        rampEnd = std::min(rampEnd, end);
        // Once the last relevant ramp is passed, this block adds nothing and the main bar takes
        // the whole rectangle.
        if (pos < rampEnd && start < rampEnd) {
            TBarRect rampRect = rect;
            if (options.Contains(pboSplit)) {
                // The halves overlap by one so that their borders share a line: at height 20 the
                // ramp part ends at top + 11 and the main part starts at top + 10.
                const int half = (rect.bottom - rect.top) / 2;
                rampRect.bottom = rect.top + half + 1;
                mainRect.top = rect.top + half;
            } else {
                drawMain = false;
            }
            fills.push_back({rampRect, colors.ElapsedRamp, true, colors.Border});
            const int width = std::max(rect.Width(), 0);
            TBarRect inner{rampRect.left, rampRect.top + 1, rampRect.right - 1, rampRect.bottom - 1};
            if (nearest) {
                const int x =
                    Scale(std::max(pos - segStart, 0.0), rampEnd - segStart, std::max(width - 2, 0));
                fills.push_back({{rect.left + x + 1, inner.top, inner.right, inner.bottom}, rampColor});
            } else {
                // Here the scale runs from 0 to the last ramp. With ramps at 5, 10 and 20,
                // position 2, width 100 and left 0, the three colours start at 11, 26 and 51, each
                // covering the tail of the one before. At position 7 the first two both start at
                // 36, so the passed ramp's colour vanishes.
                int mark = rect.left + Scale(std::min(pos, rampEnd), rampEnd, width) + 1;
                double previous = cueIn;
                for (int i = 0; i < 3; ++i) {
                    const double r = cue(ramps[i]);
                    // Skips ramps that are not set, lie at or before the cue in, or do not come
                    // after the previous one.
                    if (r > previous) {
                        fills.push_back({{mark, inner.top, inner.right, inner.bottom}, rampColors[i]});
                        mark = rect.left + Scale(std::min(std::max(pos, r), rampEnd), rampEnd, width) + 1;
                        previous = r;
                    }
                }
            }
        }
    }

    if (drawMain) {
        fills.push_back({mainRect, colors.Elapsed, true, colors.Border});
        const TBarRect inner{mainRect.left + 1, mainRect.top + 1, mainRect.right - 1, mainRect.bottom - 1};
        // Remain fills the inside first, then the outro and the elapsed part go over it. From 0 to
        // 200 with the outro at 150, position 50 and 100 pixels inside, the outro starts at 75 and
        // elapsed covers the first 25.
        fills.push_back({inner, colors.Remain});
        const int innerWidth = std::max(inner.Width(), 0);
        const double length = end - start;
        // A range of no length (cue in at or after the display end) has no outro zone and
        // nothing elapsed; an outro before the start is clamped to the bar.
        if (length > 0) {
            const double outroRel = outroPos - start;
            if (outroRel < length) {
                const int x = std::clamp(Scale(outroRel, length, innerWidth), 0, innerWidth);
                fills.push_back({{inner.left + x, inner.top, inner.right, inner.bottom}, colors.Outro});
            }
            const double posRel = pos - start;
            if (posRel > 0) {
                // A position past the end is cut to the full length, so the elapsed part stops at
                // the inner right edge and covers the outro too.
                const int x = Scale(std::min(posRel, length), length, innerWidth);
                fills.push_back({{inner.left, inner.top, inner.left + x, inner.bottom}, colors.Elapsed});
            }
        }
    }
    return fills;
}

} // namespace ondavera
