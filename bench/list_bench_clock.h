#pragma once
// Wall and thread CPU time of the item list benches, and their medians.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace list_bench {

using TClock = std::chrono::steady_clock;

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

// The thread's CPU time in milliseconds: on a loaded machine a task longer than a time slice
// waits for the processor, so its wall time grows more than a short one's.
inline double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace list_bench
