#pragma once

#include "audio/layer/output_device.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace oa {

class Engine;
struct EngineCore;

struct CaptureConfig {
    enum class Sink { Memory, WavFile };
    Format format;
    Sink sink = Sink::Memory;
    std::filesystem::path wavPath;
    bool wavPcm16 = false;   // 16-bit PCM (a mixdown) instead of float
    Frames memoryLimit = -1; // frames kept in memory; later frames are counted, not kept
    int blockFrames = 1024;  // render block of the free-running mode and largest stepped block
};

// An output with no hardware: renders into memory or a WAV file, as fast as it is driven. Its
// audible frame is the rendered frame. Renders wait for decoders instead of dropping, so the
// result is the same on every run. The block buffer is allocated at creation, like a sound card's
// period buffer, so the render itself allocates nothing.
class CaptureOutput : public OutputDevice {
public:
    // Control thread.
    static Result<std::unique_ptr<CaptureOutput>> create(Engine& engine, CaptureConfig config);
    ~CaptureOutput() override;

    // Test or mixdown thread (stepped mode): renders n frames block by block. After each block
    // that raised sync events, and after the last block, it has the events delivered (their
    // callbacks run while nothing renders) and calls the settle hook, so whatever they change
    // lands at the start of the next block: the result is the same on every run.
    Err render(Frames n);
    // Control thread, while not rendering: the hook that waits for whatever the syncs set off to
    // settle.
    void setSettleHook(std::function<void()> hook);

    // Control thread (free-running mode): a thread renders blocks back to back until stop().
    Err start();
    void stop();

    // Any thread: frames rendered so far.
    Frames framesRendered() const { return clock_->rendered.load(std::memory_order_acquire); }
    // Control thread, while not rendering (memory sink): the interleaved samples kept.
    const std::vector<float>& samples() const { return samples_; }
    // Any thread: largest absolute sample seen; stays valid past the memory limit.
    float peak() const { return peak_.load(std::memory_order_relaxed); }
    // Control thread, while not rendering: closes the WAV file (also done on destruction).
    Err close();
    // Any thread: the error the free-running thread last met, if any.
    Err lastError() const { return static_cast<Err>(lastError_.load(std::memory_order_acquire)); }

private:
    CaptureOutput(Engine& engine, CaptureConfig config);
    Err renderOne(Frames n, RenderReport& report);
    void settle(bool deliver);

    std::shared_ptr<EngineCore> core_;
    CaptureConfig config_;
    std::vector<float> block_;
    std::vector<std::int16_t> pcm16_; // a 16-bit WAV sink's block
    std::vector<float> samples_;
    std::atomic<float> peak_{0.0f};
    SNDFILE* wav_ = nullptr;
    std::function<void()> settle_;
    std::thread runner_;
    std::atomic<bool> running_{false};
    std::atomic<int> lastError_{0};
};

} // namespace oa
