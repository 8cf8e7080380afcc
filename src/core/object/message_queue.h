#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"

#include <condition_variable>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

class IObservable;
class IUiExecutor;
class TSimpleThread;

// Where queues report the EMessage failures of handlers. Without a reporter the text
// becomes an error entry of the instance's system log, or a debug line when the instance
// has no logger. `sender` is the sender of the message whose handler failed.
using TMessageErrorReporter = std::function<void(IInstanceData* instance, const std::string& text)>;
void SetMessageErrorReporter(TMessageErrorReporter reporter);
void ReportMessageError(IInstanceData* instance, const std::string& text, TObjectID sender = 0);

// A message queue of one object, registered at the instance's dispatcher from construction
// to destruction. Freed by its owner.
class TMessageQueue : public TSemiInterfacedObject {
public:
    ~TMessageQueue() override;

    TMessageHandle GetHandle() const { return handle_; }
    // Binds the owner's entry point; without one, messages are dropped.
    void SetHandler(TMessageProc handler);
    void SetCatchAll(bool value);
    void Subscribe(IObservable* observable);
    void Unsubscribe(IObservable* observable);
    // Stops every delivery for good and waits for one running on another thread; the
    // handle stays valid. For owners that live on but must hear nothing more.
    void Close() { Unregister(); }
    // Called by the dispatcher: on the dispatch thread for synchronous queues, on the
    // poster's thread for the others.
    virtual void DeliverMessage(const Ref<IBaseMessage>& message) = 0;

    struct TState;
    // A message waiting on a thread or window queue; `guest` is the queue whose handler it is
    // for when that is not the queue that holds it.
    struct TPending {
        Ref<IBaseMessage> message;
        std::shared_ptr<TState> guest;
    };
    // State shared with deliveries that may run after the queue is gone.
    struct TState {
        std::mutex mutex;
        // A list, which takes no memory while empty: most queues are synchronous and never
        // hold a message here, and a playlist of many items has a queue per item.
        std::list<TPending> pending;
        // A guest's handler running on its host's thread, and that thread.
        int running = 0;
        std::thread::id runner;
        std::condition_variable idle;
        // A thread queue's worker, woken by its guests while `closing` is unset.
        TSimpleThread* worker = nullptr;
        TMessageProc handler;
        bool closing = false;
        IInterface* owner = nullptr;
        std::string ownerName;
        IInstanceData* instance = nullptr;
        IMessageDispatcher* dispatcher = nullptr; // outlives every queue
        const void* queue = nullptr;
    };

protected:
    // `owner` (may be null) is pinned for each handler call, so it cannot go mid-call.
    TMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName);
    // The last step of a descendant's constructor.
    void Register(bool direct);
    // The first step of a descendant's destructor: stops new deliveries and waits for a
    // running one on another thread; answers the messages left unprocessed.
    void Unregister();
    IMessageDispatcher& Dispatcher() const { return *state_->dispatcher; }
    // Runs the handler for one message with the debug lines of `kind`; EMessage is reported.
    static void RunHandler(TState& state, const TMessageProc& handler, const Ref<IBaseMessage>& message,
                           const char* kind);
    // Takes and handles the first pending message; false when there was none.
    static bool ProcessOne(TState& state, const char* kind);

    static std::shared_ptr<TState> StateOf(TMessageQueue& queue) { return queue.state_; }

    std::shared_ptr<TState> state_;

private:
    TMessageHandle handle_ = 0;
    bool registered_ = false;
};

// Delivered one message at a time on the dispatcher's thread.
class TSyncMessageQueue final : public TMessageQueue {
public:
    TSyncMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName);
    TSyncMessageQueue(IInstanceData* instance, TInstanceObject* owner);
    ~TSyncMessageQueue() override;
    void DeliverMessage(const Ref<IBaseMessage>& message) override;
};

// Delivered on a worker thread of its own, "MessageThread <owner class>".
class TThreadMessageQueue final : public TMessageQueue {
public:
    // `priority`: 0 normal, below 0 lower (nice steps).
    TThreadMessageQueue(IInstanceData* instance, int priority, IInterface* owner, std::string ownerName);
    TThreadMessageQueue(IInstanceData* instance, int priority, TInstanceObject* owner);
    ~TThreadMessageQueue() override;
    void DeliverMessage(const Ref<IBaseMessage>& message) override;

private:
    std::unique_ptr<TSimpleThread> worker_;
};

// Delivered on the thread of a thread queue (its host), in one order with the host's own
// messages, so that the dispatcher never waits for a lock the host's owner shares with this
// queue's owner. The host must outlive it.
class TGuestMessageQueue final : public TMessageQueue {
public:
    TGuestMessageQueue(IInstanceData* instance, TMessageQueue& host, IInterface* owner, std::string ownerName);
    // Waits for a handler running on the host's thread, unless on that thread.
    ~TGuestMessageQueue() override;
    void DeliverMessage(const Ref<IBaseMessage>& message) override;

private:
    std::shared_ptr<TState> host_;
};

// Delivered on the window thread through the installed IUiExecutor, one call per message.
class TVCLMessageQueue final : public TMessageQueue {
public:
    // EOndavera when no executor is installed.
    TVCLMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName);
    TVCLMessageQueue(IInstanceData* instance, TInstanceObject* owner);
    ~TVCLMessageQueue() override;
    void DeliverMessage(const Ref<IBaseMessage>& message) override;

private:
    IUiExecutor* executor_;
};

} // namespace ondavera
