#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ondavera {

// A window timer on the clock service: it fires on the GUI thread when the clock's time has
// passed, so a manual clock drives flashing, countdowns and closing timers in tests exactly.
// All timers of the process share one waiting thread, which posts the ticks that are due
// together as one call to the GUI thread. A tick that is still waiting for the GUI thread is
// not posted again: slow windows see no pile-up.
// Start and Stop may be called from any thread; a tick posted before a Stop is dropped, and a
// Stop on another thread waits for a tick that is running, so the owner may go right after.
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
    bool IsActive() const;

    struct TState;

private:
    std::shared_ptr<TState> state_;
    std::chrono::milliseconds interval_{1000};
    bool singleShot_ = false;
};

} // namespace ondavera
