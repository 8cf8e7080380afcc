/*
 * Supplies the cache's file stamps and spreads analysis over threads. ForEachInParallel lets the
 * caller and its helpers draw indices from one atomic counter, so each index is handed out once
 * and slow files don't hold up the rest.
 */
#include "playlist/files/file_analysis_cache.h"

#include "core/platform/slow_paths.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

namespace ondavera {

std::optional<TFileStamp> StampOf(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds join into one number: 2 s and 5 ns give 2000000005.
    return TFileStamp{static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

unsigned AnalysisWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0, hence the minimum of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    // The helpers share the caller's work, and stop handing it out where the caller's would.
    const std::atomic<int>* flag = LookupFlag();
    auto run = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            // Once cancelled, the remaining indices are never run, so callers can't count on a
            // result for each.
            if (flag && flag->load(std::memory_order_acquire) != LookupGoOn) {
                return;
            }
            try {
                work(i);
            } catch (const ECancelled&) {
                return;
            }
        }
    };
    // The caller counts as a worker: 10 files on 4 cores need 3 helpers, one file none. A count of
    // 0 must not subtract, as the type is unsigned.
    const std::size_t helpers = std::min<std::size_t>(AnalysisWorkers(), count) - (count > 0 ? 1 : 0);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back([&run, flag] {
                ::pthread_setname_np(::pthread_self(), "file-analysis");
                // Passes the caller's flag on, so lookups inside `work` see the same cancellation.
                SetLookupFlag(flag);
                run();
            });
        } catch (const std::system_error&) {
            break; // no more threads: the ones there (and the caller) do the rest
        }
    }
    run();
    // The helpers use this function's locals by reference, so it must not return before they end.
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace ondavera
