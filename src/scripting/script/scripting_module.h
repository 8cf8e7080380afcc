#pragma once

#include "core/instance/module.h"
#include "core/platform/translate.h"
#include "playlist/actions/core_actions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace ondavera {

class IRemoteController;
class TModuleRegistry;

// Runs a script file on the thread that executes the action.
class TRunScriptAction final : public TBaseFileAction {
public:
    explicit TRunScriptAction(IInstanceData* instance);
    ONDAVERA_CLASS_ID("RunScript")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRunScriptAction)
    static std::string GetClassDescription() { return Translate("Run script"); }
    static std::string GetClassCategory() { return Translate("Miscellaneous"); }
    std::string GetFileFilter() override;
    // Runs the script outside the action's lock: a script reaches players, playlists and the
    // engine, whose locks rank before an action's.
    void Execute(int iPlaylist, int iTimeOffset) override;

protected:
    void DoExecute(int iPlaylist, int iTimeOffset) override;
};

// Module "Scripting": the script classes, the RunScript action and the RUNSCRIPT command,
// whose scripts run one after another on the module's own message thread.
class TScriptingModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription() { return "OndaveraScript"; }
    std::string GetID() override { return "Scripting"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    // Stops every running script of the instance, waits for the end of a RUNSCRIPT script and
    // hears no more commands.
    void Finalize() override;
    void BeforeDestruction() override;

protected:
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;

private:
    std::atomic<bool> aborting_{false};
    // The instance whose scripts the module started, kept past Finalize.
    IInstanceData* scriptsOf_ = nullptr;
    // Held while a RUNSCRIPT script runs, so Finalize returns only once it has ended.
    std::mutex runMutex_;
    WeakRef<IRemoteController> controller_;
};

void RegisterScriptingModule(TModuleRegistry& registry);

} // namespace ondavera
