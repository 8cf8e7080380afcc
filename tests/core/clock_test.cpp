/*
 * Checks clock waiters, mostly on a clock that stands still until a test advances it. A background
 * thread waits, the test polls WaiterCount until that wait is registered, and then it moves time
 * or signals. Advance has to let the woken threads finish their work before it returns, since the
 * results are read right after it.
 */
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ondavera;
using namespace std::chrono_literals;

TEST(ManualClock, AdvanceRunsEachDueWaiterOncePerDeadline) {
    test::TManualClockScope scope;
    TClockWaiter waiter;
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        auto deadline = GetClock().Monotonic() + 100ms;
        while (!stop) {
            if (!waiter.WaitUntil(deadline)) {
                ++passes;
                deadline += 100ms;
            }
        }
    });
    // Advancing earlier could let the thread compute its first deadline from the later time.
    while (scope.clock.WaiterCount() == 0) {
        std::this_thread::yield();
    }
    scope.clock.Advance(100ms);
    EXPECT_EQ(passes, 1);
    scope.clock.Advance(50ms);
    EXPECT_EQ(passes, 1);
    scope.clock.Advance(350ms);
    EXPECT_EQ(passes, 5); // deadlines at 200, 300, 400 and 500 ms
    // Set before the signal, or the thread could wait again on a clock that nobody moves and join
    // would hang.
    stop = true;
    waiter.Signal();
    timer.join();
}

// Waiting until idle waits for a timer thread from its creation: one that has not reached
// its first wait yet is still running.
TEST(ManualClock, AWaiterIsRunnableFromItsCreationUntilItWaitsAndAfterItWakes) {
    test::TManualClockScope scope;
    EXPECT_FALSE(scope.clock.HasRunnableWaiter());
    {
        TClockWaiter waiter;
        EXPECT_TRUE(scope.clock.HasRunnableWaiter());
        std::thread timer([&] { waiter.WaitFor(1s); });
        while (scope.clock.WaiterCount() == 0) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(scope.clock.HasRunnableWaiter());
        waiter.Signal();
        EXPECT_TRUE(scope.clock.HasRunnableWaiter());
        timer.join();
        EXPECT_TRUE(scope.clock.HasRunnableWaiter()) << "woken and not waiting again";
    }
    EXPECT_FALSE(scope.clock.HasRunnableWaiter());
}

TEST(ManualClock, WallTimeFollowsTicks) {
    test::TManualClock clock(TDateTime(45000.0));
    clock.Advance(12h);
    EXPECT_DOUBLE_EQ(clock.Now().Value, 45000.5);
    // Twelve hours were added and thirteen are expected, so the tick count starts at one hour.
    EXPECT_EQ(clock.TickMs(), 13u * 3600u * 1000u);
}

TEST(SystemClock, SignalWakesWaiterAndTimeoutExpires) {
    TClockWaiter waiter;
    waiter.Signal();
    EXPECT_TRUE(waiter.WaitFor(10s)); // the signal was kept for the next wait
    EXPECT_FALSE(waiter.WaitFor(1ms));
    const auto now = GetClock().Now();
    EXPECT_GT(now.Value, 40000.0);
}
