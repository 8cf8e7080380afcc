/*
 * Holds the process-wide executor pointer and a queue that runs posted calls on whichever thread
 * calls Run() or ProcessPending(). Both go through RunOne(), which gives up the lock while a call
 * runs, so that the call itself may post or quit.
 */
#include "core/object/ui_executor.h"

#include "core/platform/debug_log.h"

#include <atomic>
#include <exception>

namespace ondavera {

namespace {
// A plain pointer: replacing it destroys nothing.
std::atomic<IUiExecutor*> currentExecutor{nullptr};
}

IUiExecutor* GetUiExecutor() {
    return currentExecutor.load(std::memory_order_acquire);
}

void SetUiExecutor(IUiExecutor* executor) {
    currentExecutor.store(executor, std::memory_order_release);
}

void THeadlessUiExecutor::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    cv_.notify_all();
}

bool THeadlessUiExecutor::IsIdle() const {
    std::lock_guard lock(mutex_);
    return calls_.empty() && running_ == 0;
}

bool THeadlessUiExecutor::RunOne(std::unique_lock<std::mutex>& lock) {
    if (calls_.empty()) {
        return false;
    }
    auto call = std::move(calls_.front());
    calls_.pop_front();
    // The call has left the queue but not run yet; this count keeps IsIdle() false meanwhile.
    ++running_;
    lock.unlock();
    try {
        call();
    } catch (const std::exception& e) {
        DebugLog(std::string("Window thread: exception: ") + e.what());
    } catch (...) {
        DebugLog("Window thread: unknown exception");
    }
    // Destroyed outside the lock: a call's captures may post again.
    call = nullptr;
    lock.lock();
    --running_;
    return true;
}

void THeadlessUiExecutor::Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!RunOne(lock)) {
            cv_.wait(lock, [&] { return quit_ || !calls_.empty(); });
        }
    }
    // Cleared for a later Run(). A Quit() given before Run() makes that run return at once.
    quit_ = false;
}

void THeadlessUiExecutor::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

int THeadlessUiExecutor::ProcessPending() {
    std::unique_lock lock(mutex_);
    // Counted once: with 3 calls waiting, a fourth posted by one of them stays queued for the next
    // round.
    std::size_t n = calls_.size();
    int ran = 0;
    while (n-- > 0 && RunOne(lock)) {
        ++ran;
    }
    return ran;
}

} // namespace ondavera
