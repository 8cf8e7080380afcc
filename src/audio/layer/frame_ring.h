#pragma once

#include "audio/layer/types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace oa {

// Decoded audio between one decoder worker and one consumer, in chunks that carry their source
// position and seek generation, so the consumer knows each frame's place in the source. All
// memory is allocated at construction: the render pops without allocating.
class FrameRing {
public:
    struct Chunk {
        std::uint32_t gen = 0;
        Frames pos = 0;   // source frame of data[0]
        Frames count = 0; // 0 with `end` set marks the end of the stream
        bool end = false;
        float* data = nullptr;
        Frames span = 0;  // source frames the chunk stands for: `count`, unless stretched
    };

    FrameRing(int channels, int chunkFrames, int chunkCount);

    int channels() const { return channels_; }
    int chunkFrames() const { return chunkFrames_; }
    int chunkCount() const { return count_; }

    // Producer side: a free chunk to fill, or null when full.
    Chunk* beginWrite();
    void commitWrite();

    // Consumer side: the oldest chunk, or null when empty.
    Chunk* front();
    void pop();
    // Frames of the front chunk already consumed; belongs to the consumer.
    Frames& frontOffset() { return frontOffset_; }

    // Any thread; a snapshot.
    int filled() const;

private:
    int channels_;
    int chunkFrames_;
    int count_;
    std::unique_ptr<float[]> samples_;
    std::unique_ptr<Chunk[]> chunks_;
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
    Frames frontOffset_ = 0;
};

} // namespace oa
