/*
 * Runs Pascal scripts for an instance and controls which thread may be inside a script, when it
 * must stop and what is cleaned up after it. Compiling passes through a handler that declares and
 * binds the import units' routines, then lets the plug-ins add theirs. Execute, CallProc and
 * CallEvent enter under a recursive run lock and publish the wrapper and its shut-down in
 * thread-local pointers. ScriptSleep gives that lock up, so queued messages can enter as events.
 * Each instance's shut-down object sits in a global map, and runs hold a shared pointer to it.
 */
#include "scripting/script/script_wrapper.h"

#include "core/instance/instance_hooks.h"
#include "core/lists/factory.h"
#include "core/lists/stream.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "scripting/script/core_script_plugin.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

namespace ondavera {

namespace {

// Raw pointers, one pair per thread. The entry functions keep the shut-down's shared pointer in a
// local declared before the scope, so the object outlives the pointer to it even if ForgetScripts
// runs meanwhile.
thread_local TScriptShutdown* currentShutdown = nullptr;
thread_local TScriptWrapper* currentWrapper = nullptr;

// The shut-down of the instance whose script runs on this thread, for the scope's life.
struct TShutdownScope {
    explicit TShutdownScope(TScriptShutdown* shutdown) : previous(currentShutdown) { currentShutdown = shutdown; }
    ~TShutdownScope() { currentShutdown = previous; }
    // Restored rather than cleared, so that when one script's native call runs another wrapper on
    // the same thread, the outer run finds its own value again afterwards.
    TScriptShutdown* previous;
};

std::mutex shutdownsMutex;
// Callers hold shutdownsMutex for as long as they use the returned map.
std::unordered_map<IInstanceData*, std::shared_ptr<TScriptShutdown>>& Shutdowns() {
    static std::unordered_map<IInstanceData*, std::shared_ptr<TScriptShutdown>> shutdowns;
    return shutdowns;
}

// The wrapper of this thread's run for the scope's life.
struct TCurrentScope {
    explicit TCurrentScope(TScriptWrapper* wrapper) : previous(currentWrapper) { currentWrapper = wrapper; }
    ~TCurrentScope() { currentWrapper = previous; }
    TScriptWrapper* previous;
};

// Script files are small texts; a larger file is no script.
constexpr std::int64_t kMaxScriptBytes = 16 << 20;

} // namespace

// The flag is stored under the mutex so that a waiter in WaitFor cannot test it, find it clear and
// then miss the notification. Linked flags are set under the same lock, so a flag that Unlink has
// removed is not written afterwards.
void TScriptShutdown::Set() {
    {
        std::lock_guard lock(mutex_);
        flag_.store(true);
        for (std::atomic<bool>* flag : linked_) {
            flag->store(true);
        }
    }
    wake_.notify_all();
}

void TScriptShutdown::Link(std::atomic<bool>* flag) {
    std::lock_guard lock(mutex_);
    linked_.push_back(flag);
    // Covers a link made after the shut-down. Set has already gone through its list by then, so
    // without this a window thread's script would start and never see the stop.
    if (flag_.load()) {
        flag->store(true);
    }
}

void TScriptShutdown::Unlink(std::atomic<bool>* flag) {
    std::lock_guard lock(mutex_);
    // Removes a single entry. If nested runs link the same flag twice, the inner run's unlink
    // leaves the outer one's entry in place. A flag not in the list is ignored, and a flag already
    // set stays set.
    if (const auto it = std::find(linked_.begin(), linked_.end(), flag); it != linked_.end()) {
        linked_.erase(it);
    }
}

bool TScriptShutdown::WaitFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // The predicate makes an already set flag return true at once and sends spurious wake-ups back
    // to waiting. When the time runs out the answer is the flag's value at that moment.
    return wake_.wait_for(lock, time, [this] { return flag_.load(); });
}

void StartScripts(IInstanceData* instance) {
    static std::once_flag hook;
    // Registered before any action runs, so it comes before the hook that waits for them.
    std::call_once(hook, [] { AddInstanceFinalizeHook(&ShutDownScripts); });
    std::lock_guard lock(shutdownsMutex);
    // Starting an instance again puts a fresh, unset object in the map. Runs that still hold the
    // old one keep seeing the old flag.
    Shutdowns()[instance] = std::make_shared<TScriptShutdown>();
}

void ShutDownScripts(IInstanceData* instance) {
    // The shared pointer is copied out and the map's mutex released before Set, so a slow wake-up
    // does not hold up lookups for other instances.
    if (std::shared_ptr<TScriptShutdown> shutdown = ScriptShutdownOf(instance)) {
        shutdown->Set();
    }
}

void ForgetScripts(IInstanceData* instance) {
    std::lock_guard lock(shutdownsMutex);
    Shutdowns().erase(instance);
}

std::shared_ptr<TScriptShutdown> ScriptShutdownOf(IInstanceData* instance) {
    std::lock_guard lock(shutdownsMutex);
    const auto it = Shutdowns().find(instance);
    // Null when StartScripts was not called for the instance or ForgetScripts has run; the callers
    // here treat that as having no shut-down to watch.
    return it != Shutdowns().end() ? it->second : nullptr;
}

TScriptShutdown* CurrentScriptShutdown() { return currentShutdown; }

const std::atomic<bool>* CurrentScriptAbortFlag() { return currentShutdown ? currentShutdown->Flag() : nullptr; }

TScriptWrapper::TScriptWrapper(IInstanceData* instance)
    : TInstanceObject(instance), engine_(std::make_unique<pascal::Script>()) {
    // The tables that host objects are called through are complete before any script exists.
    scripting::FreezeHostTables();
    // Runs in each compilation, not now. By then construction is over, so the virtual
    // ScriptCompile reaches an override in a derived class. The code is copied out of units_,
    // which keeps its own for the next compilation. Units come before plug-ins.
    engine_->compiler().SetCompileHandler([this](pascal::Compiler&) {
        for (const TScriptImportUnit& unit : units_) {
            for (const auto& [declaration, code] : unit.routines) {
                AddFunction(code, declaration);
            }
            for (const auto& [name, make] : unit.classes) {
                engine_->BindClass(name, make);
            }
        }
        ScriptCompile();
    });
}

// Queues go first because their callbacks hold a bare pointer to this wrapper. Run resources and
// plug-ins follow while the engine still exists, and the engine is released last.
TScriptWrapper::~TScriptWrapper() {
    DeleteScriptQueues();
    EndRunResources();
    while (!plugins_.empty()) {
        // The local reference keeps the plug-in alive through Finalize, although it has already
        // left the list.
        Ref<IScriptPlugin> plugin = plugins_.front();
        plugins_.erase(plugins_.begin());
        plugin->Finalize();
    }
    engine_.reset();
}

void TScriptWrapper::AfterConstruction() {
    TInstanceObject::AfterConstruction();
    Ref<IScriptPlugin> core(MakeRef<TCoreScriptPlugin>(Instance()));
    core->Initialize(*this);
    // The core plug-in goes in first, so its Compile runs before those of the factory's plug-ins.
    // It is there even when the instance has no factory.
    plugins_.push_back(core);
    Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
    if (!factory) {
        return;
    }
    for (const Ref<IFactoryClass>& pluginClass : factory->GetClasses(FactoryCategory::IScriptPlugin)) {
        Ref<IScriptPlugin> plugin = Query<IScriptPlugin>(pluginClass->CreateInstance(Instance()));
        // Objects that do not offer IScriptPlugin are passed over without an error.
        if (plugin) {
            plugin->Initialize(*this);
            plugins_.push_back(plugin);
        }
    }
}

bool TScriptWrapper::AddMethod(const Ref<IInterface>& iSelf, pascal::NativeFn iCode,
                               std::string_view iDeclaration) {
    return AddFunction(
        [self = iSelf, code = std::move(iCode)](std::span<pascal::Value> args) { return code(args); },
        iDeclaration);
}

bool TScriptWrapper::AddFunction(pascal::NativeFn iCode, std::string_view iDeclaration) {
    // The declaration is tried first, so a rejected one leaves no native code bound to its name.
    if (!engine_->compiler().AddFunction(iDeclaration)) {
        return false;
    }
    engine_->Bind(scripting::RoutineName(iDeclaration), std::move(iCode));
    return true;
}

pascal::Callable TScriptWrapper::GetProcMethod(std::string_view iName) { return engine_->GetProcMethod(iName); }

void TScriptWrapper::AddPlugin(TScriptImportUnit iPlugin) {
    // Declarations go to the compiler straight away, while the routines wait in units_ for the
    // compile handler. The name and text are read before the move on the next line empties them.
    engine_->compiler().AddUnit(iPlugin.name, iPlugin.declarations);
    units_.push_back(std::move(iPlugin));
}

// Only stores the text; Compile must follow before it can run. The limit is 16 << 20, that is 16 *
// 1,048,576 = 16,777,216 bytes.
void TScriptWrapper::LoadFromFile(const std::string& FileName) { text_ = ReadRegularFile(FileName, kMaxScriptBytes); }

void TScriptWrapper::Compile() {
    if (!engine_->Compile(text_)) {
        throw EOndavera(engine_->compiler().MessageText());
    }
}

void TScriptWrapper::Execute() {
    const std::shared_ptr<TScriptShutdown> shutdown = ScriptShutdownOf(Instance());
    // On the window thread the window's stop flag is the script's, set by the shut-down too.
    TWindowThreadScripts* window = TWindowThreadScripts::Current();
    // Unlinks when Execute is left, by return or by exception, so the shut-down keeps no pointer
    // to the window's flag beyond the run. Off a window thread the flag is null and nothing is
    // linked.
    struct TLink {
        TScriptShutdown* shutdown;
        std::atomic<bool>* flag;
        ~TLink() {
            if (shutdown && flag) {
                shutdown->Unlink(flag);
            }
        }
    } link{shutdown.get(), window ? window->StopFlag() : nullptr};
    if (link.shutdown && link.flag) {
        link.shutdown->Link(link.flag);
    }
    // The engine watches a single flag. On a window thread that is the window's own, which the
    // link above also ties to the shut-down; elsewhere it is the shut-down's, or none.
    engine_->SetAbortFlag(window ? window->StopFlag() : shutdown ? shutdown->Flag() : nullptr);
    engine_->SetExecuteBudget(window ? pascal::Script::kDefaultCallBudget : 0);
    std::string failure;
    {
        std::unique_lock lock(runLock_);
        TCurrentScope current(this);
        TShutdownScope stopping(shutdown.get());
        ++depth_;
        try {
            engine_->Execute();
        } catch (const pascal::RunError& error) {
            // The error is kept as text and not thrown here, so that the run's resources and
            // queues are still ended before the caller hears of it.
            failure = FormatTr("Runtime error: (%d,%d) %s", error.pos.row, error.pos.col, error.text);
        }
        // Still inside: what the run left open goes before another thread may enter.
        const std::string left = EndRunResources();
        // The script's own error wins; one from ending the resources is reported only when the run
        // itself had none.
        if (failure.empty()) {
            failure = left;
        }
        --depth_;
    }
    // Outside the lock: a delivery still waiting for the script finishes before its queue goes.
    DeleteScriptQueues();
    if (!failure.empty()) {
        throw EOndavera(failure);
    }
}

pascal::Value TScriptWrapper::CallProc(const pascal::Callable& proc, std::vector<pascal::Value> args) {
    const std::shared_ptr<TScriptShutdown> shutdown = ScriptShutdownOf(Instance());
    std::unique_lock lock(runLock_);
    TCurrentScope current(this);
    TShutdownScope stopping(shutdown.get());
    engine_->SetAbortFlag(shutdown ? shutdown->Flag() : nullptr);
    ++depth_;
    // Destroyed before the scopes and the lock declared above it, so depth_ is lowered while this
    // thread still holds runLock_, on an exception too.
    struct TDepth {
        int& depth;
        ~TDepth() { --depth; }
    } leave{depth_};
    try {
        return proc(std::move(args));
    } catch (const pascal::RunError& error) {
        // Only the engine's run errors are turned into EOndavera; other exceptions pass through
        // unchanged.
        throw EOndavera(FormatTr("Runtime error: (%d,%d) %s", error.pos.row, error.pos.col, error.text));
    }
}

TScriptWrapper* TScriptWrapper::Current() { return currentWrapper; }

void ScriptSleep(std::chrono::milliseconds time) {
    TScriptShutdown* shutdown = currentShutdown;
    TWindowThreadScripts* window = TWindowThreadScripts::Current();
    // Messages for the script's own queues come in while it sleeps.
    TScriptWrapper::TWaitScope waiting;
    // Without a window pump a single wait is enough: the shut-down ends it early, and without a
    // shut-down it is a plain sleep.
    if (!window || !window->HasPump()) {
        if (shutdown) {
            shutdown->WaitFor(time);
        } else {
            std::this_thread::sleep_for(time);
        }
        return;
    }
    // Short waits keep the window's answers prompt; its events run between them.
    constexpr std::chrono::milliseconds kTurn(10);
    const auto end = std::chrono::steady_clock::now() + time;
    // Pumps before looking at the clock, so even a Sleep of zero lets the window's events run
    // once. A sleep of 25 ms waits about 10, 10 and 5 ms, pumping before each wait and once more
    // at the end.
    for (;;) {
        {
            // Window events run here on the script's thread, so its thread-local state is hidden
            // from them and comes back when the block ends.
            TCurrentScope noScript(nullptr);
            TShutdownScope noShutdown(nullptr);
            pascal::MeterScope uncharged(nullptr);
            window->Pump();
        }
        const auto now = std::chrono::steady_clock::now();
        if (window->Stopped() || now >= end) {
            return;
        }
        const auto wait = std::min<std::chrono::steady_clock::duration>(end - now, kTurn);
        // Rounded up, because a rest of 0.4 ms cut down to 0 would make the loop spin without
        // waiting.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
        // The comma expression sleeps and then yields false, so without a shut-down the loop goes
        // on until the time is up or the window stops.
        if (shutdown ? shutdown->WaitFor(ms) : (std::this_thread::sleep_for(ms), false)) {
            return;
        }
    }
}

TMessageHandle TScriptWrapper::CreateScriptQueue(IMessageDispatcher& dispatcher, const pascal::Symbol* proc,
                                                 bool direct) {
    // The callback keeps bare pointers to this wrapper and to the procedure, so the queue must be
    // deleted before either goes. Recording the dispatcher with the handle is what lets the
    // clean-up do that.
    const TMessageHandle handle = dispatcher.CreateQueue(
        [this, proc](const Ref<IBaseMessage>& message) { Deliver(proc, message); }, direct, nullptr);
    std::lock_guard lock(queuesMutex_);
    queues_.emplace_back(Ref<IMessageDispatcher>(&dispatcher), handle);
    return handle;
}

bool TScriptWrapper::OwnsScriptQueue(TMessageHandle handle) {
    std::lock_guard lock(queuesMutex_);
    for (const auto& queue : queues_) {
        if (queue.second == handle) {
            return true;
        }
    }
    return false;
}

bool TScriptWrapper::DeleteScriptQueue(TMessageHandle handle) {
    // The entry is taken out under queuesMutex_, but DeleteQueue is called after its release: it
    // may wait for a delivery whose procedure itself needs that mutex to create or delete a queue.
    // Of two callers with the same handle, one finds the entry and the other gets false.
    Ref<IMessageDispatcher> dispatcher;
    {
        std::lock_guard lock(queuesMutex_);
        for (auto it = queues_.begin(); it != queues_.end(); ++it) {
            if (it->second == handle) {
                dispatcher = it->first;
                queues_.erase(it);
                break;
            }
        }
    }
    if (!dispatcher) {
        return false;
    }
    dispatcher->DeleteQueue(handle);
    return true;
}

void TScriptWrapper::DeleteScriptQueues() {
    std::vector<std::pair<Ref<IMessageDispatcher>, TMessageHandle>> queues;
    {
        std::lock_guard lock(queuesMutex_);
        // Swapping empties the member under the lock, so a second call, such as the destructor's
        // after Execute, finds nothing left to delete.
        queues.swap(queues_);
    }
    for (const auto& [dispatcher, handle] : queues) {
        dispatcher->DeleteQueue(handle);
    }
}

void TScriptWrapper::Deliver(const pascal::Symbol* proc, const Ref<IBaseMessage>& message) {
    try {
        // Waits for the run lock, so a message that arrives while the script is busy is handled at
        // its next Sleep or after the run. The message value is built inside the callback, once
        // the lock is held.
        CallEvent(proc, [&] {
            return std::vector<pascal::Value>{scripting::ObjectValue(Ref<IInterface>(message.get()), "IBaseMessage")};
        });
    } catch (const std::exception& e) {
        // A failing procedure is logged and goes no further, so the error does not travel into the
        // dispatcher. With no logger it is dropped.
        if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) {
            logger->SystemLog(lcError, message->GetInfo() + " " + e.what());
        }
    }
}

std::optional<pascal::Value> TScriptWrapper::CallEvent(const pascal::Symbol* proc,
                                                      const std::function<std::vector<pascal::Value>()>& args,
                                                      bool wait) {
    const std::shared_ptr<TScriptShutdown> shutdown = ScriptShutdownOf(Instance());
    std::unique_lock lock(runLock_, std::defer_lock);
    // The lock is recursive, so a call from the thread already inside the script succeeds at once
    // even without wait. An empty answer means another thread held it.
    if (!wait && !lock.try_lock()) {
        return std::nullopt;
    }
    if (wait) {
        lock.lock();
    }
    TCurrentScope current(this);
    TShutdownScope stopping(shutdown.get());
    ++depth_;
    struct TDepth {
        int& depth;
        ~TDepth() { --depth; }
    } leave{depth_};
    // The arguments are built here, after the lock is taken and the scopes are set, and not at all
    // when the call was turned away above.
    return engine_->CallEntered(proc, args());
}

// Gives an empty string when there is nothing to end, so it can be called after each run and again
// by the destructor. A second call finds the pointer already moved out.
std::string TScriptWrapper::EndRunResources() {
    if (!runResources_) {
        return {};
    }
    // Taken out first: ending may run the script's events, which must not see it again.
    std::unique_ptr<IScriptRunResources> resources = std::move(runResources_);
    return resources->EndRun();
}

TScriptWrapper::TWaitScope::TWaitScope() : wrapper_(currentWrapper) {
    if (!wrapper_) {
        return;
    }
    depth_ = wrapper_->depth_;
    for (int i = 0; i < depth_; ++i) {
        wrapper_->runLock_.unlock();
    }
}

TScriptWrapper::TWaitScope::~TWaitScope() {
    // With no wrapper depth_ is still 0, so the loop does not touch the null pointer. Each lock
    // may block until an event running on another thread has left the script.
    for (int i = 0; i < depth_; ++i) {
        wrapper_->runLock_.lock();
    }
    if (wrapper_) {
        wrapper_->depth_ = depth_;
    }
}

void TScriptWrapper::ScriptCompile() {
    for (const Ref<IScriptPlugin>& plugin : plugins_) {
        plugin->Compile(*this);
    }
}

} // namespace ondavera
