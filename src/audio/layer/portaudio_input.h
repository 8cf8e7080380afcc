#pragma once

#include "audio/layer/portaudio_output.h"
#include "audio/layer/record_input.h"

#include <string>
#include <vector>

namespace oa {

// The capture side of a sound card through PortAudio's ALSA host API, read without a callback:
// the input thread takes what has arrived and never blocks on the device, so stopping it never
// waits for a card that stalled.
class PortAudioInput final : public RecordSource {
public:
    using DeviceInfo = PortAudioDevice;

    // Control thread: the ALSA devices with an input channel, in PortAudio's order.
    static std::vector<DeviceInfo> devices();
    // Control thread: opens and starts device `index` (PortAudio's index) at `format`; a mono
    // device plays on both channels.
    static Result<std::unique_ptr<PortAudioInput>> open(int index, Format format);
    // Control thread, once the input thread has ended.
    ~PortAudioInput() override;

    // Input thread.
    Result<Frames> read(float* dst, Frames n) override;

private:
    PortAudioInput(Format format, int deviceChannels) : format_(format), deviceChannels_(deviceChannels) {}

    void* stream_ = nullptr;
    Format format_;
    int deviceChannels_;
    std::vector<float> mono_;
};

} // namespace oa
