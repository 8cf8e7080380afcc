#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace oa {

// Hands the changes to a plain struct from one producer to one consumer without a lock (a triple
// buffer). The producer takes back changes the consumer has not taken yet and merges its next one
// into them, so no change is ever dropped and none is taken twice, however long the consumer does
// not look. The three slots live in the object, because the consumer is a render thread and must
// not allocate.
template <class T> class Mailbox {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Producer, one thread at a time: `change(pending)` edits what the consumer has not taken yet,
    // which starts from T{} once the consumer took the previous changes.
    template <class F> void update(F&& change) {
        const std::uint32_t m = middle_.fetch_and(~kFresh, std::memory_order_acq_rel);
        if ((m & kFresh) == 0) {
            pending_ = T{};
        }
        change(pending_);
        slots_[back_] = pending_;
        back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
    }

    // Consumer: the changes waiting, or null. Wait-free; when the producer is merging at this very
    // moment the changes wait for the next call. Valid until the next call.
    const T* take() {
        std::uint32_t m = middle_.load(std::memory_order_acquire);
        if ((m & kFresh) == 0) {
            return nullptr;
        }
        if (!middle_.compare_exchange_strong(m, front_, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            return nullptr;
        }
        front_ = m & kIndex;
        return &slots_[front_];
    }

private:
    static constexpr std::uint32_t kIndex = 3;
    static constexpr std::uint32_t kFresh = 4;

    T slots_[3]{};
    T pending_{};             // producer
    std::uint32_t back_ = 0;  // producer
    std::uint32_t front_ = 1; // consumer
    std::atomic<std::uint32_t> middle_{2};
};

} // namespace oa
