#pragma once

#include "audio/layer/error.h"
#include "audio/layer/spsc_ring.h"
#include "audio/layer/tap_ring.h"
#include "audio/layer/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace oa {

struct EngineCore;
struct DeviceClock;

// Sums its channels into an output's channels. The channel list is replaced as a whole by control
// threads and read by the render without a lock; storage the render uses (mix buffer, event ring)
// is allocated here, up front, because the render must not allocate.
class Mixer {
public:
    struct RawEvent {
        SyncEvent event;
        bool mixTime = false;
    };

    // Engine (control thread). Destroyed once no output holds it, on the thread that drops it.
    Mixer(std::shared_ptr<EngineCore> core, Format format, int maxBlockFrames);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Any thread.
    Format format() const { return format_; }

    // Control threads. A stream plays in one mixer at a time. `remove` returns at once: the stream
    // may join a mixer again straight away, and is let go once no render uses it any more.
    Err add(const StreamPtr& stream, Placement place = {}, bool paused = false);
    // Control threads.
    Err remove(const StreamPtr& stream);

    // Render thread of the output this mixer is attached to: adds n frames into `out` (interleaved,
    // outChannels wide) from channel `firstChannel` on, clamped to full scale, non-numbers silenced.
    void render(float* out, int outChannels, int firstChannel, Frames n, Frames deviceFrame, bool offline,
                RenderReport& report);
    // Render thread; an event that finds the ring full is counted as lost.
    void pushEvent(const RawEvent& e);

    // Event thread.
    bool popEvent(RawEvent& e) { return events_.pop(e); }
    // Any thread.
    std::shared_ptr<const DeviceClock> clock() const;
    // Event thread: lets go of streams no render uses any more.
    void collect();
    // Any thread.
    std::uint64_t lostEvents() const { return lostEvents_.load(std::memory_order_relaxed); }

    // Output, control side.
    void setOutput(std::shared_ptr<const DeviceClock> clock);

    // Control threads: the ring the render copies its mix into for encoders, taken before the
    // output volume; made on first use with room for `capacityFrames`, it lives with the mixer.
    TapRing& tap(Frames capacityFrames);
    // Any thread: the volume of what the mixer adds to its output (not of what encoders get).
    void setOutputVolume(float v) { outVolume_.store(v, std::memory_order_relaxed); }
    float outputVolume() const { return outVolume_.load(std::memory_order_relaxed); }
    // Control threads: some channel plays (or waits for data to play).
    bool anyPlaying() const;

private:
    struct List {
        std::vector<Stream*> streams;
    };
    struct Retired {
        std::uint64_t epoch;
        std::unique_ptr<const List> list;
        std::shared_ptr<Stream> stream; // the stream itself, not a handle: freeing it is its owner's
    };
    // Caller holds mutex_; streams no render uses any more go to `release`, for the caller to drop
    // after unlocking (a stream's last reference takes the event thread's lock).
    void publish(std::unique_ptr<List> next, std::shared_ptr<Stream> dropped,
                 std::vector<StreamPtr>& release);
    void retire(std::vector<StreamPtr>& release); // caller holds mutex_

    std::shared_ptr<EngineCore> core_;
    Format format_;
    int maxBlock_;
    std::vector<float> scratch_;
    SpscRing<RawEvent> events_;
    std::atomic<std::uint64_t> lostEvents_{0};
    std::atomic<std::uint64_t> raised_{0}; // written by the render thread only

    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceClock> clock_;
    std::vector<StreamPtr> owned_; // handles: a stream in a mixer stays until it leaves
    std::vector<Retired> retired_;
    std::unique_ptr<const List> current_;
    std::atomic<const List*> live_{nullptr};
    std::atomic<std::uint64_t> started_{0};
    std::atomic<std::uint64_t> finished_{0};
    std::unique_ptr<TapRing> tapOwner_; // under mutex_
    std::atomic<TapRing*> tap_{nullptr};
    std::atomic<float> outVolume_{1.0f};
};

} // namespace oa
