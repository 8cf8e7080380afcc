#pragma once

#include "audio/layer/output_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace oa {

class Engine;

struct NullConfig {
    Format format;
    int periodFrames = 1024; // a common sound-card period; each period costs a wake-up
};

// An output with no hardware, paced by the monotonic clock like a sound card: a thread renders
// one period, drops it, and sleeps to the next period boundary. It never waits for decoders; a
// period in which a playing channel runs dry plays silence there and counts as an underrun.
// The period buffer and the peak meters are allocated here: the render thread must not allocate.
class NullOutput : public OutputDevice {
public:
    // Control thread.
    static Result<std::unique_ptr<NullOutput>> create(Engine& engine, NullConfig config);
    // Control thread.
    ~NullOutput() override;

    // Control thread: starts or stops the clock thread. Stop waits at most one period.
    Err start();
    void stop();

    // Any thread.
    bool running() const { return running_.load(std::memory_order_acquire); }
    int periodFrames() const { return config_.periodFrames; }
    // One period is queued ahead of the one playing.
    double latencySeconds() const { return static_cast<double>(config_.periodFrames) / config_.format.rate; }
    std::uint64_t periodsRendered() const { return periods_.load(std::memory_order_acquire); }
    // Periods the clock thread rendered after their boundary: the system woke it late. Counted
    // apart from underruns, which are the layer's own (a channel short of decoded data).
    std::uint64_t latePeriods() const { return late_.load(std::memory_order_relaxed); }
    // The clock thread got real-time scheduling, as a sound card's callback has. Known once the
    // first period has been rendered.
    bool realtime() const { return realtime_.load(std::memory_order_acquire); }
    Frames framesRendered() const { return clock_->rendered.load(std::memory_order_acquire); }
    // Largest absolute sample since creation, over all channels or of one channel.
    float peak() const;
    float channelPeak(int channel) const;

private:
    explicit NullOutput(NullConfig config);
    void run();

    NullConfig config_;
    std::unique_ptr<float[]> period_;
    std::unique_ptr<std::atomic<float>[]> peaks_;
    std::atomic<std::uint64_t> periods_{0};
    std::atomic<std::uint64_t> late_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> realtime_{false};
    std::thread thread_;
};

} // namespace oa
