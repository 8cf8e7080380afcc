/*
 * Announces the core windows to an instance's factory and lists their remote commands. The
 * registry gets a lambda that makes the module for an instance; Initialize registers the classes,
 * and GetCommandList turns the engine's counts into command texts, independently of that
 * registration.
 */
#include "gui/coremodule/core_gui_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/lists/strings.h"
#include "dialogs/config/config_mode.h"
#include "dialogs/framework/cue_dialogs.h"
#include "dialogs/modulepages/settings_pages.h"
#include "gui/coremodule/browser_wiring.h"
#include "gui/coremodule/core_gui_registrations.h"
#include "gui/coremodule/gui_commands.h"
#include "gui/coremodule/gui_notification_plugin_class.h"

namespace ondavera {

namespace {

// No engine counts as no playlists: the browser's commands remain.
class TNoEngineInfo final : public TInterfacedObject, public virtual IEngineInfo {
public:
    int GetPlaybackControlCount() override { return 0; }
    int GetPlayerCount(int) override { return 0; }
    int GetCartPlayerCount() override { return 0; }
};

} // namespace

void TCoreGUIModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    // Without an instance or a factory nothing is registered, and the browser hosts are not
    // installed either.
    if (!factory) {
        return;
    }
    // The order within a category is the order of the lists and menus that offer the classes.
    RegisterCoreConfigForms(*factory);
    factory->RegisterClass(FactoryCategory::INotificationScriptPlugin,
                           GetGUINotificationPluginClass());
    RegisterConfigMode(*factory);
    RegisterTagMode(*factory);
    RegisterCoreToolWindows(*factory);
    RegisterCoreBrowsers(*factory);
    RegisterModuleConfigPages(*factory);
    InstallCoreBrowserHosts();
}

Ref<IStrings> TCoreGUIModule::GetCommandList() {
    IInstanceData* instance = ModuleInstance();
    Ref<IEngineInfo> info = instance ? instance->GetEngineInfo() : nullptr;
    if (!info) {
        // With a playlist count of 0 the builder skips its playlist loop and leaves the ten
        // "BROWSER" commands.
        info = Ref<IEngineInfo>(MakeRef<TNoEngineInfo>());
    }
    Ref<IStrings> list = TStringsAdapter::Create();
    for (const std::string& text : BuildGUICommandTemplates(*info)) {
        list->Add(text);
    }
    return list;
}

void RegisterCoreGUIModule(TModuleRegistry& registry) {
    // The name is the same text that GetID returns, so a change belongs in both places.
    registry.Register("CoreGUI",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TCoreGUIModule>(instance)); });
}

} // namespace ondavera
