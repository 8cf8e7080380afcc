/*
 * Passes chunks between two threads through a bounded queue, with one mutex over the queue and the
 * flag that limits notifications.
 */
#include "remote/device_relay.h"

namespace ondavera {

TDeviceRelay::TDeviceRelay(IInstanceData* instance, std::string messageType, std::size_t limit)
    : TUpdateObject(instance, TLockRank::AudioSource), messageType_(std::move(messageType)), limit_(limit) {}

bool TDeviceRelay::Push(std::string chunk) {
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= limit_) {
            return false;
        }
        queue_.push_back(std::move(chunk));
        tell = !told_;
        told_ = true;
    }
    // Sent after the lock is released, so a subscriber may call Take from it.
    if (tell) {
        Notify(messageType_);
    }
    return true;
}

bool TDeviceRelay::Take(std::string& chunk) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        // Rearms the notification, so the consumer must take until it gets false.
        told_ = false;
        return false;
    }
    chunk = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

} // namespace ondavera
