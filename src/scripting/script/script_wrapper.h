// A script with its engine and its plug-ins: how every module adds units and functions to the
// scripts the program runs.
#pragma once

#include "core/object/instance_object.h"
#include "core/object/interface_id.h"
#include "core/object/message_dispatcher.h"
#include "core/services/script_intf.h"
#include "scripting/pascal/interpreter.h"
#include "scripting/script/window_thread_scripts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ondavera {

class TScriptWrapper;

// An engine import unit: declarations made in every compilation, and the routines it declares
// with their implementations.
struct TScriptImportUnit {
    std::string name;
    std::string declarations;
    std::vector<std::pair<std::string, pascal::NativeFn>> routines;
    // Classes it declares whose objects the host makes, by class name.
    std::vector<std::pair<std::string, pascal::HostClassFn>> classes = {};
};

// What a script leaves open beyond its calls (its forms). Ended on the script's thread when its
// run ends, or, for a script only called through its routines, when the wrapper goes; the answer,
// when not empty, is an error of the run that had none.
class IScriptRunResources {
public:
    virtual ~IScriptRunResources() = default;
    virtual std::string EndRun() = 0;
};

// What a module adds to every script. Each wrapper creates its own plug-in objects.
class IScriptPlugin : public virtual IInterface {
public:
    // Once, right after the plug-in is created for the wrapper: adds its import units.
    virtual void Initialize(TScriptWrapper& iScript) = 0;
    // In every compilation: registers the plug-in's native functions.
    virtual void Compile(TScriptWrapper& iScript) = 0;
    // When the wrapper goes, before the plug-in is released.
    virtual void Finalize() = 0;
};
ONDAVERA_INTERFACE(IScriptPlugin, "{3E7D1010-5A3B-420D-87B4-AE41B911ECCF}")

// Used by one thread at a time; different wrappers share nothing but the instance.
class TScriptWrapper : public TInstanceObject, public virtual IScript {
public:
    explicit TScriptWrapper(IInstanceData* instance);
    ~TScriptWrapper() override;

    // A native routine bound to `iSelf` (kept alive by the script). False outside a
    // compilation's compile step or when the declaration does not compile.
    bool AddMethod(const Ref<IInterface>& iSelf, pascal::NativeFn iCode, std::string_view iDeclaration);
    bool AddFunction(pascal::NativeFn iCode, std::string_view iDeclaration);
    // The compiled routine of that name in any letter case; empty when there is none.
    pascal::Callable GetProcMethod(std::string_view iName);
    void AddPlugin(TScriptImportUnit iPlugin);

    void LoadFromFile(const std::string& FileName) override;
    // Raises with every compiler message, each followed by LF CR.
    void Compile() override;
    // Raises "Runtime error: (%d,%d) %s".
    void Execute() override;

    // The script text, for scripts that do not come from a file.
    void SetText(std::string text) { text_ = std::move(text); }
    // Runs a routine of the compiled script on this thread, as the program's event; a failure
    // raises "Runtime error: (%d,%d) %s".
    pascal::Value CallProc(const pascal::Callable& proc, std::vector<pascal::Value> args);
    // Runs a routine of the script (a procedure value it handed out) as its event, on this
    // thread, while the script's run waits in a host call or after it. A run busy on another
    // thread is waited for, or, unless `wait`, the answer is empty and the routine did not run.
    // The arguments are made once inside, where script values may be touched. Throws
    // pascal::RunError.
    std::optional<pascal::Value> CallEvent(const pascal::Symbol* proc,
                                           const std::function<std::vector<pascal::Value>()>& args, bool wait = true);
    // The one set of run resources of the script (null until set).
    IScriptRunResources* RunResources() const { return runResources_.get(); }
    void SetRunResources(std::unique_ptr<IScriptRunResources> resources) { runResources_ = std::move(resources); }
    pascal::Script& Engine() { return *engine_; }
    int PluginCount() const { return static_cast<int>(plugins_.size()); }
    Ref<IScriptPlugin> GetPlugin(int index) const { return plugins_.at(static_cast<std::size_t>(index)); }

    void AfterConstruction() override;

    // The wrapper whose script runs on this thread (null outside a run).
    static TScriptWrapper* Current();

    // Message queues a script creates with one of its procedures. Their messages wait for the
    // script: a procedure runs only while the script's run waits in Sleep (or after it ended),
    // never beside it. They are deleted when the run ends.
    TMessageHandle CreateScriptQueue(IMessageDispatcher& dispatcher, const pascal::Symbol* proc, bool direct);
    // False for a queue the script did not create.
    bool DeleteScriptQueue(TMessageHandle handle);
    bool OwnsScriptQueue(TMessageHandle handle);

    // Lets messages into the running script of this thread for the scope's life.
    class TWaitScope {
    public:
        TWaitScope();
        ~TWaitScope();
        TWaitScope(const TWaitScope&) = delete;
        TWaitScope& operator=(const TWaitScope&) = delete;

    private:
        TScriptWrapper* wrapper_;
        int depth_ = 0;
    };

protected:
    // The compile step: every plug-in's Compile in list order.
    virtual void ScriptCompile();

private:
    std::unique_ptr<pascal::Script> engine_;
    std::vector<Ref<IScriptPlugin>> plugins_;
    void Deliver(const pascal::Symbol* proc, const Ref<IBaseMessage>& message);
    void DeleteScriptQueues();
    std::string EndRunResources();
    std::unique_ptr<IScriptRunResources> runResources_;

    std::vector<TScriptImportUnit> units_;
    std::string text_;
    // Held by the thread inside the script; depth_ counts its nested entries.
    std::recursive_mutex runLock_;
    int depth_ = 0;
    std::mutex queuesMutex_;
    std::vector<std::pair<Ref<IMessageDispatcher>, TMessageHandle>> queues_;
};

// The end of an instance for its scripts: once set, every script of the instance stops with
// "Script aborted" at its next step, and a script waiting in Sleep wakes.
class TScriptShutdown {
public:
    void Set();
    bool IsSet() const { return flag_.load(); }
    const std::atomic<bool>* Flag() const { return &flag_; }
    // Waits `time` or until set; true when set.
    bool WaitFor(std::chrono::milliseconds time);
    // Sets `flag` too when set (at once when it is already), until unlinked: how a window
    // thread's own stop flag also sees the shut-down.
    void Link(std::atomic<bool>* flag);
    void Unlink(std::atomic<bool>* flag);

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::atomic<bool>*> linked_;
};

// The scripting module keeps one per instance from its start to its end; scripts of an
// instance without one never see a shut-down.
void StartScripts(IInstanceData* instance);
// Stops every script of the instance, whatever thread runs it (the instance runs it when its
// Finalize starts, before it waits for the threads that run actions).
void ShutDownScripts(IInstanceData* instance);
// Once the instance goes: a later instance at the same address starts afresh.
void ForgetScripts(IInstanceData* instance);
std::shared_ptr<TScriptShutdown> ScriptShutdownOf(IInstanceData* instance);

// The shut-down seen by the script running on this thread (null outside a run).
TScriptShutdown* CurrentScriptShutdown();
const std::atomic<bool>* CurrentScriptAbortFlag();

// A script's Sleep: waits `time` and wakes at once at the shut-down. On a window thread with a
// pump the window's events run meanwhile (outside the script: neither its run, its shut-down
// nor its memory bound apply to them), and the window's Stop wakes it too.
void ScriptSleep(std::chrono::milliseconds time);

} // namespace ondavera
