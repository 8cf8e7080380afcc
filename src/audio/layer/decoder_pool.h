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

// Worker threads that keep every open stream's ring filled ahead of the render. A read may block
// for long (a hung network share) and a job (a prescan) reads a whole file: a worker caught in
// either no longer counts, and a watcher starts another in its place, so the streams that can be
// decoded always have the configured number of workers. Once the caught ones come back, the
// extra workers end.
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
    // Any thread, the render included: no lock, no allocation. Wakes one idle worker, none when
    // every worker is busy (a busy worker looks at every stream again before it sleeps).
    void wake();
    // Control threads: returns once no job is left and no registered stream has room to fill.
    void waitFilled();
    // Any control thread: runs a slow job (a prescan) on a worker.
    void post(std::function<void()> job);

private:
    struct Worker {
        std::thread thread;
        // Steady-clock nanoseconds when the fill under way began; 0 between fills.
        std::atomic<std::int64_t> busySince{0};
        std::atomic<bool> inJob{false};
        bool done = false; // guarded by mutex_
    };

    void run(Worker& self);
    void watch();
    int freeWorkers() const; // caller holds mutex_
    void spawn();            // caller holds mutex_

    const int wanted_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Stream>> streams_;
    std::deque<std::function<void()>> jobs_;
    int jobsRunning_ = 0;                          // guarded by mutex_
    std::vector<std::unique_ptr<Worker>> workers_; // guarded by mutex_; only the watcher adds or removes
    std::thread watcher_;
    std::atomic<std::uint32_t> signal_{0};
    std::atomic<int> idle_{0}; // workers asleep on signal_
    std::atomic<std::uint32_t> watchSignal_{0};
    std::atomic<bool> quit_{false};
};

} // namespace oa
