/*
 * Helps tests with concurrency: running calls side by side with a deadlock limit, running one call
 * on a stack of a chosen size, and polling a condition. Failures inside the parallel calls are
 * collected and reported on the calling thread.
 */
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

namespace ondavera::test {

void RunOnThreads(const std::vector<std::function<void()>>& calls) {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t finished = 0;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    threads.reserve(calls.size());
    for (const auto& call : calls) {
        // Each thread copies its own call; the counters and lists are shared by reference, which
        // holds because this function joins every thread before it returns.
        threads.emplace_back([&, call] {
            std::string failure;
            // An exception that left the thread function would end the whole program.
            try {
                call();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown exception";
            }
            std::lock_guard lock(mutex);
            if (!failure.empty()) {
                failures.push_back(failure);
            }
            ++finished;
            done.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        // Counting finished threads allows a time limit, which std::thread::join does not offer.
        if (!done.wait_for(lock, std::chrono::minutes(1), [&] { return finished == calls.size(); })) {
            // The threads hold locks this program would wait for: nothing can be cleaned up.
            std::fprintf(stderr, "Deadlock: %zu of %zu threads still running after a minute\n",
                         calls.size() - finished, calls.size());
            std::fflush(stderr);
            std::abort();
        }
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& failure : failures) {
        ADD_FAILURE() << "a thread raised: " << failure;
    }
}

void RunOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& call) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 0 keeps the default stack size.
    if (stackBytes > 0) {
        pthread_attr_setstacksize(&attributes, stackBytes);
    }
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // pthread takes a plain void pointer, hence the cast; the body restores the const. `call`
    // stays valid because the join below waits for the thread.
    const int created = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&call));
    pthread_attr_destroy(&attributes);
    // Returns from the function on failure, so a thread that was not created is not joined.
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it gets one chance even with a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace ondavera::test
