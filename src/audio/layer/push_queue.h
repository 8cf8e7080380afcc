#pragma once

#include "audio/layer/types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace oa {

// Frames handed to a push stream by its feeder (a network pump) until the stream's decoder worker
// takes them. Bounded: a feeder faster than the stream plays (a burst, a file served as a stream)
// drops the oldest frames, so memory and latency stay fixed. Neither side is the render.
class PushQueue {
public:
    // Any thread.
    PushQueue(int channels, Frames capacity);
    PushQueue(const PushQueue&) = delete;
    PushQueue& operator=(const PushQueue&) = delete;

    // Feeder: whole frames of interleaved samples; a trailing partial frame is ignored.
    void put(std::span<const float> samples);
    // Decoder worker: up to `capacity` frames into `dst`; 0 when nothing waits.
    Frames read(float* dst, Frames capacity);
    // Any thread.
    Frames queued() const;
    int channels() const { return channels_; }
    Frames capacity() const { return capacity_; }
    // Any thread: frames dropped because the queue was full.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Any thread: ends the stream once what is queued has been read.
    void close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    const int channels_;
    const Frames capacity_;
    mutable std::mutex mutex_;
    std::vector<float> data_; // capacity_ frames
    Frames head_ = 0;         // first queued frame
    Frames count_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> closed_{false};
};

} // namespace oa
