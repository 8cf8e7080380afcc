/*
 * Takes jobs from a queue in posting order, runs them on one thread and posts the steps they
 * return to the window executor. The lock guards the queue and the stop flag.
 */
#include "dialogs/browsers/browser_worker.h"

#include "core/object/exceptions.h"
#include "core/object/ui_executor.h"
#include "core/platform/thread_name.h"

namespace ondavera {

TBrowserWorker::TBrowserWorker() : executor_(GetUiExecutor()) {
    if (!executor_) {
        throw EOndavera("No window executor installed");
    }
    // Started last, because Run uses the other members at once.
    thread_ = std::thread([this] { Run(); });
}

TBrowserWorker::~TBrowserWorker() {
    *link_ = nullptr;
    {
        std::lock_guard lock(lock_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void TBrowserWorker::Post(TJob job) {
    {
        std::lock_guard lock(lock_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TBrowserWorker::Run() {
    SetThreadName("browser");
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // The lock is released by now, so Post does not wait for a slow job.
        std::function<void()> show;
        try {
            show = job();
        } catch (...) {
            continue;
        }
        if (show) {
            // Captures a copy of the link instead of the worker, which may be destroyed before the
            // step runs.
            executor_->Post([link = link_, show = std::move(show)] {
                if (*link) {
                    show();
                }
            });
        }
    }
}

} // namespace ondavera
