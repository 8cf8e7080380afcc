/*
 * Simulated time for code that waits on the clock. One mutex guards the tick count, the wall
 * offset and every waiter's flags, and one condition variable carries news both ways: Advance and
 * DoSignal wake waiting threads, while a thread that waits again or is forgotten wakes Advance.
 * Advance hops from deadline to deadline and lets the woken threads finish before it moves on.
 */
#include "support/manual_clock.h"

#include <cstdio>
#include <vector>

namespace ondavera::test {

using std::chrono::nanoseconds;

TManualClock::TManualClock(TDateTime start) : start_(start) {}

// A worker thread that outlives its test (detached, ending on its own) still forgets its
// waiter here; the clock must stay until it has.
TManualClock::~TManualClock() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return waiters_.empty(); })) {
        std::fprintf(stderr, "manual clock destroyed with %zu waiter(s) still enrolled\n",
                     waiters_.size());
    }
}

TDateTime TManualClock::Now() const {
    std::lock_guard lock(mutex_);
    // Ticks start at one hour, which is taken off here so that a new clock reads start_. After
    // Advance(12 h), mono_ is 13 h, elapsedDays is 0.5 and 46000.5 becomes 46001.0.
    const double elapsedDays =
        std::chrono::duration<double>(mono_ - std::chrono::hours(1)).count() / 86400.0;
    return TDateTime(start_.Value + wallOffsetDays_ + elapsedDays);
}

nanoseconds TManualClock::Monotonic() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void TManualClock::SetNow(TDateTime now) {
    std::lock_guard lock(mutex_);
    const double elapsedDays =
        std::chrono::duration<double>(mono_ - std::chrono::hours(1)).count() / 86400.0;
    // Now() solved for the offset: start 46000.5, 0.5 days elapsed and a wanted 46010.0 give 9.0.
    wallOffsetDays_ = now.Value - start_.Value - elapsedDays;
}

int TManualClock::WaiterCount() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto* w : waiters_) {
        n += w->waiting_ ? 1 : 0;
    }
    return n;
}

bool TManualClock::HasRunnableWaiter() const {
    std::lock_guard lock(mutex_);
    for (auto* w : waiters_) {
        if (w->busy_ || (w->waiting_ && (w->signalled_ || w->deadline_ <= mono_))) {
            return true;
        }
    }
    return false;
}

bool TManualClock::AllSettled(const std::set<TClockWaiter*>& woken) const {
    for (auto* w : woken) {
        // Membership is tested first, because a forgotten waiter may already be gone and must not
        // be dereferenced.
        if (waiters_.count(w) != 0 && w->busy_) {
            return false;
        }
    }
    return true;
}

void TManualClock::Advance(nanoseconds d) {
    std::unique_lock lock(mutex_);
    const nanoseconds target = mono_ + d;
    for (;;) {
        // The earliest deadline among the waiting threads that falls inside the step.
        nanoseconds next = target;
        bool any = false;
        for (auto* w : waiters_) {
            if (w->waiting_ && w->deadline_ != kWaitForever && w->deadline_ <= next) {
                next = w->deadline_;
                any = true;
            }
        }
        if (!any) {
            break;
        }
        if (next > mono_) {
            mono_ = next;
        }
        std::set<TClockWaiter*> woken;
        for (auto* w : waiters_) {
            if (w->waiting_ && w->deadline_ <= mono_) {
                // Set here, not by the woken thread: otherwise AllSettled could hold before that
                // thread had run at all.
                w->busy_ = true;
                woken.insert(w);
            }
        }
        cv_.notify_all();
        // Releases the mutex so the woken threads can run. One that blocks on something the caller
        // of Advance holds would keep this waiting.
        cv_.wait(lock, [&] { return AllSettled(woken); });
    }
    mono_ = target;
}

void TManualClock::Enrol(TClockWaiter& w) {
    std::lock_guard lock(mutex_);
    // Runnable from the start: a thread that has not waited yet is still running.
    waiters_.insert(&w);
    w.busy_ = true;
}

bool TManualClock::DoWait(TClockWaiter& w, nanoseconds deadline) {
    std::unique_lock lock(mutex_);
    waiters_.insert(&w);
    w.busy_ = false;
    cv_.notify_all();
    for (;;) {
        // Tested before the deadline, so a signal wins when both apply. The flag also keeps a
        // signal that came while the thread was still running.
        if (w.signalled_) {
            w.signalled_ = false;
            w.waiting_ = false;
            w.busy_ = true;
            return true;
        }
        if (deadline != kWaitForever && deadline <= mono_) {
            w.waiting_ = false;
            w.busy_ = true;
            return false;
        }
        w.waiting_ = true;
        w.deadline_ = deadline;
        cv_.wait(lock);
    }
}

void TManualClock::DoSignal(TClockWaiter& w) {
    std::lock_guard lock(mutex_);
    w.signalled_ = true;
    cv_.notify_all();
}

void TManualClock::Forget(TClockWaiter& w) {
    std::lock_guard lock(mutex_);
    waiters_.erase(&w);
    cv_.notify_all();
}

} // namespace ondavera::test
