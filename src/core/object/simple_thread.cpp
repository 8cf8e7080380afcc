/*
 * Runs a callback on its own std::thread, with the state both sides need in a TWorker that they
 * share by reference count. The new thread records its id, waits at a start gate and then calls
 * the body once. Terminate() sets a flag and signals the waiter, and Stop() adds opening the gate
 * and joining.
 */
#include "core/object/simple_thread.h"

#include "core/platform/debug_log.h"
#include "core/platform/thread_name.h"

#include <exception>

namespace ondavera {

TSimpleThread::TWorker::TWorker(std::function<void(TWorker&)> cb, std::string name)
    : callback_(std::move(cb)), name_(std::move(name)) {}

bool TSimpleThread::TWorker::Wait(int milliseconds) {
    return WaitFor(std::chrono::milliseconds(milliseconds));
}

bool TSimpleThread::TWorker::WaitFor(std::chrono::nanoseconds timeout) {
    if (Terminated()) {
        return false;
    }
    // A Terminate() that lands after the check above leaves its signal latched, so this wait still
    // ends at once. It then answers true, so the body has to ask Terminated() itself.
    return waiter_.WaitFor(timeout);
}

TSimpleThread::TSimpleThread(bool createSuspended, TCallback callback, std::string name)
    : worker_(new TWorker(std::move(callback), std::move(name))) {
    thread_ = std::thread(&TSimpleThread::Run, worker_);
    if (!createSuspended) {
        Start();
    }
}

TSimpleThread::~TSimpleThread() {
    Stop();
}

void TSimpleThread::Stop() {
    Terminate();
    if (IsCurrentThread()) {
        // A thread cannot join itself: the body sees Terminated() and ends by itself.
        if (thread_.joinable()) {
            thread_.detach();
        }
        return;
    }
    // A thread still suspended would never leave the start gate, and the join would hang.
    Start();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TSimpleThread::Run(std::shared_ptr<TWorker> worker) {
    worker->id_.store(std::this_thread::get_id(), std::memory_order_release);
    if (!worker->name_.empty()) {
        SetThreadName(worker->name_);
    }
    {
        std::unique_lock lock(worker->startMutex_);
        worker->startCv_.wait(lock, [&] { return worker->started_; });
    }
    // Told to end before it was started: the body is never entered.
    if (worker->Terminated()) {
        return;
    }
    // An exception leaving a thread's function would end the whole process.
    try {
        worker->callback_(*worker);
    } catch (const std::exception& e) {
        DebugLog("Thread " + worker->name_ + ": " + e.what());
    } catch (...) {
        DebugLog("Thread " + worker->name_ + ": unknown failure");
    }
}

void TSimpleThread::Start() {
    {
        std::lock_guard lock(worker_->startMutex_);
        worker_->started_ = true;
    }
    worker_->startCv_.notify_all();
}

void TSimpleThread::Signal() {
    worker_->waiter_.Signal();
}

void TSimpleThread::Terminate() {
    // The flag goes first, so that a body woken by the signal already sees it.
    worker_->terminated_.store(true, std::memory_order_release);
    worker_->waiter_.Signal();
}

bool TSimpleThread::IsCurrentThread() const {
    return worker_->id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

std::thread::id TSimpleThread::ThreadId() const {
    return worker_->id_.load(std::memory_order_acquire);
}

} // namespace ondavera
