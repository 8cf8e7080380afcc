#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "core/object/mutex.h"
#include "core/object/simple_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ondavera {

// The delivery procedure of a queue.
using TMessageProc = std::function<void(const Ref<IBaseMessage>&)>;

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

    // Queues that keep messages of their own count them here, so that tests can wait until
    // every message has been handled.
    virtual void AddWork(int delta) = 0;
    // True when no message is pending or running and no delayed message is due.
    virtual bool IsIdle() const = 0;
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
    void AddWork(int delta) override;
    bool IsIdle() const override;

    // Number of catch-all queues (for tests).
    int CatchAllCount() const;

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
    std::vector<TActive> active_;
    TMessageHandle nextHandle_;

    mutable TRankedMutex pendingMutex_{TLockRank::Dispatcher};
    std::deque<TEntry> pending_;

    mutable TRankedMutex delayedMutex_{TLockRank::Dispatcher};
    std::multimap<std::chrono::nanoseconds, TEntry> delayed_;

    std::atomic<int> work_{0};
    std::atomic<std::uint32_t> dispatchThreadId_{0};
    int priority_;

    // Last, so that they stop before the tables go.
    std::unique_ptr<TSimpleThread> dispatchThread_;
    std::unique_ptr<TSimpleThread> delayThread_;
};

} // namespace ondavera
