/*
 * Passes float samples from one writing thread to one reading thread without a lock. head_ and
 * tail_ only count up, so their difference is the fill and their remainder by capacity_ is the
 * place in data_. Each side publishes its own counter with release after its copy, and the other
 * side reads it with acquire. signal_ changes after each stored block, which is what a sleeping
 * reader waits on.
 */
#include "audio/layer/tap_ring.h"

#include "audio/layer/futex_wait.h"

#include <algorithm>
#include <cstring>

namespace oa {

TapRing::TapRing(int channels, Frames capacityFrames)
    : channels_(channels), capacity_(static_cast<std::size_t>(capacityFrames) * channels),
      data_(new float[capacity_]) {}

void TapRing::write(const float* samples, Frames frames) {
    if (!reading_.load(std::memory_order_acquire)) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(frames) * channels_;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    // With 8 samples of room, head 14 and tail 10, 4 are free: a block of 3 stereo frames (6
    // samples) is dropped and counts as 3.
    if (capacity_ - (head - tail) < count) {
        dropped_.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
        return;
    }
    const std::size_t at = head % capacity_;
    // Head 14 in a ring of 8 starts at 6, so 4 samples split into 2 at the end and 2 at the front.
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(data_.get() + at, samples, first * sizeof(float));
    std::memcpy(data_.get(), samples + first, (count - first) * sizeof(float));
    head_.store(head + count, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    futexWakeOne(signal_);
}

void TapRing::setReading(bool on) {
    if (on) {
        // Whatever an earlier reader left is dropped: the new one starts with the live mix.
        tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
        dropped_.store(0, std::memory_order_relaxed);
    }
    // Stored last, so a writer that sees the flag on also sees the moved tail_.
    reading_.store(on, std::memory_order_release);
}

Frames TapRing::read(float* dst, Frames maxFrames) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::size_t count =
        std::min<std::size_t>(head - tail, static_cast<std::size_t>(maxFrames) * channels_);
    if (count == 0) {
        return 0;
    }
    const std::size_t at = tail % capacity_;
    const std::size_t first = std::min(count, capacity_ - at);
    std::memcpy(dst, data_.get() + at, first * sizeof(float));
    std::memcpy(dst + first, data_.get(), (count - first) * sizeof(float));
    tail_.store(tail + count, std::memory_order_release);
    return static_cast<Frames>(count / channels_);
}

void TapRing::waitForData(std::chrono::microseconds timeout) {
    // signal_ is read before the counters: a block stored after the check changes it, and the
    // futex then does not sleep.
    const std::uint32_t seen = signal_.load(std::memory_order_acquire);
    if (head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed)) {
        return;
    }
    futexWait(signal_, seen, timeout);
}

void TapRing::wake() {
    signal_.fetch_add(1, std::memory_order_release);
    futexWake(signal_);
}

} // namespace oa
