#pragma once

#include "audio/layer/types.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace oa {

// Which source frames a stream played at which output frames, over its last runs of contiguous
// playback, so the output frame being heard now (a latency behind the render) maps back to a
// source frame. The runs live in fixed storage, because the render writes them and must not
// allocate.
class HeardMap {
public:
    // Render thread of the stream: source frames [src, src + srcCount) went out at output frames
    // [dev, dev + n); a stretched stream (tempo) plays more or fewer source frames than it
    // renders, and its heard frame is then only near enough.
    void note(Frames dev, Frames src, Frames n, Frames srcCount);
    void note(Frames dev, Frames src, Frames n) { note(dev, src, n, n); }
    // Render thread of the stream: forgets every run (the stream joined a mixer again).
    void reset();
    // Any thread: the source frame played at output frame `dev`. Inside a run, its frame; between
    // two runs (paused, stalled), the end of the earlier one; before every run kept, the start of
    // the oldest. -1 when `dev` is past the newest run (everything rendered is heard) or no run is
    // kept.
    Frames at(Frames dev) const;

private:
    static constexpr std::uint32_t kRuns = 32;
    struct Run {
        // 2 * index + 2 once written, odd while being rewritten.
        std::atomic<std::uint32_t> seq{0};
        std::atomic<Frames> dev{0};
        std::atomic<Frames> src{0};
        std::atomic<Frames> count{0};
        std::atomic<Frames> srcCount{0}; // read for stretched runs only
        std::atomic<bool> stretched{false};
    };

    std::array<Run, kRuns> runs_;
    std::atomic<std::uint32_t> head_{0}; // runs begun

    // The writer's own copy of the newest run.
    std::uint32_t written_ = 0;
    bool open_ = false;
    Frames lastDev_ = 0;
    Frames lastSrc_ = 0;
    Frames lastCount_ = 0;
    Frames lastSrcCount_ = 0;
    bool lastStretched_ = false;
};

} // namespace oa
