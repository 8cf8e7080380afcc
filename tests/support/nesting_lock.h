#pragma once

#include "core/object/mutex.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace ondavera::test {

// A re-entrant lock that notes when a thread takes it while holding another lock of this
// kind: shared into two lists, it shows whether an operation holds both lists' locks at once.
class TNestingLock final : public TInterfacedObject, public virtual IMutex {
public:
    explicit TNestingLock(std::atomic<bool>& nested) : nested_(nested) {}

    void BeginRead() override { BeginWrite(); }
    void EndRead() override { EndWrite(); }
    bool BeginWrite() override {
        if (std::any_of(held.begin(), held.end(), [this](const TNestingLock* l) { return l != this; })) {
            nested_ = true;
        }
        lock_.BeginWrite();
        held.push_back(this);
        return true;
    }
    void EndWrite() override {
        held.erase(std::find(held.rbegin(), held.rend(), this).base() - 1);
        lock_.EndWrite();
    }

private:
    static inline thread_local std::vector<const TNestingLock*> held;
    std::atomic<bool>& nested_;
    TMutex lock_{TLockRank::Playlist};
};

} // namespace ondavera::test
