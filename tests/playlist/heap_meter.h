/*
 * Measures how much heap a test adds by counting mallocs and frees in process-wide atomics, fed by
 * AddressSanitizer hooks. A meter takes the running total as its baseline and resets the shared
 * peak to it, so starting a second meter disturbs the peak that an earlier one reports. Without
 * the sanitizer the meter returns zeros, and ONDAVERA_NEEDS_HEAP_METER skips the test instead.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ondavera::test {

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);

inline std::atomic<std::int64_t> heapInUse{0};
inline std::atomic<std::int64_t> heapPeak{0};

inline void CountMalloc(const volatile void*, std::size_t size) {
    const std::int64_t now =
        heapInUse.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = heapPeak.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

inline void CountFree(const volatile void* pointer) {
    heapInUse.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}

// The heap the process gained since the meter started, now and at its highest, from the
// sanitizer's allocation hooks (every malloc, the libraries' included).
class THeapMeter {
public:
    THeapMeter() {
        [[maybe_unused]] static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) != 0;
        start_ = heapInUse.load();
        heapPeak.store(start_);
    }
    std::int64_t Grown() const { return heapInUse.load() - start_; }
    std::int64_t PeakGrowth() const { return heapPeak.load() - start_; }

private:
    std::int64_t start_ = 0;
};
#define ONDAVERA_NEEDS_HEAP_METER()
#else
class THeapMeter {
public:
    std::int64_t Grown() const { return 0; }
    std::int64_t PeakGrowth() const { return 0; }
};
#define ONDAVERA_NEEDS_HEAP_METER() GTEST_SKIP() << "needs the AddressSanitizer build"
#endif

} // namespace ondavera::test
