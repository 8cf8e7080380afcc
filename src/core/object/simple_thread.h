#pragma once

#include "core/platform/clock.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

// A named worker thread whose body loops until told to end. Its waits run on the clock
// service, so tests move them with the manual clock.
class TSimpleThread {
public:
    // What the body sees of its thread. It outlives the TSimpleThread when that is destroyed
    // on its own thread, so a body never needs the TSimpleThread object itself.
    class TWorker {
    public:
        // True once told to end.
        bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
        // Returns at once when told to end; otherwise until Signal() or the time passed.
        // True when signalled.
        bool Wait(int milliseconds);
        bool WaitFor(std::chrono::nanoseconds timeout);
        const std::string& Name() const { return name_; }

    private:
        friend class TSimpleThread;
        TWorker(std::function<void(TWorker&)> cb, std::string name);
        std::function<void(TWorker&)> callback_;
        std::string name_;
        TClockWaiter waiter_;
        std::atomic<bool> terminated_{false};
        std::mutex startMutex_;
        std::condition_variable startCv_;
        bool started_ = false;
        std::atomic<std::thread::id> id_{};
    };
    using TCallback = std::function<void(TWorker&)>;

    // The body runs once; it loops on Wait() until Terminated() answers true.
    TSimpleThread(bool createSuspended, TCallback callback, std::string name = {});
    // Tells the thread to end, wakes it and waits for the body to return. Destroyed on its
    // own thread, it detaches instead; the body then ends at its next check.
    ~TSimpleThread();
    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    // Any thread: starts a suspended thread.
    void Start();
    // Any thread: wakes Wait(); given while nobody waits, the next Wait() returns at once.
    void Signal();
    // Any thread: asks the body to end and wakes it.
    void Terminate();
    // Ends the thread as the destructor does: once it returns, the body has returned (on
    // another thread) or ends at its next check (on its own thread).
    void Stop();
    bool Terminated() const { return worker_->Terminated(); }
    // Any thread: true when called on this thread's worker.
    bool IsCurrentThread() const;
    std::thread::id ThreadId() const;
    const std::string& Name() const { return worker_->Name(); }

private:
    static void Run(std::shared_ptr<TWorker> worker);
    std::shared_ptr<TWorker> worker_;
    std::thread thread_;
};

} // namespace ondavera
