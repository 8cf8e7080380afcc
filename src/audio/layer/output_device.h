#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace oa {

// Frames an output has rendered and played; shared with the event thread for "when heard".
struct DeviceClock {
    std::atomic<Frames> rendered{0};
    std::atomic<Frames> audible{0};
    // Set while a stepped render renders a block: its events, mix-time ones too, wait until the
    // block is done, so their callbacks and what they change land between two blocks.
    std::atomic<bool> holding{false};
};

// An output pulls its attached mixers on its render thread. The list of mixers is replaced as a
// whole by control threads and read by the render without a lock; a replaced list is freed once
// no render that could have seen it is still running. Outputs allocate their period buffers at
// creation, because the render must not allocate.
class OutputDevice {
public:
    // Control thread.
    OutputDevice(Format format, int maxBlockFrames);
    virtual ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    // Any thread.
    int channels() const { return format_.channels; }
    int rate() const { return format_.rate; }
    Frames audibleFrame() const { return clock_->audible.load(std::memory_order_acquire); }
    // Periods a real-time output rendered with a playing channel short of decoded data.
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    std::shared_ptr<const DeviceClock> clock() const { return clock_; }
    // One watching control thread: the output stopped playing on its own (its card or sound
    // server went away). Outputs that only play while someone steps them are never lost.
    virtual bool lost() { return false; }

    // Control threads. The mixer's channels land from `firstChannel` on.
    Err attach(const MixerPtr& mixer, int firstChannel);
    void detach(const MixerPtr& mixer);

protected:
    // Render thread: fills `out` (interleaved, channels() wide) with n <= maxBlockFrames frames.
    // Offline renders wait for decoders; real-time ones leave silence where data is missing.
    RenderReport renderBlock(float* out, Frames n, bool offline);
    // Render thread: n more frames rendered (and heard at once on an output with no latency).
    void advanceClock(Frames n, bool heardAtOnce);
    // Any thread.
    int maxBlockFrames() const { return maxBlock_; }

    std::shared_ptr<DeviceClock> clock_;
    std::atomic<std::uint64_t> underruns_{0};

private:
    struct Attached {
        Mixer* mixer;
        int firstChannel;
    };
    struct List {
        std::vector<Attached> items;
    };
    struct Retired {
        std::uint64_t epoch;
        std::unique_ptr<const List> list;
        MixerPtr mixer;
    };
    // Caller holds mutex_; mixers no render uses any more go to `release`, for the caller to drop
    // after unlocking (a mixer's streams take the event thread's lock as they go).
    void publish(std::unique_ptr<List> next, MixerPtr dropped, std::vector<MixerPtr>& release);

    Format format_;
    int maxBlock_;
    std::mutex mutex_;
    std::vector<MixerPtr> owned_;
    std::vector<Retired> retired_;
    std::unique_ptr<const List> current_;
    std::atomic<const List*> live_{nullptr};
    std::atomic<std::uint64_t> started_{0};
    std::atomic<std::uint64_t> finished_{0};
};

} // namespace oa
