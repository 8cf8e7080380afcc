#pragma once

#include "audio/layer/types.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oa {

// Where a mixer's render leaves a copy of its mix for an encoder: a bounded single-producer
// single-consumer ring of float samples. The render never waits: a block that finds no room is
// dropped whole and counted. Storage is allocated up front; the render allocates nothing.
class TapRing {
public:
    TapRing(int channels, Frames capacityFrames);

    // Render thread: copies a block of interleaved frames when a reader is on.
    void write(const float* samples, Frames frames);

    // Reader thread: switches the copying on (clearing what is left from an earlier reader) or off.
    void setReading(bool on);
    bool reading() const { return reading_.load(std::memory_order_acquire); }
    // Reader thread: up to `maxFrames` frames; 0 when none are there.
    Frames read(float* dst, Frames maxFrames);
    // Reader thread: sleeps until frames arrive or `timeout` passes.
    void waitForData(std::chrono::microseconds timeout);
    // Any thread: wakes the reader (to stop it).
    void wake();

    int channels() const { return channels_; }
    // Any thread: frames the render had to drop since the reader came on.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    int channels_;
    std::size_t capacity_; // samples
    std::unique_ptr<float[]> data_;
    std::atomic<std::uint64_t> head_{0}; // samples written, ever
    std::atomic<std::uint64_t> tail_{0}; // samples read, ever
    std::atomic<bool> reading_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint32_t> signal_{0};
};

} // namespace oa
