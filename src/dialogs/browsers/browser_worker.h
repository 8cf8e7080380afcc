#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ondavera {

// Runs the pages' slow work (reading files, asking databases) one job at a time on a thread
// of its own. A job answers the step that shows its result; that step runs on `context`'s
// (the GUI) thread, and is dropped when `context` is gone by then. Whoever owns `context`
// destroys the worker first, so the thread never sees `context` half destroyed.
class TBrowserWorker {
public:
    using TJob = std::function<std::function<void()>()>;

    explicit TBrowserWorker(QObject* context);
    // Drops the jobs still queued and waits for the one in hand.
    ~TBrowserWorker();
    TBrowserWorker(const TBrowserWorker&) = delete;
    TBrowserWorker& operator=(const TBrowserWorker&) = delete;

    // Any thread. The job must not throw; a failure it lets through is dropped.
    void Post(TJob job);

private:
    void Run();

    QObject* context_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<TJob> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ondavera
