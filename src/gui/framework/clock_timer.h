#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ondavera {

class TSimpleThread;

// A window timer on the clock service: it fires on the GUI thread when the clock's time has
// passed, so a manual clock drives flashing, countdowns and closing timers in tests exactly.
// GUI thread only (a small thread of its own waits on the clock while it runs). A tick that
// is still waiting for the GUI thread is not posted again: slow windows see no pile-up.
class TClockTimer {
public:
    explicit TClockTimer(std::function<void()> onTimer = {});
    ~TClockTimer();
    TClockTimer(const TClockTimer&) = delete;
    TClockTimer& operator=(const TClockTimer&) = delete;

    void SetOnTimer(std::function<void()> onTimer);
    void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    std::chrono::milliseconds Interval() const { return interval_; }
    // Single shot: fires once, then stops.
    void SetSingleShot(bool value) { singleShot_ = value; }
    // (Re)starts the interval from now.
    void Start();
    void Stop();
    bool IsActive() const { return thread_ != nullptr; }

private:
    struct TState;
    std::shared_ptr<TState> state_;
    std::unique_ptr<TSimpleThread> thread_;
    std::chrono::milliseconds interval_{1000};
    bool singleShot_ = false;
};

} // namespace ondavera
