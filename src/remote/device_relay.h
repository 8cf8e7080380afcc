#pragma once

#include "core/object/update_object.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace ondavera {

// Carries what a device's own thread receives to the queue of the remote that subscribes to
// it: the device thread queues each chunk, and the remote's queue hears the message type once
// per batch and takes the chunks in order. Chunks beyond the limit are dropped.
class TDeviceRelay : public TUpdateObject {
public:
    TDeviceRelay(IInstanceData* instance, std::string messageType, std::size_t limit);

    // Device thread: false when the queue is full and the chunk was dropped.
    bool Push(std::string chunk);
    // Remote's queue: the oldest chunk; false when none is left.
    bool Take(std::string& chunk);
    const std::string& MessageType() const { return messageType_; }

private:
    const std::string messageType_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<std::string> queue_;
    // A notification is on its way and the queue has not been found empty since.
    bool told_ = false;
};

} // namespace ondavera
