/*
 * Renders blocks from the engine and keeps them in memory or writes them to a WAV file through
 * libsndfile. Both ways of driving it go through renderOne, which renders a block, updates the
 * peak, stores the samples and advances the clock. A caller can step a number of frames with
 * render, or let start run full blocks on a thread until stop; render refuses while that thread
 * runs. The sample buffers and the file have no lock, so only one thread may render at a time.
 */
#include "audio/layer/capture_output.h"

#include "audio/layer/engine.h"
#include "audio/layer/pcm16.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <pthread.h>
#include <sndfile.h>

namespace oa {

namespace {

float blockPeak(const float* samples, std::size_t count) {
    // Eight running maxima run on vectors, where one would not.
    float m[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) {
            m[k] = std::max(m[k], std::fabs(samples[i + k]));
        }
    }
    // Takes what is left over from the groups of eight: of 20 samples, the loop above covers 16
    // and this one the last 4.
    for (; i < count; ++i) {
        m[0] = std::max(m[0], std::fabs(samples[i]));
    }
    return *std::max_element(m, m + 8);
}

} // namespace

// Members are initialised in the order the class declares them, so config_ must be declared before
// block_, and block_ before pcm16_. pcm16_ stays empty unless a 16-bit WAV file is written.
CaptureOutput::CaptureOutput(Engine& engine, CaptureConfig config)
    : OutputDevice(config.format, config.blockFrames), core_(engine.core()), config_(std::move(config)),
      block_(static_cast<std::size_t>(config_.blockFrames) * config_.format.channels),
      pcm16_(config_.sink == CaptureConfig::Sink::WavFile && config_.wavPcm16 ? block_.size() : 0) {}

Result<std::unique_ptr<CaptureOutput>> CaptureOutput::create(Engine& engine, CaptureConfig config) {
    if (config.format.rate <= 0) {
        return {Err::Freq};
    }
    if (config.format.channels < 2 || config.blockFrames <= 0) {
        return {Err::IllegalParam};
    }
    std::unique_ptr<CaptureOutput> out(new CaptureOutput(engine, config));
    if (config.sink == CaptureConfig::Sink::WavFile) {
        SF_INFO info{};
        info.samplerate = config.format.rate;
        info.channels = config.format.channels;
        info.format = SF_FORMAT_WAV | (config.wavPcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
        out->wav_ = sf_open(config.wavPath.c_str(), SFM_WRITE, &info);
        // A failed open leaves no handle to ask, so libsndfile is given null to name its last
        // error.
        if (out->wav_ == nullptr) {
            return {Err::Create, config.wavPath.string() + ": " + sf_strerror(nullptr)};
        }
        // Full scale maps to the largest sample value, and nothing wraps around.
        sf_command(out->wav_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    return out;
}

CaptureOutput::~CaptureOutput() {
    // The runner writes to the file, so it must have ended before the file is closed.
    stop();
    close();
}

Err CaptureOutput::close() {
    if (wav_ != nullptr) {
        const int rc = sf_close(wav_);
        // Cleared whatever sf_close returned, so a second close finds nothing to do and answers
        // Ok.
        wav_ = nullptr;
        return rc == 0 ? Err::Ok : Err::Create;
    }
    return Err::Ok;
}

void CaptureOutput::setSettleHook(std::function<void()> hook) {
    settle_ = std::move(hook);
}

// `n` must not exceed blockFrames, the size of the buffers. The clock advances by n on every path,
// even after a failed write, so it stays in step with the frames rendered.
Err CaptureOutput::renderOne(Frames n, RenderReport& report) {
    report = renderBlock(block_.data(), n, true);
    // A block that timed out is still measured and stored. The timeout is reported at the end,
    // unless a failed write is reported first.
    const bool ok = !report.timedOut;
    const std::size_t count = static_cast<std::size_t>(n) * config_.format.channels;
    peak_.store(std::max(peak_.load(std::memory_order_relaxed), blockPeak(block_.data(), count)),
                std::memory_order_relaxed);
    if (config_.sink == CaptureConfig::Sink::Memory) {
        const Frames kept = static_cast<Frames>(samples_.size()) / config_.format.channels;
        // With a limit of 1000 frames, 900 kept and a block of 256, the room is 100; the next
        // block finds 0. A negative limit keeps everything.
        const Frames room =
            config_.memoryLimit < 0 ? n : std::clamp<Frames>(config_.memoryLimit - kept, 0, n);
        samples_.insert(samples_.end(), block_.begin(), block_.begin() + room * config_.format.channels);
    } else if (wav_ != nullptr) {
        sf_count_t written = 0;
        if (config_.wavPcm16) {
            toPcm16(block_.data(), pcm16_.data(), count);
            written = sf_writef_short(wav_, pcm16_.data(), n);
        } else {
            written = sf_writef_float(wav_, block_.data(), n);
        }
        if (written != n) {
            advanceClock(n, true);
            return Err::Create;
        }
    }
    advanceClock(n, true);
    return ok ? Err::Ok : Err::Timeout;
}

Err CaptureOutput::render(Frames n) {
    if (running_.load(std::memory_order_acquire)) {
        return Err::Already;
    }
    Err result = Err::Ok;
    bool settledLast = false;
    for (Frames done = 0; done < n;) {
        // The last step may be shorter: 1000 frames in blocks of 256 give 256, 256, 256 and 232.
        const Frames step = std::min<Frames>(n - done, config_.blockFrames);
        RenderReport report;
        clock_->holding.store(true, std::memory_order_seq_cst);
        const Err e = renderOne(step, report);
        clock_->holding.store(false, std::memory_order_seq_cst);
        // The first error is the one returned, and the loop goes on, so all n frames are rendered.
        if (e != Err::Ok && result == Err::Ok) {
            result = e;
        }
        done += step;
        settledLast = report.events > 0;
        if (settledLast) {
            settle(true);
        }
    }
    if (!settledLast) {
        // Every event this call raised has been delivered after its block: only the hook is left.
        // A pass of the event thread per call would cost two thread switches for nothing.
        settle(false);
    }
    return result;
}

void CaptureOutput::settle(bool deliver) {
    // Events are delivered before the hook runs, so that it finds them handled.
    if (deliver) {
        core_->events.flush();
    }
    if (settle_) {
        settle_();
    }
}

Err CaptureOutput::start() {
    if (running_.exchange(true, std::memory_order_acq_rel)) {
        return Err::Already;
    }
    // Assigning to a thread that is still joinable ends the program, so an earlier runner must
    // have been joined by stop.
    runner_ = std::thread([this] {
        while (running_.load(std::memory_order_acquire)) {
            RenderReport report;
            const Err e = renderOne(config_.blockFrames, report);
            // An error does not end the loop: the latest one is kept and the next block follows.
            if (e != Err::Ok) {
                lastError_.store(static_cast<int>(e), std::memory_order_release);
            }
        }
    });
    pthread_setname_np(runner_.native_handle(), "oa-capture");
    return Err::Ok;
}

// The block under way is finished and stored before this returns. The runner itself must not call
// it, as a thread cannot join itself.
void CaptureOutput::stop() {
    running_.store(false, std::memory_order_release);
    if (runner_.joinable()) {
        runner_.join();
    }
}

} // namespace oa
