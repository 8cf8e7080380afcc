/*
 * Puts a thread to sleep on a 32-bit atomic, and wakes such sleepers, through the Linux futex
 * call. The kernel compares the word with the expected value before sleeping, so a change made
 * just before the wait is not slept through.
 */
#include "audio/layer/futex_wait.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace oa {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::chrono::microseconds timeout) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
    // 1500000 microseconds become 1 second and 500000 * 1000 = 500000000 nanoseconds.
    ts.tv_nsec = static_cast<long>((timeout.count() % 1000000) * 1000);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr,
            0);
}

namespace {
void wake(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
} // namespace

void futexWake(std::atomic<std::uint32_t>& word) {
    wake(word, INT_MAX);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
    wake(word, 1);
}

} // namespace oa
