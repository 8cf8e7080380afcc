#pragma once

#include "core/object/instance_object.h"
#include "core/object/message.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera::test {

// An object with a message queue of the chosen kind that records what it is handed.
class TMessageRecorder : public TInstanceObject {
public:
    enum class TKind { Sync, Thread, Window };
    struct TRecord {
        Ref<IBaseMessage> message;
        std::thread::id thread;
    };

    TMessageRecorder(IInstanceData* instance, TKind kind);

    TMessageHandle Handle() const;
    std::vector<TRecord> Records() const;
    // The message types in order of handling.
    std::vector<std::string> Types() const;
    // Runs in the handler, after the message was recorded (on the delivering thread).
    void OnMessage(std::function<void(const Ref<IBaseMessage>&)> callback);

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;

private:
    TKind kind_;
    mutable std::mutex mutex_;
    std::vector<TRecord> records_;
    std::function<void(const Ref<IBaseMessage>&)> callback_;
};

} // namespace ondavera::test
