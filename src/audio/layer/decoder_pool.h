#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oa {

class Stream;

// Worker threads that keep every open stream's ring filled ahead of the render.
class DecoderPool {
public:
    // Engine (control thread).
    explicit DecoderPool(int threads);
    ~DecoderPool();
    // Owner thread: ends and joins the workers; streams still open are no longer decoded.
    void stop();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // Any control thread.
    void add(const std::shared_ptr<Stream>& stream);
    // Any thread, the render included: no lock, no allocation.
    void wake();
    // Control threads: returns once no job is left and no registered stream has room to fill.
    void waitFilled();
    // Any control thread: runs a slow job (a prescan) on a worker.
    void post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::vector<std::weak_ptr<Stream>> streams_;
    std::deque<std::function<void()>> jobs_;
    int jobsRunning_ = 0; // guarded by mutex_
    std::vector<std::thread> threads_;
    std::atomic<std::uint32_t> signal_{0};
    std::atomic<bool> quit_{false};
};

} // namespace oa
