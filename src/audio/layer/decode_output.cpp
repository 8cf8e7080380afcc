/*
 * Renders one block per read on the calling thread, then advances the clock and delivers the
 * block's sync events before returning.
 */
#include "audio/layer/decode_output.h"

#include "audio/layer/engine.h"

namespace oa {

DecodeOutput::DecodeOutput(Engine& engine, Format format, int blockFrames)
    : OutputDevice(format, blockFrames), core_(engine.core()) {}

Result<std::unique_ptr<DecodeOutput>> DecodeOutput::create(Engine& engine, Format format, int blockFrames) {
    if (format.rate <= 0) {
        return {Err::Freq};
    }
    if (format.channels < 2 || blockFrames <= 0) {
        return {Err::IllegalParam};
    }
    return std::unique_ptr<DecodeOutput>(new DecodeOutput(engine, format, blockFrames));
}

Err DecodeOutput::read(float* dst, Frames n) {
    // Refused before any state changes: with blocks of 1024, asking for 1025 renders nothing.
    if (n <= 0 || n > maxBlockFrames()) {
        return Err::IllegalParam;
    }
    clock_->holding.store(true, std::memory_order_seq_cst);
    const RenderReport report = renderBlock(dst, n, true);
    clock_->holding.store(false, std::memory_order_seq_cst);
    advanceClock(n, true);
    if (report.events > 0) {
        core_->events.flush();
        if (settle_) {
            settle_();
        }
    }
    // Even on a time-out the clock has advanced by n, so the next read continues after this block
    // instead of repeating it.
    return report.timedOut ? Err::Timeout : Err::Ok;
}

} // namespace oa
