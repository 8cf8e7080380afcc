/*
 * Routes creation through a replaceable function pointer and keeps no result, so each call runs
 * the creator again.
 */
#include "core/services/serial_port_intf.h"

#include <atomic>

namespace ondavera {

namespace {

// Constant-initialized, so a registration made during another file's static initialization is not
// overwritten.
std::atomic<TSerialPortManagerCreator> serialPortManagerCreator{nullptr};

} // namespace

void SetSerialPortManagerCreator(TSerialPortManagerCreator creator) {
    serialPortManagerCreator.store(creator, std::memory_order_release);
}

Ref<ISerialPortManager> CreateSerialPortManager(IInstanceData* instance) {
    TSerialPortManagerCreator creator = serialPortManagerCreator.load(std::memory_order_acquire);
    return creator ? creator(instance) : nullptr;
}

} // namespace ondavera
