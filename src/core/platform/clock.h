#pragma once

#include "core/text/datetime.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ondavera {

class IClock;
namespace test {
class TManualClock;
}

// An auto-reset event that a timer thread waits on through the clock. Signal() wakes
// the waiting thread (or the next wait, when nobody waits yet); waits run on the clock
// so that tests can move time by hand.
class TClockWaiter {
public:
    explicit TClockWaiter(IClock* clock = nullptr);
    ~TClockWaiter();
    TClockWaiter(const TClockWaiter&) = delete;
    TClockWaiter& operator=(const TClockWaiter&) = delete;

    // Any thread.
    void Signal();
    // The owning thread: true when signalled, false when the deadline passed.
    bool WaitUntil(std::chrono::nanoseconds deadline);
    bool WaitFor(std::chrono::nanoseconds timeout);
    // The owning thread: waits until signalled.
    void Wait();

    IClock& Clock() const { return *clock_; }

private:
    friend class TSystemClock;
    friend class test::TManualClock;
    IClock* clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    // Bookkeeping owned by the clock implementation.
    bool waiting_ = false;
    bool busy_ = false;
    std::chrono::nanoseconds deadline_{};
};

inline constexpr std::chrono::nanoseconds kWaitForever = std::chrono::nanoseconds::max();

// The one source of wall time, ticks and timed waits for every timer thread.
class IClock {
public:
    virtual ~IClock() = default;
    // Local wall-clock time.
    virtual TDateTime Now() const = 0;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds Monotonic() const = 0;
    // True when a timer thread of the clock runs: it has not waited yet, or it was woken
    // (signalled, or its deadline passed) and has not waited again. Waiting until idle waits
    // for it. The system clock keeps no account of its waiters and answers false.
    virtual bool HasRunnableWaiter() const { return false; }
    // Milliseconds of the monotonic time.
    std::uint64_t TickMs() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Monotonic()).count());
    }

protected:
    friend class TClockWaiter;
    // A new waiter: its thread runs until it first waits.
    virtual void Enrol(TClockWaiter&) {}
    virtual bool DoWait(TClockWaiter& w, std::chrono::nanoseconds deadline) = 0;
    virtual void DoSignal(TClockWaiter& w) = 0;
    virtual void Forget(TClockWaiter& w) = 0;
};

// The real clock: CLOCK_MONOTONIC and the local time of the system.
class TSystemClock final : public IClock {
public:
    TDateTime Now() const override;
    std::chrono::nanoseconds Monotonic() const override;

protected:
    bool DoWait(TClockWaiter& w, std::chrono::nanoseconds deadline) override;
    void DoSignal(TClockWaiter& w) override;
    void Forget(TClockWaiter&) override {}
};

// The clock of the process. Tests install a manual clock before creating objects.
IClock& GetClock();
void SetClock(IClock* clock); // nullptr restores the system clock

// Converts a Unix time (UTC seconds) to the local date-time value.
TDateTime UnixToLocalDateTime(double unixSeconds);

} // namespace ondavera
