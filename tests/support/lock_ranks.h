#pragma once

#include "core/object/mutex.h"

#include <functional>
#include <string>

namespace ondavera::test {

// Runs `take` while this thread holds the innermost lock of the order. In lock-rank builds
// that aborts as soon as `take` takes a lock, with a message naming that lock's rank.
inline void TakeUnderTheInnermostLock(const std::function<void()>& take) {
    Ref<IMutex> innermost = MakeRef<TMutex>(TLockRank::DebugLog);
    innermost->BeginWrite();
    take();
    innermost->EndWrite();
}

// What the abort of TakeUnderTheInnermostLock says for a lock of `rank`.
inline std::string TakingALockRanked(const std::string& rank) {
    return "Lock order violation: taking a " + rank + " lock";
}

} // namespace ondavera::test
