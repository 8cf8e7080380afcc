#include "audio/layer/decoder_pool.h"

#include "audio/layer/futex_wait.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace oa {

namespace {

// A fill call decodes a few chunks; one that takes this long waits for its bytes.
constexpr std::chrono::milliseconds kStuckAfter{50};
constexpr std::chrono::milliseconds kWatchPeriod{10};
// Every caught worker holds one stream or one job; this only bounds a pathological case.
constexpr std::size_t kMaxWorkers = 64;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DecoderPool::DecoderPool(int threads) : wanted_(std::max(threads, 2)) {
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < wanted_; ++i) {
            spawn();
        }
    }
    watcher_ = std::thread([this] { watch(); });
    pthread_setname_np(watcher_.native_handle(), "oa-decode-watch");
}

DecoderPool::~DecoderPool() {
    stop();
}

void DecoderPool::stop() {
    quit_.store(true, std::memory_order_release);
    watchSignal_.fetch_add(1, std::memory_order_release);
    futexWake(watchSignal_);
    signal_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(signal_);
    const auto joinOrLeave = [](std::thread& t) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach(); // the last reference dropped on this thread; it ends on its own
        } else if (t.joinable()) {
            t.join();
        }
    };
    joinOrLeave(watcher_);
    // The watcher is gone, so the list no longer changes.
    for (auto& w : workers_) {
        joinOrLeave(w->thread);
    }
}

void DecoderPool::spawn() {
    auto w = std::make_unique<Worker>();
    Worker& self = *w;
    w->thread = std::thread([this, &self] { run(self); });
    pthread_setname_np(w->thread.native_handle(), "oa-decode");
    workers_.push_back(std::move(w));
}

int DecoderPool::freeWorkers() const {
    const std::int64_t stuck = nowNs() - std::chrono::nanoseconds(kStuckAfter).count();
    int n = 0;
    for (const auto& w : workers_) {
        const std::int64_t since = w->busySince.load(std::memory_order_acquire);
        if (!w->done && !w->inJob.load(std::memory_order_acquire) && (since == 0 || since > stuck)) {
            ++n;
        }
    }
    return n;
}

void DecoderPool::add(const std::shared_ptr<Stream>& stream) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(streams_, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
        streams_.push_back(stream);
    }
    wake();
}

void DecoderPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake();
}

void DecoderPool::wake() {
    // Pairs with run(): a worker counts itself idle before it sleeps on the signal, so either it
    // sees this signal and does not sleep, or it is counted here.
    signal_.fetch_add(1, std::memory_order_seq_cst);
    if (idle_.load(std::memory_order_seq_cst) > 0) {
        // One is enough: streams that need more than one worker each ask on their own.
        futexWakeOne(signal_);
    }
}

void DecoderPool::watch() {
    while (!quit_.load(std::memory_order_acquire)) {
        const std::uint32_t seen = watchSignal_.load(std::memory_order_acquire);
        std::vector<std::unique_ptr<Worker>> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if ((*it)->done) {
                    ended.push_back(std::move(*it));
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
            for (int n = freeWorkers(); n < wanted_ && workers_.size() < kMaxWorkers; ++n) {
                spawn();
            }
        }
        for (auto& w : ended) {
            w->thread.join(); // it has left its loop already
        }
        futexWait(watchSignal_, seen, kWatchPeriod);
    }
}

void DecoderPool::run(Worker& self) {
    std::vector<std::shared_ptr<Stream>> work;
    while (!quit_.load(std::memory_order_acquire)) {
        const std::uint32_t seen = signal_.load(std::memory_order_seq_cst);
        work.clear();
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (freeWorkers() > wanted_) {
                // Started in place of a caught worker that has come back. A stream this one left
                // for its budget counts on it coming back: have another look at the streams.
                self.done = true;
                wake();
                return;
            }
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++jobsRunning_;
                self.inJob.store(true, std::memory_order_release);
            }
            for (const auto& w : streams_) {
                if (auto s = w.lock()) {
                    work.push_back(std::move(s));
                }
            }
        }
        bool busy = false;
        // Nothing may leave a worker: the program would end. A job that fails is dropped; a
        // stream whose fill fails is tried again at the next wake-up.
        if (job) {
            watchSignal_.fetch_add(1, std::memory_order_release);
            futexWake(watchSignal_); // a job holds its worker long: have it replaced now
            try {
                job();
            } catch (...) {
            }
            job = nullptr;
            std::lock_guard lock(mutex_);
            self.inJob.store(false, std::memory_order_release);
            --jobsRunning_;
            busy = true;
        }
        for (auto& s : work) {
            self.busySince.store(nowNs(), std::memory_order_release);
            try {
                busy |= s->fill();
            } catch (...) {
            }
            self.busySince.store(0, std::memory_order_release);
        }
        // The last reference may drop here; the stream then closes on this worker.
        work.clear();
        if (!busy) {
            // Renders, seeks and new streams wake the pool; the time-out is only a safety net, kept
            // long because every idle wake-up costs CPU on each worker.
            idle_.fetch_add(1, std::memory_order_seq_cst);
            futexWait(signal_, seen, std::chrono::milliseconds(50));
            idle_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
}

void DecoderPool::waitFilled() {
    while (!quit_.load(std::memory_order_acquire)) {
        bool pending = false;
        {
            std::lock_guard lock(mutex_);
            pending = !jobs_.empty() || jobsRunning_ > 0;
            for (const auto& w : streams_) {
                if (auto s = w.lock(); s && s->needsFill()) {
                    pending = true;
                    break;
                }
            }
        }
        if (!pending) {
            return;
        }
        wake();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace oa
