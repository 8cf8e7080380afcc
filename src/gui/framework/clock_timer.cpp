#include "gui/framework/clock_timer.h"

#include "core/object/simple_thread.h"
#include "core/object/ui_executor.h"
#include "core/platform/clock.h"
#include "gui/framework/application.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ondavera {

using TNanos = std::chrono::nanoseconds;

// Shared with the posted ticks, which may run after the timer stopped or went.
struct TClockTimer::TState {
    std::mutex mutex;
    std::condition_variable idle;
    std::shared_ptr<const std::function<void()>> onTimer;
    std::uint64_t generation = 0; // bumped by every Start and Stop
    bool active = false;
    int running = 0; // ticks running now (nested ones through a modal loop count too)
    std::thread::id runningOn;
    std::atomic<bool> tickPending{false};
    // The scheduler's, under its lock: the generation of the Start that holds the thread.
    bool attached = false;
    std::uint64_t attachedGeneration = 0;
};

namespace {

using TState = TClockTimer::TState;

struct TTick {
    std::shared_ptr<TState> state;
    std::uint64_t generation;
    bool singleShot;
};

// One thread waits on the clock for every running timer of the process; it lives while at
// least one timer is started and not stopped. The ticks due at one wake-up go to the GUI
// thread as one call.
class TTimerScheduler {
public:
    static TTimerScheduler& Get() {
        // Never freed: a timer may stop during static destruction.
        static auto* scheduler = new TTimerScheduler;
        return *scheduler;
    }

    void Schedule(const std::shared_ptr<TState>& state, std::uint64_t generation, TNanos interval, bool singleShot,
                  IUiExecutor* executor) {
        std::lock_guard life(lifecycle_);
        IClock& clock = GetClock();
        if (thread_ && clock_ != &clock) {
            // Another clock was installed: the thread moves to it, the deadlines restart there.
            thread_.reset();
            std::lock_guard lock(mutex_);
            const TNanos now = clock.Monotonic();
            for (TEntry& e : entries_) {
                e.next = now + e.interval;
            }
        }
        {
            std::lock_guard lock(mutex_);
            Erase(state.get());
            if (!state->attached) {
                state->attached = true;
                ++attached_;
            }
            state->attachedGeneration = generation;
            entries_.push_back(TEntry{state, generation, interval, clock.Monotonic() + interval, singleShot, executor});
        }
        if (thread_) {
            thread_->Signal();
            return;
        }
        clock_ = &clock;
        thread_ = std::make_unique<TSimpleThread>(
            true, [this, c = &clock](TSimpleThread::TWorker& w) { Run(w, *c); }, "WindowTimers");
        thread_->Start();
    }

    // Lets go of the timer's place; with `onlyGeneration`, only when no later Start took it.
    void Unschedule(TState* state, const std::uint64_t* onlyGeneration = nullptr) {
        std::lock_guard life(lifecycle_);
        std::unique_ptr<TSimpleThread> ending;
        {
            std::lock_guard lock(mutex_);
            if (!state->attached || (onlyGeneration && state->attachedGeneration != *onlyGeneration)) {
                return;
            }
            Erase(state);
            state->attached = false;
            if (--attached_ == 0) {
                ending = std::move(thread_);
            }
        }
        // Joined outside the entries' lock, which the thread takes.
        ending.reset();
    }

private:
    struct TEntry {
        std::shared_ptr<TState> state;
        std::uint64_t generation;
        TNanos interval;
        TNanos next;
        bool singleShot;
        IUiExecutor* executor;
    };

    void Erase(TState* state) {
        std::erase_if(entries_, [state](const TEntry& e) { return e.state.get() == state; });
    }

    void Run(TSimpleThread::TWorker& w, IClock& clock) {
        std::vector<std::pair<IUiExecutor*, std::vector<TTick>>> batches;
        while (!w.Terminated()) {
            TNanos earliest = kWaitForever;
            TNanos now;
            {
                std::lock_guard lock(mutex_);
                now = clock.Monotonic();
                for (auto it = entries_.begin(); it != entries_.end();) {
                    if (it->next <= now) {
                        if (it->executor && !it->state->tickPending.exchange(true)) {
                            BatchFor(batches, it->executor).push_back(TTick{it->state, it->generation, it->singleShot});
                        }
                        if (it->singleShot) {
                            it = entries_.erase(it);
                            continue;
                        }
                        it->next += it->interval;
                        if (it->next <= now) {
                            it->next = now + it->interval;
                        }
                    }
                    earliest = std::min(earliest, it->next);
                    ++it;
                }
            }
            for (auto& [executor, ticks] : batches) {
                executor->Post([ticks = std::move(ticks)] {
                    for (const TTick& tick : ticks) {
                        Fire(tick);
                    }
                });
            }
            batches.clear();
            w.WaitFor(earliest == kWaitForever ? kWaitForever : earliest - now);
        }
    }

    static std::vector<TTick>& BatchFor(std::vector<std::pair<IUiExecutor*, std::vector<TTick>>>& batches,
                                        IUiExecutor* executor) {
        for (auto& [e, ticks] : batches) {
            if (e == executor) {
                return ticks;
            }
        }
        return batches.emplace_back(executor, std::vector<TTick>{}).second;
    }

    static void Fire(const TTick& tick) {
        TState& s = *tick.state;
        std::shared_ptr<const std::function<void()>> onTimer;
        {
            std::lock_guard lock(s.mutex);
            if (s.generation != tick.generation) {
                return;
            }
            s.tickPending = false;
            if (tick.singleShot) {
                ++s.generation;
                s.active = false;
            }
            onTimer = s.onTimer;
            ++s.running;
            s.runningOn = std::this_thread::get_id();
        }
        if (tick.singleShot) {
            // Before the call, which may start the timer again.
            Get().Unschedule(&s, &tick.generation);
        }
        if (onTimer && *onTimer) {
            RunGuarded("timer", *onTimer);
        }
        std::lock_guard lock(s.mutex);
        if (--s.running == 0) {
            s.idle.notify_all();
        }
    }

    std::mutex lifecycle_; // Schedule and Unschedule, so that the thread is made and joined in turn
    std::unique_ptr<TSimpleThread> thread_; // lifecycle_
    IClock* clock_ = nullptr;               // lifecycle_
    std::mutex mutex_;
    std::vector<TEntry> entries_;
    int attached_ = 0;
};

} // namespace

TClockTimer::TClockTimer(std::function<void()> onTimer) : state_(std::make_shared<TState>()) {
    SetOnTimer(std::move(onTimer));
}

TClockTimer::~TClockTimer() {
    Stop();
}

void TClockTimer::SetOnTimer(std::function<void()> onTimer) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(onTimer));
    std::lock_guard lock(state_->mutex);
    state_->onTimer = std::move(shared);
}

void TClockTimer::Start() {
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        generation = ++state_->generation;
        state_->active = true;
        state_->tickPending = false;
    }
    // A zero interval would make the thread spin.
    const TNanos interval = std::max<TNanos>(interval_, std::chrono::milliseconds(1));
    TTimerScheduler::Get().Schedule(state_, generation, interval, singleShot_, GetUiExecutor());
}

void TClockTimer::Stop() {
    {
        std::unique_lock lock(state_->mutex);
        ++state_->generation;
        state_->active = false;
        // A tick running on another thread finishes first; one on this thread is the caller.
        state_->idle.wait(lock, [this] {
            return state_->running == 0 || state_->runningOn == std::this_thread::get_id();
        });
    }
    TTimerScheduler::Get().Unschedule(state_.get());
}

bool TClockTimer::IsActive() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

} // namespace ondavera
