#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace ondavera {

// Runs calls on the window thread, one at a time, in the order they were posted. The GUI
// installs its own; headless runs and tests use THeadlessUiExecutor.
class IUiExecutor {
public:
    virtual ~IUiExecutor() = default;
    // Any thread.
    virtual void Post(std::function<void()> call) = 0;
    // True when no posted call is waiting or running.
    virtual bool IsIdle() const = 0;
};

// The executor of the process; nullptr when none is installed.
IUiExecutor* GetUiExecutor();
void SetUiExecutor(IUiExecutor* executor);

// An executor without a window system: the thread that calls Run() is the window thread.
class THeadlessUiExecutor final : public IUiExecutor {
public:
    void Post(std::function<void()> call) override;
    bool IsIdle() const override;

    // The window thread: runs posted calls until Quit(). A failing call is logged and the
    // loop goes on.
    void Run();
    // Any thread: Run() returns once the call it is running has returned.
    void Quit();
    // The window thread: runs the calls posted so far; answers how many ran.
    int ProcessPending();

private:
    bool RunOne(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
    int running_ = 0;
    bool quit_ = false;
};

} // namespace ondavera
