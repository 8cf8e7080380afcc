/*
 * A ring of interleaved frames between a feeder and a decoder worker, both working under one
 * mutex. The queued frames start at head_ and run for count_ frames, wrapping at the capacity; the
 * write position is derived from these two. When room runs out, put moves head_ forward over the
 * oldest frames instead of waiting.
 */
#include "audio/layer/push_queue.h"

#include <algorithm>
#include <cstring>

namespace oa {

PushQueue::PushQueue(int channels, Frames capacity)
    : channels_(std::max(channels, 1)), capacity_(std::max<Frames>(capacity, 1)),
      data_(static_cast<std::size_t>(capacity_) * channels_) {}

void PushQueue::put(std::span<const float> samples) {
    Frames frames = static_cast<Frames>(samples.size()) / channels_;
    const float* src = samples.data();
    std::lock_guard lock(mutex_);
    if (frames > capacity_) {
        // Only the newest part of a block larger than the whole queue can ever play.
        dropped_.fetch_add(static_cast<std::uint64_t>(frames - capacity_), std::memory_order_relaxed);
        src += (frames - capacity_) * channels_;
        frames = capacity_;
    }
    // With a capacity of 1000, 800 queued and 300 coming, over is 100: the head skips 100 frames
    // and the queue ends up full.
    const Frames over = count_ + frames - capacity_;
    if (over > 0) {
        head_ = (head_ + over) % capacity_;
        count_ -= over;
        dropped_.fetch_add(static_cast<std::uint64_t>(over), std::memory_order_relaxed);
    }
    Frames tail = (head_ + count_) % capacity_;
    // Copies up to the end of the storage, then goes on from its start, so two passes are enough.
    for (Frames left = frames; left > 0;) {
        const Frames n = std::min(left, capacity_ - tail);
        std::memcpy(data_.data() + tail * channels_, src, static_cast<std::size_t>(n * channels_) * sizeof(float));
        src += n * channels_;
        left -= n;
        tail = (tail + n) % capacity_;
    }
    count_ += frames;
}

Frames PushQueue::read(float* dst, Frames capacity) {
    std::lock_guard lock(mutex_);
    const Frames total = std::min(capacity, count_);
    for (Frames left = total; left > 0;) {
        const Frames n = std::min(left, capacity_ - head_);
        std::memcpy(dst, data_.data() + head_ * channels_, static_cast<std::size_t>(n * channels_) * sizeof(float));
        dst += n * channels_;
        left -= n;
        head_ = (head_ + n) % capacity_;
    }
    count_ -= total;
    return total;
}

Frames PushQueue::queued() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void PushQueue::close() {
    // Only raises a flag: queued frames stay readable.
    closed_.store(true, std::memory_order_release);
}

} // namespace oa
