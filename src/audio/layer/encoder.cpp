/*
 * Feeds a stereo mix to an external program as 16-bit samples and collects what the program
 * writes, sending it on to a cast server once one is connected. A writer thread takes frames from
 * the mixer's tap, converts them and writes them to the program's input, while a reader thread
 * empties its output. The two threads report back through atomics, among them a failure flag that
 * ends the active state. Stopping lets the end of input travel through the program before the
 * connection closes.
 */
#include "audio/layer/encoder.h"

#include "audio/layer/mixer.h"
#include "audio/layer/tap_ring.h"
#include "audio/layer/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <pthread.h>
#include <unistd.h>

namespace oa {

namespace {
constexpr Frames kChunk = 2048;
constexpr std::size_t kMaxHeld = 1024 * 1024;
constexpr auto kWait = std::chrono::milliseconds(20);
} // namespace

// Takes stereo only, as the writer's buffer and peak loop assume two interleaved samples a frame.
// Any error return destroys the half-built encoder, whose destructor runs stop().
Result<std::unique_ptr<Encoder>> Encoder::start(const MixerPtr& mixer, EncoderSpec spec) {
    if (!mixer || mixer->format().channels != 2 || spec.outRate <= 0 || spec.argv.empty()) {
        return {Err::IllegalParam};
    }
    std::unique_ptr<Encoder> e(new Encoder());
    e->mixer_ = mixer;
    e->spec_ = std::move(spec);
    const int rate = mixer->format().rate;
    e->converter_ = std::make_unique<Pcm16Converter>(2, rate, e->spec_.outRate);
    if (const Err err = e->converter_->init(); err != Err::Ok) {
        return {err};
    }
    auto process = EncoderProcess::start(e->spec_.argv, {.captureStdout = true});
    if (!process) {
        return {process.error(), process.detail()};
    }
    e->process_ = std::move(*process);
    // Goes out before the writer thread exists, so no sample can precede the header.
    if (e->spec_.wavHeader) {
        const auto h = wavHeader16(e->spec_.outRate, 2, -1);
        if (e->process_->write(h.data(), h.size()) != Err::Ok) {
            return {Err::Start, e->process_->errorTail()};
        }
    }
    // Without a requested size the ring holds one second of the mix: 48000 frames at 48000 Hz.
    e->tap_ = &mixer->tap(e->spec_.ringFrames > 0 ? e->spec_.ringFrames : rate);
    e->tap_->setReading(true);
    // The threads keep a plain pointer: moving the unique_ptr leaves the object in place, and
    // stop() joins both before it dies.
    Encoder* self = e.get();
    e->writer_ = std::thread([self] { self->writeLoop(); });
    pthread_setname_np(e->writer_.native_handle(), "oa-encoder-in");
    e->reader_ = std::thread([self] { self->readLoop(); });
    pthread_setname_np(e->reader_.native_handle(), "oa-encoder-out");
    return e;
}

Encoder::~Encoder() {
    stop();
}

void Encoder::writeLoop() {
    std::vector<float> in(static_cast<std::size_t>(kChunk) * 2);
    std::vector<std::int16_t> out;
    for (;;) {
        // What the render left before the stop is still fed, so the stream ends where it stopped.
        const bool last = stopping_.load(std::memory_order_acquire);
        // The stop flag is loaded before this read; the other way round, frames arriving between
        // an empty read and the stop would be lost.
        const Frames n = tap_->read(in.data(), kChunk);
        if (n == 0) {
            if (last) {
                out.clear();
                if (converter_->flush(out) == Err::Ok && !out.empty()) {
                    process_->write(out.data(), out.size() * sizeof(std::int16_t));
                }
                break;
            }
            tap_->waitForData(kWait);
            continue;
        }
        float l = 0.0f;
        float r = 0.0f;
        for (Frames i = 0; i < n; ++i) {
            l = std::max(l, std::fabs(in[static_cast<std::size_t>(2 * i)]));
            r = std::max(r, std::fabs(in[static_cast<std::size_t>(2 * i + 1)]));
        }
        // Full scale becomes 32768, which still fits 16 bits, so both peaks share one atomic word,
        // left in the low half: 0.5 left and 1.0 right give 0x80004000.
        auto scale = [](float v) { return static_cast<std::uint32_t>(std::lround(std::min(v, 1.0f) * 32768.0f)); };
        level_.store(scale(l) | (scale(r) << 16), std::memory_order_relaxed);
        out.clear();
        if (converter_->convert(in.data(), n, out) != Err::Ok ||
            process_->write(out.data(), out.size() * sizeof(std::int16_t)) != Err::Ok) {
            failed_.store(true, std::memory_order_release);
            break;
        }
    }
    // Reached after a failure too. Closing the input tells the program to finish, which in turn
    // ends the reader.
    tap_->setReading(false);
    process_->closeInput();
}

void Encoder::readLoop() {
    const int fd = process_->stdoutFd();
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (casting_.load(std::memory_order_acquire)) {
            std::vector<unsigned char> held;
            {
                std::lock_guard lock(heldMutex_);
                held.swap(held_);
            }
            // Held bytes go first to keep the output in order. After a failed send the loop still
            // reads, since a full pipe would block the program and then the writer.
            if ((!held.empty() && caster_.send(held.data(), held.size()) != Err::Ok) ||
                caster_.send(buffer, static_cast<std::size_t>(n)) != Err::Ok) {
                failed_.store(true, std::memory_order_release);
                casting_.store(false, std::memory_order_release);
            }
        } else {
            std::lock_guard lock(heldMutex_);
            // A read that would pass the limit is dropped whole; the bytes already held stay.
            if (held_.size() + static_cast<std::size_t>(n) <= kMaxHeld) {
                held_.insert(held_.end(), buffer, buffer + n);
            }
        }
    }
}

Err Encoder::castInit(const CastParams& params, const std::atomic<bool>& cancel, std::string& error) {
    const Err e = caster_.open(params, cancel, error);
    if (e == Err::Ok) {
        // Set only after the connection is open, as the reader sends as soon as it sees this.
        // Bytes held so far leave with its next read.
        casting_.store(true, std::memory_order_release);
    }
    return e;
}

Err Encoder::castSetTitle(std::string_view utf8) {
    return caster_.setTitle(utf8);
}

bool Encoder::isActive() const {
    if (failed_.load(std::memory_order_acquire) || !process_ || !process_->running()) {
        return false;
    }
    return !casting_.load(std::memory_order_acquire) || caster_.connected();
}

std::uint64_t Encoder::droppedFrames() const {
    return tap_ != nullptr ? tap_->dropped() : 0;
}

void Encoder::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stopping_.store(true, std::memory_order_release);
    // A start that failed part way set only some of the members.
    if (tap_ != nullptr) {
        tap_->wake();
    }
    // The writer goes first because it closes the program's input, without which the wait below
    // would run its full five seconds.
    if (writer_.joinable()) {
        writer_.join();
    }
    // The program ends on the end of its input; one that does not is ended.
    if (process_ && !process_->wait(std::chrono::seconds(5))) {
        process_->kill();
    }
    // The reader runs until the program's output ends, so it is joined after the exit and before
    // the caster it sends through is closed.
    if (reader_.joinable()) {
        reader_.join();
    }
    casting_.store(false, std::memory_order_release);
    caster_.close();
}

} // namespace oa
