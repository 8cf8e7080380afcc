/*
 * Plays the engine's mix on a sound card and keeps the process-wide count of PortAudio users that
 * capture shares. Opening a stream takes one share, and the destructor or a failed open gives it
 * back. PortAudio then calls back on its own thread, which renders block by block and moves the
 * clock on. A watcher compares that clock between its checks to tell a dead device from a busy
 * machine; the two threads meet only in atomics.
 */
#include "audio/layer/portaudio_output.h"

#include "audio/layer/engine.h"
#include "audio/layer/render_guard.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace oa {

namespace {
// Guards the two values below and also spans Pa_Initialize and Pa_Terminate, so a second user
// cannot get in while the library is starting or shutting down.
std::mutex paMutex;
int paUsers = 0;
// PortAudio's JACK host API asserts in Pa_Terminate when its server has gone; once it has joined
// a server, PortAudio stays up for the rest of the process.
bool paPinned = false;
} // namespace

bool acquirePortAudio() {
    std::lock_guard lock(paMutex);
    if (paUsers == 0) {
        // PortAudio's JACK host API must never start a server of its own.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        // The count is still 0 on failure, so the caller must not release and the next acquire
        // tries again.
        if (Pa_Initialize() != paNoError) {
            return false;
        }
        for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
            const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
            if (api && api->type == paJACK) {
                paPinned = true;
            }
        }
    }
    ++paUsers;
    return true;
}

void releasePortAudio() {
    std::lock_guard lock(paMutex);
    if (paUsers > 0 && --paUsers == 0) {
        if (paPinned) {
            // Leaves a share that nobody owns. The next acquire goes from 1 to 2 and skips
            // Pa_Initialize, and its release goes back to 1 without terminating.
            paUsers = 1;
            return;
        }
        Pa_Terminate();
    }
}

std::vector<PortAudioDevice> alsaDevices(bool capture, int minChannels) {
    std::vector<PortAudioDevice> list;
    if (!acquirePortAudio()) {
        return list;
    }
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // Both numbers are negative when PortAudio has an error to report, such as no ALSA support;
    // the loop then does not run and the list stays empty.
    for (PaDeviceIndex i = 0; i < count && alsa >= 0; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->hostApi != alsa) {
            continue;
        }
        const int channels = capture ? info->maxInputChannels : info->maxOutputChannels;
        if (channels >= minChannels) {
            // The name is copied into a string because info belongs to PortAudio and may be gone
            // after the release below.
            list.push_back(PortAudioDevice{i, info->name ? info->name : "", channels});
        }
    }
    releasePortAudio();
    return list;
}

std::vector<PortAudioOutput::DeviceInfo> PortAudioOutput::devices() {
    return alsaDevices(false, 2);
}

PortAudioOutput::PortAudioOutput(Format format, int periodFrames)
    : OutputDevice(format, periodFrames), periodFrames_(periodFrames) {}

Result<std::unique_ptr<PortAudioOutput>> PortAudioOutput::open(Engine&, int index, Format format, int periodFrames) {
    if (!acquirePortAudio()) {
        return {Err::Init};
    }
    std::unique_ptr<PortAudioOutput> output(new PortAudioOutput(format, periodFrames));
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info || info->maxOutputChannels < format.channels) {
        releasePortAudio();
        return {Err::Device};
    }
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = format.channels;
    params.sampleFormat = paFloat32;
    // Carts and jingles must start at once: the decode rings carry the safety margin instead.
    params.suggestedLatency = std::min(info->defaultLowOutputLatency, 0.04);
    if (Pa_IsFormatSupported(nullptr, &params, format.rate) != paFormatIsSupported) {
        releasePortAudio();
        return {Err::Freq};
    }
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &params, format.rate, static_cast<unsigned long>(periodFrames),
                                paNoFlag,
                                reinterpret_cast<PaStreamCallback*>(&PortAudioOutput::callback), output.get());
    if (err != paNoError) {
        releasePortAudio();
        return {Err::Driver, Pa_GetErrorText(err)};
    }
    // Set before the start, as is the latency below, because the callback may run before
    // Pa_StartStream returns and render reads latencyFrames_.
    output->stream_ = stream;
    Pa_SetStreamFinishedCallback(stream, &PortAudioOutput::finished);
    if (const PaStreamInfo* si = Pa_GetStreamInfo(stream)) {
        // Seconds to frames: 0.04 s at 48000 Hz gives 1920.
        output->latencyFrames_ = static_cast<Frames>(si->outputLatency * format.rate);
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        // Cleared so that the destructor does not close the stream and release PortAudio a second
        // time.
        output->stream_ = nullptr;
        releasePortAudio();
        return {Err::Start, Pa_GetErrorText(err)};
    }
    return output;
}

PortAudioOutput::~PortAudioOutput() {
    if (stream_) {
        // Must come before the stop: stopping makes PortAudio call finished, which sets ended_,
        // and lost would otherwise take a wanted stop for a lost device.
        closing_.store(true, std::memory_order_release);
        // A device that is gone never drains what it holds.
        if (lost_ || ended_.load(std::memory_order_acquire)) {
            Pa_AbortStream(static_cast<PaStream*>(stream_));
        } else {
            Pa_StopStream(static_cast<PaStream*>(stream_));
        }
        Pa_CloseStream(static_cast<PaStream*>(stream_));
        stream_ = nullptr;
        releasePortAudio();
    }
}

void PortAudioOutput::finished(void* user) {
    static_cast<PortAudioOutput*>(user)->ended_.store(true, std::memory_order_release);
}

// Once true, the answer stays true. The first check always counts as progress, because seenFrames_
// starts at -1, and so sets seenAt_ before the long limit is measured from it.
bool PortAudioOutput::lost() {
    if (lost_) {
        return true;
    }
    if (!stream_ || closing_.load(std::memory_order_acquire)) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    const Frames frames = framesRendered();
    if (ended_.load(std::memory_order_acquire)) {
        lost_ = true;
    } else if (frames != seenFrames_ || inCallback_.load(std::memory_order_acquire)) {
        seenFrames_ = frames;
        seenAt_ = now;
        stalled_ = {};
    } else {
        // Only gaps of at most 200 ms add to stalled_. Checks every 100 ms without progress reach
        // the 600 ms limit at the sixth; checks 500 ms apart add nothing, and the 3000 ms since
        // seenAt_ decide.
        if (now - checkedAt_ <= kOnTimeGap) {
            stalled_ += now - checkedAt_;
        }
        lost_ = stalled_ >= kStallLimit || now - seenAt_ >= kBusyStallLimit;
    }
    checkedAt_ = now;
    return lost_;
}

int PortAudioOutput::callback(const void*, void* output, unsigned long frames, const void*, unsigned long,
                              void* user) {
    auto* self = static_cast<PortAudioOutput*>(user);
    self->inCallback_.store(true, std::memory_order_release);
    self->render(static_cast<float*>(output), static_cast<Frames>(frames));
    self->inCallback_.store(false, std::memory_order_release);
    return paContinue;
}

// Splits the period into blocks of at most maxBlockFrames(), so a period of 512 with a limit of
// 200 renders 200, 200 and 112. Each starved block counts as one underrun, so one callback can add
// several.
void PortAudioOutput::render(float* out, Frames n) {
    RenderGuard guard;
    Frames done = 0;
    while (done < n) {
        const Frames block = std::min<Frames>(n - done, maxBlockFrames());
        const RenderReport report = renderBlock(out + done * channels(), block, false);
        if (report.starved > 0) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
        }
        advanceClock(block, false);
        done += block;
    }
    // What the card still has queued is heard later.
    clock_->audible.store(std::max<Frames>(0, clock_->rendered.load(std::memory_order_relaxed) - n - latencyFrames_),
                          std::memory_order_release);
}

} // namespace oa
