#pragma once

#include "audio/layer/output_device.h"

#include <functional>
#include <memory>

namespace oa {

class Engine;
struct EngineCore;

// A decode-only output: the caller pulls the mix of its mixers block by block, as fast as it
// likes (a mixdown). Like the capture output's stepped mode, each block waits for decoders, and
// after a block that raised sync events those events are delivered and the settle hook runs
// before the next block, so whatever the syncs set off lands at the start of the next block.
class DecodeOutput : public OutputDevice {
public:
    // Control thread.
    static Result<std::unique_ptr<DecodeOutput>> create(Engine& engine, Format format, int blockFrames);

    // The one reading thread: renders n <= blockFrames frames into `dst` (interleaved).
    // Err::Timeout when a decoder gave no data in time (the block is then partly silent).
    Err read(float* dst, Frames n);
    // Control thread, while not reading.
    void setSettleHook(std::function<void()> hook) { settle_ = std::move(hook); }
    int blockFrames() const { return maxBlockFrames(); }
    Frames framesRendered() const { return clock_->rendered.load(std::memory_order_acquire); }

private:
    DecodeOutput(Engine& engine, Format format, int blockFrames);

    std::shared_ptr<EngineCore> core_;
    std::function<void()> settle_;
};

} // namespace oa
