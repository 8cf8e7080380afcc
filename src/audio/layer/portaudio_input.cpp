/*
 * Captures from a sound card by polling. Opening takes a share of the PortAudio library, checks
 * device and format, then opens and starts a stream with no callback, so frames gather in
 * PortAudio until read fetches them. The share is kept as long as the object owns a stream and is
 * given back by the destructor. Reads always deliver interleaved stereo, whatever the card
 * captures.
 */
#include "audio/layer/portaudio_input.h"

#include "audio/layer/portaudio_output.h"

#include <portaudio.h>

#include <algorithm>

namespace oa {

std::vector<PortAudioInput::DeviceInfo> PortAudioInput::devices() {
    return alsaDevices(true, 1);
}

Result<std::unique_ptr<PortAudioInput>> PortAudioInput::open(int index, Format format) {
    if (format.channels != 2) {
        return {Err::IllegalParam};
    }
    if (!acquirePortAudio()) {
        return {Err::Init};
    }
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info || info->maxInputChannels < 1) {
        releasePortAudio();
        return {Err::Device};
    }
    const int channels = std::min(info->maxInputChannels, 2);
    // Until stream_ is set at the end, the destructor of this object does nothing, so each failure
    // path below has to close the stream and release PortAudio itself.
    std::unique_ptr<PortAudioInput> input(new PortAudioInput(format, channels));
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowInputLatency;
    if (Pa_IsFormatSupported(&params, nullptr, format.rate) != paFormatIsSupported) {
        releasePortAudio();
        return {Err::Freq};
    }
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &params, nullptr, format.rate, paFramesPerBufferUnspecified, paNoFlag,
                                nullptr, nullptr);
    if (err != paNoError) {
        releasePortAudio();
        return {Err::Driver, Pa_GetErrorText(err)};
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        releasePortAudio();
        return {Err::Start, Pa_GetErrorText(err)};
    }
    input->stream_ = stream;
    return input;
}

// Stops before closing, and releases PortAudio last, since the release may terminate the library
// the stream belongs to.
PortAudioInput::~PortAudioInput() {
    if (stream_) {
        Pa_StopStream(static_cast<PaStream*>(stream_));
        Pa_CloseStream(static_cast<PaStream*>(stream_));
        stream_ = nullptr;
        releasePortAudio();
    }
}

Result<Frames> PortAudioInput::read(float* dst, Frames n) {
    auto* stream = static_cast<PaStream*>(stream_);
    const long available = Pa_GetStreamReadAvailable(stream);
    if (available < 0) {
        return {Err::Driver, Pa_GetErrorText(static_cast<PaError>(available))};
    }
    // Pa_ReadStream blocks until it has the full count, so asking for no more than has arrived
    // keeps the input thread from waiting: with n = 960 and 256 available it reads 256.
    const Frames k = std::min<Frames>(n, available);
    if (k == 0) {
        return Frames{0};
    }
    float* target = dst;
    if (deviceChannels_ == 1) {
        mono_.resize(static_cast<std::size_t>(k));
        target = mono_.data();
    }
    // An overflow (frames the card dropped before we came) is no reason to stop.
    const PaError err = Pa_ReadStream(stream, target, static_cast<unsigned long>(k));
    if (err != paNoError && err != paInputOverflowed) {
        return {Err::Driver, Pa_GetErrorText(err)};
    }
    // One captured sample fills both channels of a frame, so k mono samples become 2 * k floats in
    // dst.
    if (deviceChannels_ == 1) {
        for (Frames i = 0; i < k; ++i) {
            dst[2 * i] = mono_[static_cast<std::size_t>(i)];
            dst[2 * i + 1] = mono_[static_cast<std::size_t>(i)];
        }
    }
    return k;
}

} // namespace oa
