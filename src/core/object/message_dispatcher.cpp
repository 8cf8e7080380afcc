#include "core/object/message_dispatcher.h"

#include "core/object/ui_executor.h"
#include "core/platform/debug_log.h"
#include "core/platform/platform.h"
#include "core/text/format.h"

#include <algorithm>
#include <random>
#include <sys/resource.h>

namespace ondavera {

namespace {

constexpr TMessageHandle kMaxHandle = 2147483646;

TMessageHandle RandomStartHandle() {
    std::random_device rd;
    std::uniform_int_distribution<TMessageHandle> dist(1, kMaxHandle);
    return dist(rd);
}

} // namespace

TMessageDispatcher::TMessageDispatcher(int priority) : nextHandle_(RandomStartHandle()), priority_(priority) {
    dispatchThread_ = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread::TWorker& w) { DispatchLoop(w); }, "DispatchThread");
    delayThread_ = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread::TWorker& w) { DelayLoop(w); }, "DelayThread");
}

TMessageDispatcher::~TMessageDispatcher() {
    delayThread_.reset();
    dispatchThread_.reset();
}

void TMessageDispatcher::Stop() {
    // The delay thread first: it posts to the dispatch thread.
    delayThread_->Stop();
    dispatchThread_->Stop();
}

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc iProc, bool iDirect, IInterface* owner) {
    std::lock_guard lock(queueMutex_);
    // Handles count up from a random start and are never handed out twice in a run, so a
    // stale handle can never reach a newer queue.
    TMessageHandle h = nextHandle_;
    while (queues_.count(h) != 0) {
        h = h >= kMaxHandle ? 1 : h + 1;
    }
    nextHandle_ = h >= kMaxHandle ? 1 : h + 1;
    queues_.emplace(h, TQueueInfo{iDirect, std::make_shared<const TMessageProc>(std::move(iProc)), owner});
    return h;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle) {
    std::unique_lock lock(queueMutex_);
    if (queues_.erase(iHandle) != 0) {
        std::erase(catchAll_, iHandle);
        catchAllCount_.store(static_cast<int>(catchAll_.size()), std::memory_order_release);
    }
    const auto me = std::this_thread::get_id();
    auto running = [&]() -> const TActive* {
        for (const auto& a : active_) {
            if (a.handle == iHandle && a.thread != me) {
                return &a;
            }
        }
        return nullptr;
    };
    // The lines count 10 ms steps of waiting, one line at once and then one a second; every
    // delivery that ends wakes this wait, so the count comes from the time, not the wake-ups.
    const auto start = std::chrono::steady_clock::now();
    int nextLine = 0;
    bool waited = false;
    while (const TActive* a = running()) {
        const int waits =
            static_cast<int>((std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(10));
        if (waits >= nextLine) {
            const int shown = waits - waits % 100;
            DebugLog(Format("Callback active: this thread %u, other thread %u, wait %d", GetThreadID(),
                            a->threadId, shown));
            nextLine = shown + 100;
        }
        waited = true;
        deliveryEnded_.wait_until(lock, start + std::chrono::milliseconds(10) * nextLine);
    }
    if (waited) {
        DebugLog("Callback active resolved");
    }
}

void TMessageDispatcher::PostMessage(TMessageHandle iHandle, const Ref<IBaseMessage>& iMessage) {
    bool direct;
    {
        std::lock_guard lock(queueMutex_);
        auto it = queues_.find(iHandle);
        if (it == queues_.end()) {
            return;
        }
        direct = it->second.direct;
    }
    if (direct) {
        Deliver(iHandle, iMessage);
        return;
    }
    {
        std::lock_guard lock(pendingMutex_);
        pending_.push_back(TEntry{iHandle, iMessage});
        work_.fetch_add(1, std::memory_order_acq_rel);
    }
    NoteActivity();
    dispatchThread_->Signal();
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, int iDelay,
                                            const Ref<IBaseMessage>& iMessage) {
    {
        std::lock_guard lock(delayedMutex_);
        const auto due = GetClock().Monotonic() + std::chrono::milliseconds(std::max(iDelay, 0));
        // upper_bound: equal due times keep the order of posting.
        delayed_.emplace_hint(delayed_.upper_bound(due), due, TEntry{iHandle, iMessage});
    }
    NoteActivity();
    delayThread_->Signal();
}

void TMessageDispatcher::BroadcastMessage(const Ref<IBaseMessage>& iMessage) {
    // A snapshot, so that no dispatcher lock is held while direct procedures run.
    std::vector<TMessageHandle> handles;
    {
        std::lock_guard lock(queueMutex_);
        handles = catchAll_;
    }
    for (TMessageHandle h : handles) {
        PostMessage(h, iMessage);
    }
}

void TMessageDispatcher::SetCatchAll(TMessageHandle iHandle, bool iValue) {
    std::lock_guard lock(queueMutex_);
    if (queues_.count(iHandle) == 0) {
        return;
    }
    std::erase(catchAll_, iHandle);
    if (iValue) {
        catchAll_.push_back(iHandle);
    }
    catchAllCount_.store(static_cast<int>(catchAll_.size()), std::memory_order_release);
}

int TMessageDispatcher::CatchAllCount() const {
    std::lock_guard lock(queueMutex_);
    return static_cast<int>(catchAll_.size());
}

void TMessageDispatcher::AddWork(int delta) {
    if (delta > 0) {
        work_.fetch_add(delta, std::memory_order_acq_rel);
        NoteActivity();
        return;
    }
    // Ending work touches the dispatcher last with the count: a waiter that sees it reach 0
    // may free the dispatcher, and the thread of a queue that is gone may still be here. The
    // waiter's next look comes within a millisecond.
    NoteActivity();
    work_.fetch_add(delta, std::memory_order_acq_rel);
}

void TMessageDispatcher::NoteActivity() {
    activity_.fetch_add(1);
    if (idleWaiters_.load() > 0) {
        std::lock_guard lock(idleMutex_);
        idleChanged_.notify_all();
    }
}

bool TMessageDispatcher::IsIdle() const {
    if (work_.load(std::memory_order_acquire) != 0) {
        return false;
    }
    {
        std::lock_guard lock(queueMutex_);
        if (!active_.empty()) {
            return false;
        }
    }
    {
        std::lock_guard lock(delayedMutex_);
        if (!delayed_.empty() && delayed_.begin()->first <= GetClock().Monotonic()) {
            return false;
        }
    }
    if (IUiExecutor* ui = GetUiExecutor(); ui && !ui->IsIdle()) {
        return false;
    }
    if (GetClock().HasRunnableWaiter()) {
        return false;
    }
    std::vector<std::function<bool()>> eventThreads;
    {
        std::lock_guard lock(eventThreadsMutex_);
        for (const auto& [handle, drained] : eventThreads_) {
            eventThreads.push_back(drained);
        }
    }
    return std::all_of(eventThreads.begin(), eventThreads.end(),
                       [](const auto& drained) { return drained(); });
}

bool TMessageDispatcher::WaitUntilIdle(std::chrono::nanoseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    idleWaiters_.fetch_add(1);
    struct TLeave {
        std::atomic<int>& waiters;
        ~TLeave() { waiters.fetch_sub(1); }
    } leave{idleWaiters_};
    for (;;) {
        // Idle only when nothing moved while the states were read one after another: work
        // that goes from a state read later to one read earlier moves the count after it
        // arrives and before it leaves.
        const std::uint64_t seen = activity_.load();
        if (IsIdle() && activity_.load() == seen) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) {
            return false;
        }
        // The dispatcher's own changes wake the wait at once; the clock's timer threads and
        // the window executor do not report, so they are read again after a millisecond.
        std::unique_lock lock(idleMutex_);
        idleChanged_.wait_until(lock, std::min(giveUp, now + std::chrono::milliseconds(1)),
                                [&] { return activity_.load() != seen; });
    }
}

TEventThreadHandle TMessageDispatcher::RegisterEventThread(std::function<bool()> drained) {
    TEventThreadHandle handle;
    {
        std::lock_guard lock(eventThreadsMutex_);
        handle = nextEventThread_++;
        eventThreads_.emplace(handle, std::move(drained));
    }
    NoteActivity();
    return handle;
}

void TMessageDispatcher::UnregisterEventThread(TEventThreadHandle handle) {
    {
        std::lock_guard lock(eventThreadsMutex_);
        eventThreads_.erase(handle);
    }
    NoteActivity();
}

void TMessageDispatcher::Deliver(TMessageHandle handle, const Ref<IBaseMessage>& message) {
    std::shared_ptr<const TMessageProc> proc;
    Ref<IInterface> pin;
    {
        std::lock_guard lock(queueMutex_);
        auto it = queues_.find(handle);
        if (it == queues_.end()) {
            return;
        }
        // The owner cannot be freed while this lock is held: its queue must be deleted
        // first. Once its count has reached 0 the message is dropped.
        if (IInterface* owner = it->second.owner; owner && !it->second.direct) {
            if (!owner->TryAddRef()) {
                return;
            }
            pin = Ref<IInterface>::Adopt(owner);
        }
        proc = it->second.proc;
        active_.push_back(TActive{handle, std::this_thread::get_id(), GetThreadID()});
    }
    NoteActivity();
    try {
        (*proc)(message);
    } catch (const std::exception& e) {
        try {
            DebugLog(Format("Exception in passing %s: %s", message->GetInfo(), e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            DebugLog(Format("Exception in passing %s: %s", message->GetInfo(), "unknown exception"));
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(queueMutex_);
        const auto me = std::this_thread::get_id();
        auto it = std::find_if(active_.begin(), active_.end(),
                               [&](const TActive& a) { return a.handle == handle && a.thread == me; });
        if (it != active_.end()) {
            active_.erase(it);
        }
        // Under the lock: once a waiter has seen the delivery end, this thread no longer
        // touches the dispatcher.
        deliveryEnded_.notify_all();
        NoteActivity();
    }
    // The owner may go here, on this thread, when the handler dropped its last reference.
    pin.reset();
}

void TMessageDispatcher::DispatchLoop(TSimpleThread::TWorker& worker) {
    dispatchThreadId_.store(GetThreadID(), std::memory_order_release);
    if (priority_ < 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadID()), -priority_);
    }
    DebugLog(Format("Dispatch thread id: %u", GetThreadID()));
    while (!worker.Terminated()) {
        TEntry entry{0, nullptr};
        bool have = false;
        {
            std::lock_guard lock(pendingMutex_);
            if (!pending_.empty()) {
                entry = std::move(pending_.front());
                pending_.pop_front();
                have = true;
            }
        }
        if (!have) {
            worker.Wait(10000);
            continue;
        }
        Deliver(entry.handle, entry.message);
        entry.message = nullptr;
        work_.fetch_sub(1, std::memory_order_acq_rel);
        NoteActivity();
    }
}

void TMessageDispatcher::DelayLoop(TSimpleThread::TWorker& worker) {
    while (!worker.Terminated()) {
        std::vector<TEntry> due;
        std::chrono::nanoseconds wait = std::chrono::seconds(1);
        {
            std::lock_guard lock(delayedMutex_);
            const auto now = GetClock().Monotonic();
            while (!delayed_.empty() && delayed_.begin()->first <= now) {
                due.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            if (due.empty() && !delayed_.empty()) {
                wait = std::min<std::chrono::nanoseconds>(delayed_.begin()->first - now,
                                                          std::chrono::seconds(1));
            }
            // Counted before the lock goes, so that the due entries never look idle.
            work_.fetch_add(static_cast<int>(due.size()), std::memory_order_acq_rel);
            if (!due.empty()) {
                NoteActivity();
            }
        }
        if (due.empty()) {
            worker.WaitFor(wait);
            continue;
        }
        // Posted outside the delayed lock: direct procedures may run here.
        for (auto& e : due) {
            PostMessage(e.handle, e.message);
            e.message = nullptr;
            work_.fetch_sub(1, std::memory_order_acq_rel);
            NoteActivity();
        }
    }
}

} // namespace ondavera
