// Header-only, for the windows, which do not link the scripting library.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace ondavera {

// Scripts started on this thread while the scope lives run on the window thread: their main
// block gets the step budget of the notification scripts, so an endless loop cannot freeze the
// windows for good. Given a pump (what runs the window's pending events), a script of the scope
// that sleeps runs it between short waits, so the window answers meanwhile. Scopes nest: the
// innermost one counts.
class TWindowThreadScripts {
public:
    explicit TWindowThreadScripts(std::function<void()> iPump = {}) : pump_(std::move(iPump)), outer_(Innermost()) {
        Innermost() = this;
    }
    ~TWindowThreadScripts() { Innermost() = outer_; }
    TWindowThreadScripts(const TWindowThreadScripts&) = delete;
    TWindowThreadScripts& operator=(const TWindowThreadScripts&) = delete;

    static bool Active() { return Innermost() != nullptr; }
    // The innermost scope of this thread; null outside one.
    static TWindowThreadScripts* Current() { return Innermost(); }

    // The window goes: the scope's scripts stop with "Script aborted" at their next step, and
    // one that sleeps wakes. The program's shut-down sets it too.
    void Stop() { stopped_.store(true); }
    bool Stopped() const { return stopped_.load(); }
    std::atomic<bool>* StopFlag() { return &stopped_; }

    bool HasPump() const { return static_cast<bool>(pump_); }
    void Pump() const { pump_(); }

private:
    static TWindowThreadScripts*& Innermost() {
        static thread_local TWindowThreadScripts* innermost = nullptr;
        return innermost;
    }
    std::function<void()> pump_;
    TWindowThreadScripts* outer_;
    std::atomic<bool> stopped_{false};
};

} // namespace ondavera
