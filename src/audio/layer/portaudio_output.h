#pragma once

#include "audio/layer/output_device.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace oa {

class Engine;

// Any thread: PortAudio is initialised with its first user and terminated with its last.
bool acquirePortAudio();
void releasePortAudio();

// A device of PortAudio's ALSA host API, for playback or for recording.
struct PortAudioDevice {
    int index = -1; // PortAudio's device index
    std::string name;
    int channels = 0; // channels of that direction as the host reports them
};
// The ALSA devices with at least `minChannels` channels for recording (`capture`) or playback,
// in PortAudio's order; none when PortAudio cannot start.
std::vector<PortAudioDevice> alsaDevices(bool capture, int minChannels);

// A sound card through PortAudio's ALSA host API: one stream per device, float samples, fixed
// periods. The callback renders the attached mixers and never waits: a channel short of decoded
// data plays silence there and counts as an underrun.
class PortAudioOutput : public OutputDevice {
public:
    using DeviceInfo = PortAudioDevice;

    // Control thread: the ALSA devices with at least two output channels, in PortAudio's order.
    static std::vector<DeviceInfo> devices();
    // Control thread: opens and starts device `index` (PortAudio's index).
    static Result<std::unique_ptr<PortAudioOutput>> open(Engine& engine, int index, Format format,
                                                         int periodFrames = 512);
    // Control thread: stops and closes the stream; a lost stream is aborted, not drained.
    ~PortAudioOutput() override;

    // Watcher thread: the stream ended on its own, or no callback has run for `kStallLimit` of
    // the time in which the watcher's own checks came on time: a card or sound server that went
    // away stops calling back without PortAudio reporting anything. A machine too busy to run
    // the callback holds the watcher back too, and a callback still running is ours, not a
    // lost device: neither counts, so a busy machine never ends everything on air. On a machine
    // that busy, `kBusyStallLimit` without a callback still counts as lost.
    bool lost() override;
    static constexpr std::chrono::milliseconds kStallLimit{600};
    static constexpr std::chrono::milliseconds kBusyStallLimit{3000};
    // A check later than this after the one before finds the watcher held back itself.
    static constexpr std::chrono::milliseconds kOnTimeGap{200};

    // Any thread.
    Frames framesRendered() const { return clock_->rendered.load(std::memory_order_acquire); }

private:
    PortAudioOutput(Format format, int periodFrames);
    static int callback(const void* input, void* output, unsigned long frames, const void* timeInfo,
                        unsigned long statusFlags, void* user);
    static void finished(void* user);
    void render(float* out, Frames n);

    void* stream_ = nullptr;
    Frames latencyFrames_ = 0;
    int periodFrames_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> ended_{false};
    // Set by the callback while it runs.
    std::atomic<bool> inCallback_{false};
    bool lost_ = false;
    // The watcher's view of the callback's progress.
    Frames seenFrames_ = -1;
    std::chrono::steady_clock::time_point seenAt_{};
    std::chrono::steady_clock::time_point checkedAt_{};
    std::chrono::steady_clock::duration stalled_{};
};

} // namespace oa
