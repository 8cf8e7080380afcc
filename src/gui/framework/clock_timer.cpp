#include "gui/framework/clock_timer.h"

#include "core/object/simple_thread.h"
#include "core/object/ui_executor.h"
#include "core/platform/clock.h"
#include "gui/framework/application.h"

#include <atomic>

namespace ondavera {

// Shared with the posted ticks, which may run after the timer stopped or went.
struct TClockTimer::TState {
    std::function<void()> onTimer; // GUI thread
    int generation = 0;            // GUI thread: bumped by every Start and Stop
    std::atomic<bool> tickPending{false};
};

TClockTimer::TClockTimer(std::function<void()> onTimer) : state_(std::make_shared<TState>()) {
    state_->onTimer = std::move(onTimer);
}

TClockTimer::~TClockTimer() {
    Stop();
}

void TClockTimer::SetOnTimer(std::function<void()> onTimer) {
    state_->onTimer = std::move(onTimer);
}

void TClockTimer::Start() {
    Stop();
    const int generation = ++state_->generation;
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(interval_);
    const bool singleShot = singleShot_;
    IUiExecutor* executor = GetUiExecutor();
    state_->tickPending = false;
    auto fire = [this, state = state_, generation, singleShot] {
        if (state->generation != generation) {
            return;
        }
        state->tickPending = false;
        if (singleShot) {
            // The timer object is alive: Stop bumps the generation before it goes.
            Stop();
        }
        if (state->onTimer) {
            auto onTimer = state->onTimer;
            RunGuarded("timer", onTimer);
        }
    };
    thread_ = std::make_unique<TSimpleThread>(
        true,
        [executor, fire, interval, singleShot, state = state_](TSimpleThread::TWorker& w) {
            IClock& clock = GetClock();
            auto next = clock.Monotonic() + interval;
            bool fired = false;
            while (!w.Terminated()) {
                const auto now = clock.Monotonic();
                if (fired || now < next) {
                    w.WaitFor(fired ? std::chrono::hours(24) : next - now);
                    continue;
                }
                if (!state->tickPending.exchange(true) && executor) {
                    executor->Post(fire);
                }
                fired = singleShot;
                next += interval;
                if (next <= now) {
                    next = now + interval;
                }
            }
        },
        "WindowTimer");
    thread_->Start();
}

void TClockTimer::Stop() {
    ++state_->generation;
    // Joins the waiting thread; a tick already posted finds the generation changed.
    thread_.reset();
}

} // namespace ondavera
