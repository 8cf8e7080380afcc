#pragma once

#include "core/object/interface.h"

#include <atomic>

namespace ondavera {

// A part of an item made on first use and kept for the item's life: most items of a long
// list never have actions or cue markers, and each such part costs a list, a lock and a
// registered queue. Made without a lock, so a reader holding the item's read lock can ask
// for it; when two threads race, one part wins and the other is dropped before anyone sees
// it.
template <class T> class TLazyPart {
public:
    TLazyPart() = default;
    TLazyPart(const TLazyPart&) = delete;
    TLazyPart& operator=(const TLazyPart&) = delete;
    ~TLazyPart() {
        if (T* p = part_.load(std::memory_order_acquire)) {
            Ref<T>::Adopt(p); // gives back the holder's reference
        }
    }

    // The part, or null when nothing asked for it yet.
    Ref<T> Peek() const { return Ref<T>(part_.load(std::memory_order_seq_cst)); }

    // The part, made by `make` (a Ref<T>) when there is none yet.
    template <class Make> Ref<T> Get(Make&& make) {
        if (T* p = part_.load(std::memory_order_seq_cst)) {
            return Ref<T>(p);
        }
        Ref<T> made = make();
        T* expected = nullptr;
        // The holder keeps the reference `made` carries; the caller gets one of its own.
        Ref<T> result(made.get());
        if (part_.compare_exchange_strong(expected, made.get(), std::memory_order_seq_cst)) {
            made.Detach();
            return result;
        }
        return Ref<T>(expected);
    }

private:
    std::atomic<T*> part_{nullptr};
};

} // namespace ondavera
