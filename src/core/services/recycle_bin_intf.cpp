/*
 * Keeps one function pointer for the whole program, which registration stores and creation loads
 * and calls.
 */
#include "core/services/recycle_bin_intf.h"

#include <atomic>

namespace ondavera {

namespace {

std::atomic<TRecycleBinCreator> recycleBinCreator{nullptr};

} // namespace

void SetRecycleBinCreator(TRecycleBinCreator creator) {
    recycleBinCreator.store(creator, std::memory_order_release);
}

Ref<IPlaylist> CreateRecycleBin(IInstanceData* instance) {
    // Loaded once, so the null test and the call see the same pointer.
    TRecycleBinCreator creator = recycleBinCreator.load(std::memory_order_acquire);
    return creator ? creator(instance) : nullptr;
}

} // namespace ondavera
