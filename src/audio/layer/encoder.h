#pragma once

#include "audio/layer/encoder_process.h"
#include "audio/layer/error.h"
#include "audio/layer/pcm16.h"
#include "audio/layer/shout_caster.h"
#include "audio/layer/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oa {

class TapRing;

struct EncoderSpec {
    std::vector<std::string> argv; // the program and its arguments, no shell
    int outRate = 44100;            // the rate the program is told; the mix is resampled to it
    bool wavHeader = false;         // a WAV header with unknown sizes before the samples
    Frames ringFrames = 0;          // room of the mixer's tap; 0: one second
};

// An encoder program fed with a mixer's mix, 16-bit stereo at the rate it is told, and, once
// cast, its output sent to a streaming server. The mixer's render copies its mix into the tap;
// a writer thread converts and resamples it and writes it to the program; a reader thread passes
// the program's output on to the server (held until the connection stands, so the first pages
// of an Ogg stream are not lost). The render never waits for either.
class Encoder {
public:
    // Control thread.
    static Result<std::unique_ptr<Encoder>> start(const MixerPtr& mixer, EncoderSpec spec);
    // Stops; see stop().
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Control thread, once: connects to the server. `cancel` turning true gives up the attempt.
    Err castInit(const CastParams& params, const std::atomic<bool>& cancel, std::string& error);
    // Control threads.
    Err castSetTitle(std::string_view utf8);
    // Any thread: the program runs and, once cast, the connection stands.
    bool isActive() const;
    // Control thread: stops feeding, ends the program's input and waits for it, and closes the
    // connection.
    void stop();
    // Any thread.
    std::optional<int> exitStatus() const { return process_ ? process_->exitStatus() : std::nullopt; }
    std::string errorTail() const { return process_ ? process_->errorTail() : std::string(); }
    std::uint64_t droppedFrames() const;
    // Any thread: peak of the last block fed, left in the low 16 bits and right in the high ones,
    // 0..32768 each.
    std::uint32_t level() const { return level_.load(std::memory_order_relaxed); }

private:
    Encoder() = default;
    void writeLoop();
    void readLoop();

    MixerPtr mixer_;
    TapRing* tap_ = nullptr;
    EncoderSpec spec_;
    std::unique_ptr<EncoderProcess> process_;
    std::unique_ptr<Pcm16Converter> converter_;
    ShoutCaster caster_;
    std::atomic<bool> casting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint32_t> level_{0};
    std::mutex heldMutex_;
    std::vector<unsigned char> held_; // output before the connection stands
    std::thread writer_;
    std::thread reader_;
    bool stopped_ = false;
};

} // namespace oa
