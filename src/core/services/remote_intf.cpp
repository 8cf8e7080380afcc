/*
 * Hands the making of a remote controller to whichever function was registered last.
 */
#include "core/services/remote_intf.h"

#include <atomic>

namespace ondavera {

namespace {

std::atomic<TRemoteControllerCreator> remoteControllerCreator{nullptr};

} // namespace

void SetRemoteControllerCreator(TRemoteControllerCreator creator) {
    // Pairs with the acquire load below: a thread that reads this pointer also sees what was
    // written before it was registered.
    remoteControllerCreator.store(creator, std::memory_order_release);
}

Ref<IRemoteController> CreateRemoteController(IInstanceData* instance) {
    TRemoteControllerCreator creator = remoteControllerCreator.load(std::memory_order_acquire);
    return creator ? creator(instance) : nullptr;
}

} // namespace ondavera
