#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ondavera {

class IUiExecutor;

// Runs the pages' slow work (reading files, asking databases) one job at a time on a thread
// of its own. A job answers the step that shows its result; that step runs on the window
// thread through the window executor, and is dropped when the worker is gone by then.
class TBrowserWorker {
public:
    using TJob = std::function<std::function<void()>()>;

    // Window thread; raises when no window executor is installed.
    TBrowserWorker();
    // Window thread. Drops the jobs still queued and the answers not yet shown, and waits for
    // the job in hand.
    ~TBrowserWorker();
    TBrowserWorker(const TBrowserWorker&) = delete;
    TBrowserWorker& operator=(const TBrowserWorker&) = delete;

    // Any thread. The job must not throw; a failure it lets through is dropped.
    void Post(TJob job);

private:
    void Run();

    IUiExecutor* executor_;
    // This worker while it lives; read and cleared on the window thread only.
    std::shared_ptr<TBrowserWorker*> link_ = std::make_shared<TBrowserWorker*>(this);
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TJob> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ondavera
