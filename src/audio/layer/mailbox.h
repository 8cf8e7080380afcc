#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace oa {

// Hands the changes to a plain struct from one producer to one consumer without a lock (a triple
// buffer). The producer merges its next change into what the consumer has not taken yet, so no
// change is ever dropped and none is taken twice, however long the consumer does not look; and
// the consumer takes what was handed over even while the producer is merging, because a start
// must not wait for the next block. The three slots live in the object, because the consumer is a
// render thread and must not allocate.
template <class T> class Mailbox {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Producer, one thread at a time: `change(pending)` edits what the consumer has not taken yet,
    // which starts from T{} once the consumer took the previous changes. When the consumer takes
    // them while `change` runs, `change` runs once more on T{}: only its last run counts.
    template <class F> void update(F&& change) {
        std::uint32_t m = middle_.load(std::memory_order_acquire);
        for (;;) {
            T& next = slots_[back_];
            // The consumer only reads the middle slot, so the producer may read it too.
            next = (m & kFresh) != 0 ? slots_[m & kIndex] : T{};
            change(next);
            // Fails only when the consumer took the middle meanwhile; it then stays put.
            if (middle_.compare_exchange_strong(m, back_ | kFresh, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
                back_ = m & kIndex;
                return;
            }
        }
    }

    // Consumer: the changes waiting, or null. Wait-free: only the consumer clears the fresh
    // mark, so what it saw fresh is still there to take. Valid until the next call.
    const T* take() {
        if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) {
            return nullptr;
        }
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return &slots_[front_];
    }

private:
    static constexpr std::uint32_t kIndex = 3;
    static constexpr std::uint32_t kFresh = 4;

    T slots_[3]{};
    std::uint32_t back_ = 0;  // producer
    std::uint32_t front_ = 1; // consumer
    std::atomic<std::uint32_t> middle_{2};
};

} // namespace oa
