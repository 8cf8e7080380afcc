#include "audio/layer/decoder_pool.h"

#include "audio/layer/futex_wait.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <pthread.h>

namespace oa {

DecoderPool::DecoderPool(int threads) {
    for (int i = 0; i < std::max(threads, 2); ++i) {
        threads_.emplace_back([this] { run(); });
        pthread_setname_np(threads_.back().native_handle(), "oa-decode");
    }
}

DecoderPool::~DecoderPool() {
    stop();
}

void DecoderPool::stop() {
    quit_.store(true, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    futexWake(signal_);
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach(); // the last reference dropped on this worker; it ends on its own
        } else if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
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
    signal_.fetch_add(1, std::memory_order_release);
    futexWake(signal_);
}

void DecoderPool::run() {
    std::vector<std::shared_ptr<Stream>> work;
    while (!quit_.load(std::memory_order_acquire)) {
        const std::uint32_t seen = signal_.load(std::memory_order_acquire);
        work.clear();
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++jobsRunning_;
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
            try {
                job();
            } catch (...) {
            }
            job = nullptr;
            std::lock_guard lock(mutex_);
            --jobsRunning_;
            busy = true;
        }
        for (auto& s : work) {
            try {
                busy |= s->fill();
            } catch (...) {
            }
        }
        // The last reference may drop here; the stream then closes on this worker.
        work.clear();
        if (!busy) {
            // Renders, seeks and new streams wake the pool; the time-out is only a safety net, kept
            // long because every idle wake-up costs CPU on each worker.
            futexWait(signal_, seen, std::chrono::milliseconds(50));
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
