/*
 * Two counters that only grow turn a fixed array of chunks into a queue: the producer fills a
 * chunk and then moves head_, the consumer reads one and then moves tail_, and a counter modulo
 * count_ picks the chunk.
 */
#include "audio/layer/frame_ring.h"

namespace oa {

FrameRing::FrameRing(int channels, int chunkFrames, int chunkCount)
    : channels_(channels), chunkFrames_(chunkFrames), count_(chunkCount),
      samples_(new float[static_cast<std::size_t>(channels) * chunkFrames * chunkCount]()),
      chunks_(new Chunk[static_cast<std::size_t>(chunkCount)]) {
    for (int i = 0; i < count_; ++i) {
        chunks_[i].data = samples_.get() + static_cast<std::size_t>(i) * channels_ * chunkFrames_;
    }
}

FrameRing::Chunk* FrameRing::beginWrite() {
    const std::uint32_t h = head_.load(std::memory_order_relaxed);
    // Head minus tail is the number of filled chunks: with count_ 4, head 6 and tail 2 the ring is
    // full, and null comes back instead of a chunk still unread.
    if (h - tail_.load(std::memory_order_acquire) >= static_cast<std::uint32_t>(count_)) {
        return nullptr;
    }
    return &chunks_[h % count_];
}

void FrameRing::commitWrite() {
    // Sequentially consistent, like filled(): the stream's wake-ups pair a count with a flag.
    head_.fetch_add(1, std::memory_order_seq_cst);
}

FrameRing::Chunk* FrameRing::front() {
    const std::uint32_t t = tail_.load(std::memory_order_relaxed);
    if (t == head_.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return &chunks_[t % count_];
}

void FrameRing::pop() {
    // The offset counts into the front chunk, so the next one has to start at 0.
    frontOffset_ = 0;
    tail_.fetch_add(1, std::memory_order_seq_cst);
}

int FrameRing::filled() const {
    return static_cast<int>(head_.load(std::memory_order_seq_cst) - tail_.load(std::memory_order_seq_cst));
}

} // namespace oa
