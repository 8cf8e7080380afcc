/*
 * Records each message its queue delivers, together with the delivering thread, so tests can check
 * order and threading. The kind given at construction decides which queue CreateMessageQueue
 * builds. Handlers and readers may be on different threads, so one mutex guards the records and
 * the callback.
 */
#include "support/message_recorder.h"

#include "core/object/message_queue.h"

namespace ondavera::test {

TMessageRecorder::TMessageRecorder(IInstanceData* instance, TKind kind)
    : TInstanceObject(instance), kind_(kind) {}

TMessageHandle TMessageRecorder::Handle() const {
    return MessageQueue()->GetHandle();
}

std::unique_ptr<TMessageQueue> TMessageRecorder::CreateMessageQueue() {
    switch (kind_) {
    case TKind::Sync:
        return std::make_unique<TSyncMessageQueue>(Instance(), this);
    case TKind::Thread:
        return std::make_unique<TThreadMessageQueue>(Instance(), 0, this);
    case TKind::Window:
        return std::make_unique<TVCLMessageQueue>(Instance(), this);
    }
    return nullptr;
}

void TMessageRecorder::ProcessMessage(const Ref<IBaseMessage>& message) {
    std::function<void(const Ref<IBaseMessage>&)> callback;
    {
        std::lock_guard lock(mutex_);
        records_.push_back({message, std::this_thread::get_id()});
        // Copied under the lock but called after it is released, so the callback may itself call
        // Records(), Types() or OnMessage() without deadlocking on mutex_.
        callback = callback_;
    }
    if (callback) {
        callback(message);
    }
}

std::vector<TMessageRecorder::TRecord> TMessageRecorder::Records() const {
    std::lock_guard lock(mutex_);
    // A copy, so the caller can go through it while more messages arrive.
    return records_;
}

std::vector<std::string> TMessageRecorder::Types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& r : records_) {
        types.push_back(r.message->GetMessageType());
    }
    return types;
}

void TMessageRecorder::OnMessage(std::function<void(const Ref<IBaseMessage>&)> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

} // namespace ondavera::test
