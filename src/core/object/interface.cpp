/*
 * Counts references without a lock, deletes the object when the last one goes, and tells weak
 * references so through an anchor made on first demand, which outlives the object while they hold
 * it.
 */
#include "core/object/interface.h"

namespace ondavera {

TInterfacedObject::~TInterfacedObject() {
    ClearWeakAnchor();
    if (TWeakAnchor* a = anchor_.exchange(nullptr, std::memory_order_acq_rel)) {
        a->Drop();
    }
}

int TInterfacedObject::AddRef() {
    if (!IsRefCounted()) {
        return 0;
    }
    int c = refCount_.load(std::memory_order_relaxed);
    // A failed exchange reloads c, so a count that meanwhile fell to 0 ends the loop instead of
    // being revived.
    while (c > 0) {
        if (refCount_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
            return c + 1;
        }
    }
    // Dead (or dying): references taken during destruction are answered but not counted.
    return 0;
}

bool TInterfacedObject::TryAddRef() {
    if (!IsRefCounted()) {
        return true;
    }
    return AddRef() > 0;
}

int TInterfacedObject::Release() {
    if (!IsRefCounted()) {
        return 0;
    }
    int c = refCount_.load(std::memory_order_relaxed);
    while (c > 0) {
        if (refCount_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
            if (c == 1) {
                refCount_.store(kDead, std::memory_order_release);
                Destroy();
                return 0;
            }
            return c - 1;
        }
    }
    return 0;
}

void TInterfacedObject::Destroy() {
    BeforeDestruction();
    // Waits for a TryLock in progress, which still calls into this object, so it must come before
    // the delete.
    ClearWeakAnchor();
    delete this;
}

TWeakAnchor* TInterfacedObject::GetWeakAnchor() {
    TWeakAnchor* a = anchor_.load(std::memory_order_acquire);
    if (a) {
        return a;
    }
    auto* fresh = new TWeakAnchor(this);
    if (anchor_.compare_exchange_strong(a, fresh, std::memory_order_acq_rel)) {
        return fresh;
    }
    // Another thread stored its anchor first: a now points to that one, and dropping the single
    // reference of fresh deletes it.
    fresh->Drop();
    return a;
}

void TInterfacedObject::ClearWeakAnchor() noexcept {
    if (TWeakAnchor* a = anchor_.load(std::memory_order_acquire)) {
        a->Clear();
    }
}

} // namespace ondavera
