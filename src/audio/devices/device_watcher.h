#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

// A thread of its own that runs a module's check of its outputs every period, without any model
// lock, until stopped: a card or sound server that goes away says nothing by itself.
class TDeviceWatcher {
public:
    TDeviceWatcher() = default;
    ~TDeviceWatcher() { Stop(); }
    TDeviceWatcher(const TDeviceWatcher&) = delete;
    TDeviceWatcher& operator=(const TDeviceWatcher&) = delete;

    // Control thread: starts the thread (named `name`) unless it runs already.
    void Start(const std::string& name, std::chrono::milliseconds period, std::function<void()> check);
    // Control thread: ends the thread; a check under way finishes first.
    void Stop();

private:
    void Run(std::string name, std::chrono::milliseconds period, std::function<void()> check);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ondavera
