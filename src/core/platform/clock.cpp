/*
 * Supplies the process clock and the waits built on it. A TClockWaiter binds to a clock when
 * constructed and hands its signals and waits to it; the system clock carries them out with the
 * waiter's own mutex, condition variable and flag. Relative timeouts become monotonic deadlines
 * first.
 */
#include "core/platform/clock.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace ondavera {

namespace {
TSystemClock systemClock;
std::atomic<IClock*> currentClock{&systemClock};
} // namespace

IClock& GetClock() { return *currentClock.load(std::memory_order_acquire); }

// Waiters that already exist keep the clock they took, so a change reaches only later ones.
void SetClock(IClock* clock) { currentClock.store(clock ? clock : &systemClock, std::memory_order_release); }

TDateTime UnixToLocalDateTime(double unixSeconds) {
    // Rounds down before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
    const std::time_t whole = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm local{};
    localtime_r(&whole, &local);
    // The offset is in seconds east of UTC: at one hour east, Unix time 0 becomes 3600, or 1/24 of
    // a day after UnixDateDelta.
    const double localSeconds = unixSeconds + static_cast<double>(local.tm_gmtoff);
    return TDateTime(localSeconds / 86400.0 + UnixDateDelta);
}

TClockWaiter::TClockWaiter(IClock* clock) : clock_(clock ? clock : &GetClock()) {
    clock_->Enrol(*this);
}

TClockWaiter::~TClockWaiter() { clock_->Forget(*this); }

void TClockWaiter::Signal() { clock_->DoSignal(*this); }

bool TClockWaiter::WaitUntil(std::chrono::nanoseconds deadline) { return clock_->DoWait(*this, deadline); }

bool TClockWaiter::WaitFor(std::chrono::nanoseconds timeout) {
    const auto now = clock_->Monotonic();
    // Compared by subtraction, since now + timeout could overflow: a timeout of kWaitForever stays
    // kWaitForever.
    const auto deadline = timeout >= kWaitForever - now ? kWaitForever : now + timeout;
    return WaitUntil(deadline);
}

void TClockWaiter::Wait() { WaitUntil(kWaitForever); }

TDateTime TSystemClock::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToLocalDateTime(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

std::chrono::nanoseconds TSystemClock::Monotonic() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool TSystemClock::DoWait(TClockWaiter& w, std::chrono::nanoseconds deadline) {
    std::unique_lock lock(w.mutex_);
    if (deadline == kWaitForever) {
        w.cv_.wait(lock, [&] { return w.signalled_; });
    } else {
        // steady_clock is CLOCK_MONOTONIC on Linux, the same origin as Monotonic().
        const std::chrono::steady_clock::time_point until(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
        // A signal already latched wins over a passed deadline, as the flag is tested last.
        if (!w.cv_.wait_until(lock, until, [&] { return w.signalled_; })) {
            return false;
        }
    }
    // Uses up the signal: several given before a wait count as one.
    w.signalled_ = false;
    return true;
}

void TSystemClock::DoSignal(TClockWaiter& w) {
    {
        std::lock_guard lock(w.mutex_);
        // Set under the mutex, so it cannot slip in between a waiter's test of the flag and its
        // sleep.
        w.signalled_ = true;
    }
    w.cv_.notify_all();
}

} // namespace ondavera
