/*
 * Holds one pointer to the installed access, null until set; release and acquire make its
 * filled-in fields visible to readers.
 */
#include "remote/player_access.h"

#include <atomic>

namespace ondavera {

namespace {
std::atomic<const TPlayerAccess*> installed{nullptr};
} // namespace

void SetPlayerAccess(const TPlayerAccess* access) {
    installed.store(access, std::memory_order_release);
}

const TPlayerAccess* GetPlayerAccess() {
    return installed.load(std::memory_order_acquire);
}

} // namespace ondavera
