/*
 * Keeps the latest playback runs in a ring that one render thread writes and other threads search
 * without a lock. Writing extends the newest run while output and source both continue where they
 * left off, and otherwise takes the next slot. Searching walks from the newest run backwards and
 * uses the sequence number in each slot to pass over those that are changing or out of date.
 */
#include "audio/layer/heard_map.h"

namespace oa {

void HeardMap::note(Frames dev, Frames src, Frames n, Frames srcCount) {
    if (n <= 0) {
        return;
    }
    const bool stretched = srcCount != n;
    if (open_ && stretched == lastStretched_ && dev == lastDev_ + lastCount_ && src == lastSrc_ + lastSrcCount_) {
        lastCount_ += n;
        lastSrcCount_ += srcCount;
        Run& r = runs_[(written_ - 1) % kRuns];
        // The sequence number stays as it is, because extending a run only changes its counts. The
        // source count goes first, so a reader that sees the new output count then finds a source
        // count at least as recent.
        r.srcCount.store(lastSrcCount_, std::memory_order_release);
        r.count.store(lastCount_, std::memory_order_release);
        return;
    }
    Run& r = runs_[written_ % kRuns];
    // Odd first: a reader that sees any of the new fields then sees the run as changing.
    r.seq.store(2 * written_ + 1, std::memory_order_relaxed);
    r.dev.store(dev, std::memory_order_release);
    r.src.store(src, std::memory_order_release);
    r.count.store(n, std::memory_order_release);
    r.srcCount.store(srcCount, std::memory_order_release);
    r.stretched.store(stretched, std::memory_order_release);
    r.seq.store(2 * written_ + 2, std::memory_order_release);
    ++written_;
    head_.store(written_, std::memory_order_release);
    open_ = true;
    lastDev_ = dev;
    lastSrc_ = src;
    lastCount_ = n;
    lastSrcCount_ = srcCount;
    lastStretched_ = stretched;
}

void HeardMap::reset() {
    // The kept runs' numbers no longer match any a reader looks for.
    written_ += kRuns;
    head_.store(written_, std::memory_order_release);
    open_ = false;
}

Frames HeardMap::at(Frames dev) const {
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    Frames oldest = -1;
    bool newest = true;
    for (std::uint32_t k = 0; k < kRuns && k < head; ++k) {
        const std::uint32_t index = head - 1 - k;
        const Run& r = runs_[index % kRuns];
        // Run 5 must carry 12; another value means the slot is being rewritten, holds a different
        // run or was left behind by reset.
        const std::uint32_t want = 2 * index + 2;
        if (r.seq.load(std::memory_order_acquire) != want) {
            continue;
        }
        const Frames d = r.dev.load(std::memory_order_acquire);
        const Frames s = r.src.load(std::memory_order_acquire);
        const Frames c = r.count.load(std::memory_order_acquire);
        const bool stretched = r.stretched.load(std::memory_order_acquire);
        const Frames sc = stretched ? r.srcCount.load(std::memory_order_acquire) : c;
        if (r.seq.load(std::memory_order_acquire) != want) {
            continue; // rewritten while we read it
        }
        if (d <= dev) {
            if (dev < d + c) {
                // A run at output 1000 and source 500, with 200 output frames for 300 source
                // frames, maps output 1100 to 500 + 100 * 300 / 200 = 650.
                return stretched ? s + (dev - d) * sc / c : s + (dev - d);
            }
            return newest ? -1 : s + sc;
        }
        oldest = s;
        newest = false;
    }
    return oldest;
}

} // namespace oa
