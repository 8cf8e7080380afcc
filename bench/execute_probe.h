#pragma once

#include "core/object/message_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ondavera::bench {

// Counts the "EXECUTE" parts the remote controller posts, on the dispatcher's thread as any
// receiver of commands does; the remote benchmarks time commands to it.
class TExecuteProbe final : public TInstanceObject {
public:
    explicit TExecuteProbe(IInstanceData* instance, std::chrono::minutes patience = std::chrono::minutes(1))
        : TInstanceObject(instance), patience_(patience) {}

    // Waits until `count` parts have arrived; false when the patience ran out.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, patience_, [&] { return seen_ >= count; });
    }

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override {
        return std::make_unique<TSyncMessageQueue>(Instance(), this);
    }
    void ProcessMessage(const Ref<IBaseMessage>& message) override {
        if (message->GetMessageType() == "EXECUTE") {
            std::lock_guard lock(mutex_);
            ++seen_;
            arrived_.notify_all();
        }
    }

private:
    const std::chrono::minutes patience_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t seen_ = 0;
};

inline double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
    return values[at];
}

} // namespace ondavera::bench
