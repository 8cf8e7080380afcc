#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oa {

// Single-producer single-consumer queue of fixed capacity. Storage is allocated once at
// construction so the render thread can push or pop without allocating.
template <class T> class SpscRing {
public:
    explicit SpscRing(std::size_t capacity) : slots_(capacity + 1) {}

    // Producer thread only. False when full.
    bool push(const T& v) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = (w + 1) % slots_.size();
        if (next == read_.load(std::memory_order_acquire)) {
            return false;
        }
        slots_[w] = v;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread only. False when empty.
    bool pop(T& out) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) {
            return false;
        }
        out = slots_[r];
        read_.store((r + 1) % slots_.size(), std::memory_order_release);
        return true;
    }

    // Any thread; a snapshot.
    bool empty() const {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }

private:
    std::vector<T> slots_;
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

} // namespace oa
