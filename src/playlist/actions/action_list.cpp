#include "playlist/actions/action_list.h"

#include "core/platform/debug_log.h"
#include "core/platform/slow_paths.h"
#include "core/text/format.h"
#include "core/instance/instance_hooks.h"
#include "core/log/logger.h"
#include "core/platform/thread_name.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ondavera {

namespace {

void LogError(IInstanceData* instance, const std::string& text) {
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, text);
    }
}

// The threads of asynchronous runs, per instance, so that the instance can wait for them
// before its services go: no run outlives its instance.
class TRunTracker {
public:
    // At exit: runs of an instance that was never finalized (one a test made) end before the
    // process does, rather than ending it.
    ~TRunTracker() {
        for (TRun& run : runs_) {
            if (run.thread.joinable()) {
                run.thread.join();
            }
        }
    }

    void Start(IInstanceData* instance, Ref<IRunnable> runnable) {
        std::call_once(hookOnce_, [] { AddInstanceFinalizeHook(&JoinActionRuns); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Started before anything is recorded: a thread that cannot start leaves no run
        // behind that the instance would wait for.
        std::thread thread([runnable = std::move(runnable), done]() mutable {
            SetThreadName("ActionRunner");
            try {
                runnable->Run();
            } catch (const std::exception& e) {
                // Run logs the failures of its actions; nothing may leave the thread.
                DebugLog(std::string("ActionRunner: ") + e.what());
            } catch (...) {
                DebugLog("ActionRunner: unknown failure");
            }
            // The runner and its list go on this thread, before the run counts as done.
            runnable = nullptr;
            done->store(true, std::memory_order_release);
        });
        std::list<TRun> finished;
        {
            std::lock_guard lock(mutex_);
            TakeFinished(finished);
            runs_.push_back(TRun{instance, done, std::move(thread)});
        }
        // `finished` threads have returned already.
        for (TRun& run : finished) {
            run.thread.join();
        }
    }

    void Join(IInstanceData* instance) {
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            std::list<TRun> taken;
            {
                std::lock_guard lock(mutex_);
                for (auto it = runs_.begin(); it != runs_.end();) {
                    // A run that finalizes the instance itself cannot wait for itself.
                    if (it->instance == instance && it->thread.get_id() != self) {
                        auto next = std::next(it);
                        taken.splice(taken.end(), runs_, it);
                        it = next;
                    } else {
                        ++it;
                    }
                }
            }
            if (taken.empty()) {
                return;
            }
            for (TRun& run : taken) {
                run.thread.join();
            }
        }
    }

private:
    struct TRun {
        IInstanceData* instance;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    // Under the mutex.
    void TakeFinished(std::list<TRun>& out) {
        for (auto it = runs_.begin(); it != runs_.end();) {
            auto next = std::next(it);
            if (it->done->load(std::memory_order_acquire)) {
                out.splice(out.end(), runs_, it);
            }
            it = next;
        }
    }

    std::once_flag hookOnce_;
    std::mutex mutex_;
    std::list<TRun> runs_;
};

TRunTracker& Tracker() {
    static TRunTracker tracker;
    return tracker;
}

} // namespace

// ----- list ----------------------------------------------------------------------------

TActionList::TActionList(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}

Ref<IAction> TActionList::GetItem(int iIndex) {
    return Query<IAction>(GetListItem(iIndex));
}

std::string TActionList::GetItemClassID(const Ref<IXMLElement>& element) {
    const std::string name = element->GetNodeName();
    return name == "Action" ? element->GetAttribute("Class") : name;
}

void TActionList::AfterInsert(const Ref<IInterface>& item, int index) {
    TPersistentList::AfterInsert(item, index);
    if (auto* object = dynamic_cast<IUpdateObject*>(item.get())) {
        object->SetSharedLock(LockObject());
    }
}

void TActionList::AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) {
    if (auto* object = dynamic_cast<IUpdateObject*>(item.get())) {
        object->SetSharedLock(Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist)));
    }
    TPersistentList::AfterDelete(item, index, fromClear);
}

void TActionList::Execute(int iPlaylist, int iTimeOffset) {
    // A copy of the references: an action may edit its own list while it runs, and the
    // actions run without the list's lock (they reach locks that rank outside it).
    std::vector<Ref<IInterface>> items;
    BeginRead();
    try {
        items = Items();
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
    bool failed = false;
    for (const Ref<IInterface>& item : items) {
        Ref<IAction> action = Query<IAction>(item);
        if (!action) {
            continue;
        }
        const bool emergency = Query<IEmergencyAction>(action) != nullptr;
        if (emergency != failed) {
            continue;
        }
        try {
            action->Execute(iPlaylist, iTimeOffset);
        } catch (const ECancelled&) {
            // Called off as the program ends: no failure, so no emergency actions either.
            throw;
        } catch (const std::exception& e) {
            LogError(Instance(), FormatTr("Error executing action %s: %s", action->GetCaption(), e.what()));
            failed = true;
        } catch (...) {
            LogError(Instance(), FormatTr("Error executing action %s: %s", action->GetCaption(), "?"));
            failed = true;
        }
    }
}

void TActionList::ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) {
    BeginRead();
    Ref<IActionList> copy;
    try {
        copy = Query<IActionList>(Clone());
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
    StartDisposableThread(
        Instance(), Ref<IRunnable>(MakeRef<TActionRunner>(Instance(), copy, iDefaultPlaylist, iTimeOffset)));
}

// ----- asynchronous runs ---------------------------------------------------------------

TActionRunner::TActionRunner(IInstanceData* instance, Ref<IActionList> list, int playlist, int timeOffset)
    : TInstanceObject(instance), list_(std::move(list)), playlist_(playlist), timeOffset_(timeOffset) {}

void TActionRunner::Run() {
    list_->Execute(playlist_, timeOffset_);
}

void StartDisposableThread(IInstanceData* instance, Ref<IRunnable> runnable) {
    Tracker().Start(instance, std::move(runnable));
}

void JoinActionRuns(IInstanceData* instance) {
    Tracker().Join(instance);
}

} // namespace ondavera
