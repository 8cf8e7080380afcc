// The tempo side of a stream: control calls and the worker's stretched fill.
#include "audio/layer/stream.h"

#include "audio/layer/engine_core.h"

#include <algorithm>
#include <limits>

namespace oa {

Err Stream::setTempo(float percent) {
    if (!tempo_) {
        return Err::IllegalType;
    }
    tempoPercent_.store(percent, std::memory_order_release);
    return retune();
}

Err Stream::setPitch(float semitones) {
    if (!tempo_) {
        return Err::IllegalType;
    }
    pitchSemitones_.store(semitones, std::memory_order_release);
    return retune();
}

Err Stream::retune() {
    std::lock_guard lock(control_);
    tempoSeq_.fetch_add(1, std::memory_order_acq_rel);
    const Frames at = position();
    const Frames len = length();
    // Decode again from where the render is, so what is decoded ahead at the old setting is not
    // heard; at the end there is nothing ahead, and a seek there would end the stream twice.
    // Without seeking the worker takes the new setting from the next chunk on.
    if (seekable_ && (len < 0 || at < len)) {
        requestSeek(at, false);
    } else {
        core_->pool.wake();
    }
    return Err::Ok;
}

bool Stream::fillTempoChunk(FrameRing::Chunk* c, std::uint32_t gen) {
    if (const std::uint32_t seq = tempoSeq_.load(std::memory_order_acquire); seq != tempoApplied_) {
        tempoApplied_ = seq;
        tempo_->change(tempoPercent_.load(std::memory_order_acquire),
                       pitchSemitones_.load(std::memory_order_acquire));
    }
    const Frames want = ring_.chunkFrames();
    const Frames inFrames = static_cast<Frames>(tempoIn_.size()) / ring_.channels();
    while (tempo_->ready() < want && !tempo_->finished()) {
        // The loop of cue mode wraps on the input side; the processor keeps where each input
        // frame came from.
        const std::uint32_t loopSeq = loopSeq_.load(std::memory_order_seq_cst);
        const Frames ls = loopStart_.load(std::memory_order_acquire);
        const Frames le = loopEnd_.load(std::memory_order_acquire);
        const bool looping = ls >= 0 && le > ls;
        Frames cap = inFrames;
        if (looping && nextPos_ < le) {
            cap = std::min(cap, le - nextPos_);
        }
        Frames pos = 0;
        const Frames n = decoder_->read(tempoIn_.data(), cap, pos);
        producerPos_.store(n > 0 ? pos + n : std::numeric_limits<Frames>::max(), std::memory_order_seq_cst);
        if (loopSeq_.load(std::memory_order_seq_cst) != loopSeq) {
            // Read again under the new loop; a position that cannot be reached ends the input,
            // and what the processor holds still plays.
            if (decoder_->seek(nextPos_) != Err::Ok) {
                tempo_->finish();
            }
            producerPos_.store(nextPos_, std::memory_order_seq_cst);
            continue;
        }
        if (n == 0) {
            if (looping && nextPos_ > ls && nextPos_ <= le && decoder_->seek(ls) == Err::Ok) {
                nextPos_ = ls;
                reached_ = false;
                producerPos_.store(ls, std::memory_order_seq_cst);
                continue;
            }
            producerPos_.store(nextPos_, std::memory_order_seq_cst);
            tempo_->finish();
            break;
        }
        tempo_->put(tempoIn_.data(), n, pos);
        const Frames before = nextPos_;
        nextPos_ = pos + n;
        reached_ = true;
        decodedEnd_ = std::max(decodedEnd_, nextPos_);
        if (looping && before < le && nextPos_ >= le && decoder_->seek(ls) == Err::Ok) {
            nextPos_ = ls;
            producerPos_.store(ls, std::memory_order_seq_cst);
        }
    }
    Frames pos = 0;
    Frames span = 0;
    const Frames n = tempo_->take(c->data, want, pos, span);
    if (n == 0) {
        writeEnd(c, gen);
        return false;
    }
    *c = FrameRing::Chunk{gen, pos, n, false, c->data, span};
    ring_.commitWrite();
    wakeReader(false);
    return true;
}

} // namespace oa
