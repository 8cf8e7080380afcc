/*
 * Brings script running into an instance: it registers the script, plugin and action classes, and
 * it runs a script file either for an action or for an EXECUTE message whose text starts with
 * RUNSCRIPT. Initialize starts the instance's scripts and subscribes the module's queue to the
 * remote controller, whose messages then reach ProcessMessage. ProcessMessage and Finalize share
 * aborting_ and runMutex_: the flag goes up first, then scripts are shut down, then the mutex is
 * taken, so a command has either ended or will see the flag. BeforeDestruction shuts down again
 * and also forgets the scripts.
 */
#include "scripting/script/scripting_module.h"
#include "scripting/script/sql_script_plugin.h"
#include "scripting/script/db_script_plugin.h"
#include "scripting/script/device_script_plugins.h"

#include "core/instance/instance_routines.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "core/object/message_queue.h"
#include "core/services/remote_intf.h"
#include "core/text/format.h"
#include "core/text/regexpr.h"
#include "scripting/script/notification_script.h"
#include "scripting/script/script_wrapper.h"

namespace ondavera {

TRunScriptAction::TRunScriptAction(IInstanceData* instance) : TBaseFileAction(instance) {}

std::string TRunScriptAction::GetFileFilter() { return GetScriptFilter(); }

void TRunScriptAction::Execute(int iPlaylist, int iTimeOffset) { DoExecute(iPlaylist, iTimeOffset); }

void TRunScriptAction::DoExecute(int, int iTimeOffset) {
    // The caller's offset plus the action's own, counted once, as the other file actions do.
    RunScriptFile(*Instance(), ExpandVariables(GetData(), iTimeOffset + GetTimeOffset()));
}

std::unique_ptr<TMessageQueue> TScriptingModule::CreateMessageQueue() {
    // Without an owner to pin, a delivery never holds the module's last reference: the module
    // goes on the thread that lets it go, which joins this thread (a script still running is
    // aborted first), and never on this thread after the instance has gone.
    return std::make_unique<TThreadMessageQueue>(Instance(), -1, nullptr, ClassName());
}

// Works from scriptsOf_ instead of ModuleInstance(), because the pointer stored by Initialize is
// still there after Finalize. ForgetScripts comes after ShutDownScripts, so nothing is dropped
// while it is still being stopped.
void TScriptingModule::BeforeDestruction() {
    aborting_.store(true);
    ShutDownScripts(scriptsOf_);
    ForgetScripts(scriptsOf_);
    TBaseModule::BeforeDestruction();
}

void TScriptingModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    scriptsOf_ = instance;
    StartScripts(instance);
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IScript, TInstanceObject::GetFactoryClass<TScriptWrapper>());
        factory->RegisterClass(FactoryCategory::INotificationScript,
                               TInstanceObject::GetFactoryClass<TNotificationScriptWrapper>());
        factory->RegisterClass(FactoryCategory::IAction, TInstanceObject::GetFactoryClass<TRunScriptAction>());
        factory->RegisterClass(FactoryCategory::IScriptPlugin,
                               TInstanceObject::GetFactoryClass<TSQLDatabasesScriptPlugin>());
        factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<TDBLiteScriptPlugin>());
        RegisterDeviceScriptPlugins(instance);
    }
    // The controller is held by a weak reference, so the module does not keep it alive; Finalize
    // unsubscribes only when the reference can still be locked.
    if (Ref<IRemoteController> controller = instance ? instance->GetRemoteController() : nullptr) {
        MessageQueue()->Subscribe(controller.get());
        controller_ = WeakRef<IRemoteController>(controller);
    }
}

void TScriptingModule::Finalize() {
    aborting_.store(true);
    ShutDownScripts(ModuleInstance());
    {
        // The instance must outlive the script: it ends at its next step.
        std::lock_guard wait(runMutex_);
    }
    if (Ref<IRemoteController> controller = controller_.Lock()) {
        MessageQueue()->Unsubscribe(controller.get());
    }
    controller_ = WeakRef<IRemoteController>();
    TBaseModule::Finalize();
}

void TScriptingModule::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseModule::ProcessMessage(message);
    // The order of the tests matters: the count is checked before item 0 is read, and its type
    // before As<std::string> is used on it below.
    if (message->GetMessageType() != "EXECUTE" || message->GetDataCount() < 1 ||
        !message->GetData(0).Is<std::string>()) {
        return;
    }
    // "RUNSCRIPT jingle.pas" gives "jingle.pas" as match 1. Exactly one white-space character is
    // eaten after the word, so a second blank would become part of the file name.
    TOndaveraRegExpr expression("^RUNSCRIPT\\s(.*)");
    if (!expression.Exec(message->GetData(0).As<std::string>())) {
        return;
    }
    const std::string fileName = expression.GetMatch(1);
    // The lock comes before the flag is read. If Finalize got the mutex first, aborting_ is
    // already true here and the command is dropped; if this thread got it first, Finalize waits
    // until the script has ended.
    std::lock_guard running(runMutex_);
    IInstanceData* instance = ModuleInstance();
    if (!instance || aborting_.load()) {
        return;
    }
    // A failing script becomes a log entry, so its exception does not travel up into the message
    // thread.
    try {
        RunScriptFile(*instance, fileName);
    } catch (const std::exception& e) {
        if (Ref<ILogger> logger = instance->GetLogger()) {
            logger->SystemLog(lcError, FormatTr("Error running script %s: %s", fileName, std::string(e.what())));
        }
    }
}

void RegisterScriptingModule(TModuleRegistry& registry) {
    registry.Register("Scripting",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TScriptingModule>(instance)); });
}

} // namespace ondavera
