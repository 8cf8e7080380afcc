/*
 * Runs a caller's check on a separate thread, which sleeps on a condition variable between rounds
 * so that a stop ends the sleep early. The first check comes one full period after the start.
 */
#include "audio/devices/device_watcher.h"

#include <pthread.h>

namespace ondavera {

void TDeviceWatcher::Start(const std::string& name, std::chrono::milliseconds period, std::function<void()> check) {
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this, name, period, check = std::move(check)] { Run(name, period, check); });
    }
}

void TDeviceWatcher::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TDeviceWatcher::Run(std::string name, std::chrono::milliseconds period, std::function<void()> check) {
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, period, [this] { return stop_; });
        if (stop_) {
            break;
        }
        // Without this unlock, Stop would wait for the mutex as long as a check runs.
        lock.unlock();
        check();
        lock.lock();
    }
}

} // namespace ondavera
