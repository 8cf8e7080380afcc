#pragma once

#include "core/platform/clock.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace ondavera::test {

// A clock that moves only when the test says so. Advance() walks through the deadlines
// of the waiting timer threads in order and returns once every waiter whose deadline
// passed has run and is waiting again.
class TManualClock final : public IClock {
public:
    explicit TManualClock(TDateTime start = TDateTime(46000.5));
    ~TManualClock() override;

    TDateTime Now() const override;
    std::chrono::nanoseconds Monotonic() const override;

    void Advance(std::chrono::nanoseconds d);
    // Moves the wall time only (a changed system time); ticks stay.
    void SetNow(TDateTime now);
    // Number of waiters blocked on the clock now (for tests of the tests).
    int WaiterCount() const;
    // True when some waiter was signalled or has a deadline that has passed and has not
    // waited again yet.
    bool HasRunnableWaiter() const override;

protected:
    void Enrol(TClockWaiter& w) override;
    bool DoWait(TClockWaiter& w, std::chrono::nanoseconds deadline) override;
    void DoSignal(TClockWaiter& w) override;
    void Forget(TClockWaiter& w) override;

private:
    bool AllSettled(const std::set<TClockWaiter*>& woken) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::set<TClockWaiter*> waiters_;
    std::chrono::nanoseconds mono_{std::chrono::hours(1)};
    double wallOffsetDays_ = 0; // wall time = start + mono offset
    TDateTime start_;
};

// Installs a manual clock for the life of the scope.
class TManualClockScope {
public:
    TManualClockScope() { SetClock(&clock); }
    ~TManualClockScope() { SetClock(nullptr); }
    TManualClock clock;
};

} // namespace ondavera::test
