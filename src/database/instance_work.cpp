/*
 * Counts the running work of each instance so that the instance can block until none is left. One
 * process-wide map under a mutex serves all instances, and each Enter needs a matching Leave.
 */
#include "database/instance_work.h"

#include "core/instance/instance_hooks.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace ondavera {

namespace {

class TInstanceWork {
public:
    void Enter(IInstanceData* instance) {
        // The hook is what makes an ending instance wait; one registration serves all instances.
        std::call_once(hookOnce_, [] { AddInstanceFinalizeHook(&WaitForInstanceWork); });
        std::lock_guard lock(mutex_);
        ++counts_[instance];
    }
    void Leave(IInstanceData* instance) {
        std::lock_guard lock(mutex_);
        // Wait tests for a missing entry, so zero must erase it: after two Enters, the Leaves give
        // 1, then 0 and erasure.
        if (--counts_[instance] <= 0) {
            counts_.erase(instance);
        }
        idle_.notify_all();
    }
    void Wait(IInstanceData* instance) {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !counts_.contains(instance); });
    }

private:
    std::once_flag hookOnce_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<IInstanceData*, int> counts_;
};

// Never destroyed: a thread may still leave while the program exits.
TInstanceWork& Work() {
    static TInstanceWork* work = new TInstanceWork;
    return *work;
}

} // namespace

void EnterInstanceWork(IInstanceData* instance) {
    Work().Enter(instance);
}

void LeaveInstanceWork(IInstanceData* instance) {
    Work().Leave(instance);
}

void WaitForInstanceWork(IInstanceData* instance) {
    Work().Wait(instance);
}

} // namespace ondavera
