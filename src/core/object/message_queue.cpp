#include "core/object/message_queue.h"

#include "core/platform/debug_log.h"
#include "core/text/format.h"
#include "core/log/logger.h"
#include "core/object/observable.h"
#include "core/platform/platform.h"
#include "core/object/simple_thread.h"
#include "core/object/ui_executor.h"

#include <sys/resource.h>

namespace ondavera {

namespace {

std::mutex reporterMutex;
TMessageErrorReporter reporter;
thread_local int reportDepth = 0;

int MillisecondsSince(std::chrono::nanoseconds since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Monotonic() - since).count());
}

} // namespace

void SetMessageErrorReporter(TMessageErrorReporter r) {
    std::lock_guard lock(reporterMutex);
    reporter = std::move(r);
}

void ReportMessageError(IInstanceData* instance, const std::string& text, TObjectID sender) {
    TMessageErrorReporter r;
    {
        std::lock_guard lock(reporterMutex);
        r = reporter;
    }
    // Reporting that fails on this thread, or reports again, must not recurse without end.
    if (reportDepth > 0) {
        DebugLog(text);
        return;
    }
    ++reportDepth;
    try {
        Ref<ILogger> logger = !r && instance ? instance->GetLogger() : nullptr;
        // Every entry is posted by the logger again: a handler failing on the logger's own
        // messages would otherwise make entries for ever.
        if (logger && sender != 0 && sender == logger->GetObjectID()) {
            logger = nullptr;
        }
        if (r) {
            r(instance, text);
        } else if (logger) {
            logger->SystemLog(lcError, text);
        } else {
            DebugLog(text);
        }
    } catch (...) {
        --reportDepth;
        DebugLog(text);
        return;
    }
    --reportDepth;
}

TMessageQueue::TMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName)
    : state_(std::make_shared<TState>()) {
    state_->owner = owner;
    state_->ownerName = std::move(ownerName);
    state_->instance = instance;
    state_->dispatcher = instance->GetMessageDispatcher().get();
    state_->queue = this;
}

TMessageQueue::~TMessageQueue() {
    Unregister();
}

void TMessageQueue::Register(bool direct) {
    handle_ = Dispatcher().CreateQueue([this](const Ref<IBaseMessage>& m) { DeliverMessage(m); }, direct,
                                       direct ? nullptr : state_->owner);
    registered_ = true;
}

void TMessageQueue::Unregister() {
    std::list<TPending> left;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        left.swap(state_->pending);
    }
    if (registered_) {
        registered_ = false;
        Dispatcher().DeleteQueue(handle_);
    }
    if (!left.empty()) {
        Dispatcher().AddWork(-static_cast<int>(left.size()));
    }
}

void TMessageQueue::SetHandler(TMessageProc handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void TMessageQueue::SetCatchAll(bool value) {
    Dispatcher().SetCatchAll(handle_, value);
}

void TMessageQueue::Subscribe(IObservable* observable) {
    observable->AddObserver(handle_);
}

void TMessageQueue::Unsubscribe(IObservable* observable) {
    observable->RemoveObserver(handle_);
}

void TMessageQueue::RunHandler(TState& state, const TMessageProc& handler, const Ref<IBaseMessage>& message,
                               const char* kind) {
    // The traces come in floods: nothing of them is made unless asked for.
    const bool traced = DebugCategoryOn(TDebugCategory::Messages);
    const auto start = traced ? GetClock().Monotonic() : std::chrono::nanoseconds(0);
    if (traced) {
        DebugLog(Format(
            "%s %p %s: delay %d: %s", kind, state.queue, state.ownerName,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(start - message->GetCreatedTick()).count()),
            message->GetInfo()));
    }
    try {
        handler(message);
    } catch (const EMessage& e) {
        ReportMessageError(state.instance, e.what(), message->GetSender());
    }
    if (traced) {
        DebugLog(Format("%s %p %s: time %d", kind, state.queue, state.ownerName, MillisecondsSince(start)));
    }
}

bool TMessageQueue::ProcessOne(TState& state, const char* kind) {
    Ref<IBaseMessage> message;
    std::shared_ptr<TState> guest;
    TMessageProc handler;
    Ref<IInterface> pin;
    IMessageDispatcher* dispatcher;
    {
        std::lock_guard lock(state.mutex);
        if (state.closing || state.pending.empty()) {
            return false;
        }
        message = std::move(state.pending.front().message);
        guest = std::move(state.pending.front().guest);
        state.pending.pop_front();
        dispatcher = state.dispatcher;
        if (!guest) {
            // The owner's memory stays valid while closing is unset: its destruction sets
            // closing under this lock before the queue goes. A dying owner gets nothing.
            if (state.owner && state.owner->TryAddRef()) {
                pin = Ref<IInterface>::Adopt(state.owner);
            }
            if (!state.owner || pin) {
                handler = state.handler;
            }
        }
    }
    TState& target = guest ? *guest : state;
    if (guest) {
        // A guest's owner stays while its queue does, and its queue's end waits for this call.
        std::lock_guard lock(guest->mutex);
        if (!guest->closing) {
            handler = guest->handler;
            ++guest->running;
            guest->runner = std::this_thread::get_id();
        }
    }
    if (handler) {
        // Nothing may leave here: the worker would end, and the message would stay counted.
        try {
            try {
                RunHandler(target, handler, message, kind);
            } catch (const std::exception& e) {
                DebugLog(Format("%sMessageQueue: Exception in %s: %s", kind, message->GetInfo(), e.what()));
            } catch (...) {
                DebugLog(Format("%sMessageQueue: Exception in %s: %s", kind, message->GetInfo(),
                                "unknown exception"));
            }
        } catch (...) {
        }
    }
    message = nullptr;
    if (guest && handler) {
        handler = nullptr;
        std::lock_guard lock(guest->mutex);
        if (--guest->running == 0) {
            guest->runner = {};
            guest->idle.notify_all();
        }
    }
    handler = nullptr;
    // May free the owner, and with it the queue, right here; `state` stays valid because
    // the caller holds it.
    pin.reset();
    dispatcher->AddWork(-1);
    return true;
}

// Synchronous queue

TSyncMessageQueue::TSyncMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName)
    : TMessageQueue(instance, owner, std::move(ownerName)) {
    Register(false);
}

TSyncMessageQueue::TSyncMessageQueue(IInstanceData* instance, TInstanceObject* owner)
    : TSyncMessageQueue(instance, owner, owner->ClassName()) {}

TSyncMessageQueue::~TSyncMessageQueue() {
    Unregister();
}

void TSyncMessageQueue::DeliverMessage(const Ref<IBaseMessage>& message) {
    // The dispatcher holds the owner for this call.
    TMessageProc handler;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing) {
            return;
        }
        handler = state_->handler;
    }
    if (handler) {
        RunHandler(*state_, handler, message, "Sync");
    }
}

// Thread queue

TThreadMessageQueue::TThreadMessageQueue(IInstanceData* instance, int priority, IInterface* owner,
                                         std::string ownerName)
    : TMessageQueue(instance, owner, std::move(ownerName)) {
    worker_ = std::make_unique<TSimpleThread>(
        true,
        [state = state_, priority](TSimpleThread::TWorker& w) {
            if (priority < 0) {
                setpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadID()), -priority);
            }
            while (!w.Terminated()) {
                if (!ProcessOne(*state, "Thread")) {
                    w.Wait(10000);
                }
            }
        },
        "MessageThread " + state_->ownerName);
    state_->worker = worker_.get();
    worker_->Start();
    Register(true);
}

TThreadMessageQueue::TThreadMessageQueue(IInstanceData* instance, int priority, TInstanceObject* owner)
    : TThreadMessageQueue(instance, priority, owner, owner->ClassName()) {}

TThreadMessageQueue::~TThreadMessageQueue() {
    Unregister();
    // Joins the worker, so a running handler returns first; on the worker's own thread
    // (the owner's last reference went in its handler) the thread is detached instead.
    worker_.reset();
}

void TThreadMessageQueue::DeliverMessage(const Ref<IBaseMessage>& message) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing) {
            return;
        }
        state_->pending.push_back(TPending{message, nullptr});
        Dispatcher().AddWork(1);
    }
    // The dispatcher's table entry, and so this call, ends before the worker is destroyed.
    worker_->Signal();
}

// Guest queue

TGuestMessageQueue::TGuestMessageQueue(IInstanceData* instance, TMessageQueue& host, IInterface* owner,
                                       std::string ownerName)
    : TMessageQueue(instance, owner, std::move(ownerName)), host_(StateOf(host)) {
    Register(true);
}

TGuestMessageQueue::~TGuestMessageQueue() {
    Unregister();
    std::unique_lock lock(state_->mutex);
    if (state_->runner != std::this_thread::get_id()) {
        state_->idle.wait(lock, [this] { return state_->running == 0; });
    }
}

void TGuestMessageQueue::DeliverMessage(const Ref<IBaseMessage>& message) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing) {
            return;
        }
    }
    // The host's worker lives while the host is not closing: woken under the host's lock.
    std::lock_guard lock(host_->mutex);
    if (host_->closing || !host_->worker) {
        return;
    }
    host_->pending.push_back(TPending{message, state_});
    Dispatcher().AddWork(1);
    host_->worker->Signal();
}

// Window-thread queue

TVCLMessageQueue::TVCLMessageQueue(IInstanceData* instance, IInterface* owner, std::string ownerName)
    : TMessageQueue(instance, owner, std::move(ownerName)), executor_(GetUiExecutor()) {
    if (!executor_) {
        throw EOndavera("No window thread to deliver messages on");
    }
    Register(true);
}

TVCLMessageQueue::TVCLMessageQueue(IInstanceData* instance, TInstanceObject* owner)
    : TVCLMessageQueue(instance, owner, owner->ClassName()) {}

TVCLMessageQueue::~TVCLMessageQueue() {
    Unregister();
}

void TVCLMessageQueue::DeliverMessage(const Ref<IBaseMessage>& message) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing) {
            return;
        }
        state_->pending.push_back(TPending{message, nullptr});
        Dispatcher().AddWork(1);
    }
    // One call per message: each call handles the first pending one, so order holds and
    // every message is handled once. The call holds the shared state, never the queue.
    executor_->Post([state = state_] { ProcessOne(*state, "VCL"); });
}

} // namespace ondavera
