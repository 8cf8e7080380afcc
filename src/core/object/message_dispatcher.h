#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "core/object/mutex.h"
#include "core/object/simple_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ondavera {

// The delivery procedure of a queue.
using TMessageProc = std::function<void(const Ref<IBaseMessage>&)>;

// An event thread of another layer registered with the dispatcher.
using TEventThreadHandle = int;

// The post office of a running instance. Every operation may be called from any thread.
class IMessageDispatcher : public virtual IInterface {
public:
    // Registers a queue. `owner` (may be null) is the object whose handler a queued delivery
    // runs: the delivery holds a reference to it for the call, and drops the message once
    // the owner is dying.
    virtual TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect, IInterface* owner) = 0;
    // Unregisters it; once this returns, no delivery to the queue runs on another thread.
    virtual void DeleteQueue(TMessageHandle iHandle) = 0;
    virtual void PostMessage(TMessageHandle iHandle, const Ref<IBaseMessage>& iMessage) = 0;
    virtual void PostMessageDelayed(TMessageHandle iHandle, int iDelay,
                                    const Ref<IBaseMessage>& iMessage) = 0;
    virtual void BroadcastMessage(const Ref<IBaseMessage>& iMessage) = 0;
    virtual void SetCatchAll(TMessageHandle iHandle, bool iValue) = 0;
    // True while a broadcast reaches some queue. A poster without observers of its own need
    // not build a message that nobody would receive.
    virtual bool HasCatchAll() const = 0;

    // Queues that keep messages of their own count them here, so that waiting until idle
    // sees every message until it has been handled.
    virtual void AddWork(int delta) = 0;

    // True when nothing is left to run: no message pending or running in any queue
    // (synchronous, delayed and due, thread and window queues), no call waiting or running
    // on the window executor, every registered event thread drained and no timer thread of
    // the clock woken and not yet waiting again.
    virtual bool IsIdle() const = 0;
    // Returns true once IsIdle holds, false when it did not within `timeout` (real time).
    // Tests step the clock and the audio output on it. Never from a delivery: that delivery
    // is running.
    virtual bool WaitUntilIdle(std::chrono::nanoseconds timeout) = 0;
    // An event thread of another layer (the audio layer's, which carries render events to
    // the model) counts as busy while `drained` answers false: while it has events queued or
    // is delivering one. `drained` runs on the waiting thread and must not call back here.
    virtual TEventThreadHandle RegisterEventThread(std::function<bool()> drained) = 0;
    virtual void UnregisterEventThread(TEventThreadHandle handle) = 0;
    // Called by a registered event thread whenever it queued or delivered events, so that a
    // waiter looks again at once.
    virtual void NoteActivity() = 0;
};

class TMessageDispatcher final : public TSemiInterfacedObject, public virtual IMessageDispatcher {
public:
    // `priority`: 0 normal, below 0 lower (nice steps) for the dispatch thread.
    explicit TMessageDispatcher(int priority = 0);
    ~TMessageDispatcher() override;

    TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect, IInterface* owner) override;
    void DeleteQueue(TMessageHandle iHandle) override;
    void PostMessage(TMessageHandle iHandle, const Ref<IBaseMessage>& iMessage) override;
    void PostMessageDelayed(TMessageHandle iHandle, int iDelay, const Ref<IBaseMessage>& iMessage) override;
    void BroadcastMessage(const Ref<IBaseMessage>& iMessage) override;
    void SetCatchAll(TMessageHandle iHandle, bool iValue) override;
    bool HasCatchAll() const override { return catchAllCount_.load(std::memory_order_acquire) != 0; }
    void AddWork(int delta) override;
    bool IsIdle() const override;
    bool WaitUntilIdle(std::chrono::nanoseconds timeout) override;
    TEventThreadHandle RegisterEventThread(std::function<bool()> drained) override;
    void UnregisterEventThread(TEventThreadHandle handle) override;
    void NoteActivity() override;

    // Number of catch-all queues (for tests).
    int CatchAllCount() const;

    // Ends the dispatch and delay threads: a delivery running on them returns first and
    // none starts after; what is posted later is not delivered. For the owner, as it goes.
    void Stop();

private:
    struct TQueueInfo {
        bool direct;
        std::shared_ptr<const TMessageProc> proc;
        IInterface* owner;
    };
    struct TEntry {
        TMessageHandle handle;
        Ref<IBaseMessage> message;
    };
    struct TActive {
        TMessageHandle handle;
        std::thread::id thread;
        std::uint32_t threadId;
    };

    void Deliver(TMessageHandle handle, const Ref<IBaseMessage>& message);
    void DispatchLoop(TSimpleThread::TWorker& worker);
    void DelayLoop(TSimpleThread::TWorker& worker);

    // Queue table, catch-all list and active deliveries.
    mutable TRankedMutex queueMutex_{TLockRank::Dispatcher};
    std::condition_variable_any deliveryEnded_;
    std::unordered_map<TMessageHandle, TQueueInfo> queues_;
    std::vector<TMessageHandle> catchAll_;
    // The size of catchAll_, readable without the lock.
    std::atomic<int> catchAllCount_{0};
    std::vector<TActive> active_;
    TMessageHandle nextHandle_;

    mutable TRankedMutex pendingMutex_{TLockRank::Dispatcher};
    std::deque<TEntry> pending_;

    mutable TRankedMutex delayedMutex_{TLockRank::Dispatcher};
    std::multimap<std::chrono::nanoseconds, TEntry> delayed_;

    std::atomic<int> work_{0};
    // Moves on every change of the work above; a wait for idle that saw it move while it
    // looked looks again.
    std::atomic<std::uint64_t> activity_{0};
    std::atomic<int> idleWaiters_{0};
    std::mutex idleMutex_;
    std::condition_variable idleChanged_;
    mutable std::mutex eventThreadsMutex_;
    std::map<TEventThreadHandle, std::function<bool()>> eventThreads_;
    TEventThreadHandle nextEventThread_ = 1;
    std::atomic<std::uint32_t> dispatchThreadId_{0};
    int priority_;

    // Last, so that they stop before the tables go.
    std::unique_ptr<TSimpleThread> dispatchThread_;
    std::unique_ptr<TSimpleThread> delayThread_;
};

} // namespace ondavera
