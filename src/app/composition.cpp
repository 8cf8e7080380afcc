#include "app/composition.h"

#include "audio/asio/asio_module.h"
#include "audio/autocue/auto_cue.h"
#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_module.h"
#include "audio/streaming/streaming_module.h"
#include "audio/ui/audio_pages.h"
#include "audio/ui/streaming_ui.h"
#include "core/instance/core_module.h"
#include "core/instance/module_registry.h"
#include "core/instance/program.h"
#include "core/lists/factory.h"
#include "database/audimark_database.h"
#include "database/database_modules.h"
#include "database/ui/db_windows.h"
#include "dialogs/modulepages/regions_page.h"
#include "gui/coremodule/core_gui_module.h"
#include "gui/layout/layout_classes.h"
#include "gui/mainwindow/main_window_classes.h"
#include "playlist/containers/regions_module.h"
#include "playlist/core_classes.h"
#include "playlist/files/audio_file_types_module.h"
#include "playlist/storage/digas_storage.h"
#include "core/services/engine_intf.h"
#include "playout/playback_control.h"
#include "playout/player_control.h"
#include "remote/core_remote_module.h"
#include "remote/dmax_remote.h"
#include "remote/io_port.h"
#include "remote/iowarrior_remote.h"
#include "remote/joystick_remote.h"
#include "remote/midi_remote.h"
#include "remote/mixer_actions.h"
#include "remote/network_remote.h"
#include "remote/player_access.h"
#include "remote/remote_controller.h"
#include "remote/sas_module.h"
#include "remote/ui/remote_forms.h"
#include "remote/serial_port_manager.h"
#include "remote/wm_client_remote.h"
#include "scripting/logging/core_logging_module.h"
#include "scripting/logging/http_module.h"
#include "scripting/script/scripting_module.h"
#include "scripting/ui/log_forms.h"
#include "scripting/ui/script_windows.h"

namespace ondavera {

namespace {

// The players as remotes drive them. The engine's interfaces carry no player lookup and no
// player commands yet, so the composition, which links both sides, joins them here.
Ref<IPlayerControl> PlayerOf(IEngine& engine, int playlist, int player) {
    Ref<IPlaybackControl> control = engine.GetPlaybackControl(playlist);
    auto* owner = dynamic_cast<TBasePlaybackControl*>(control.get());
    return owner ? Ref<IPlayerControl>(owner->GetPlayer(player)) : nullptr;
}

TPlayerControl& Player(IPlayerControl& player) {
    return dynamic_cast<TPlayerControl&>(player);
}

const TPlayerAccess kPlayerAccess{
    &PlayerOf,
    [](IPlayerControl& player) -> IObservable* { return &Player(player); },
    [](IPlayerControl& player, bool value) { Player(player).SetPFL(value); },
    [](IPlayerControl& player, TPlayerCommand command) { Player(player).ExecutePlayerCommand(command); },
};

} // namespace

void InstallPlayerAccess() {
    SetPlayerAccess(&kPlayerAccess);
}

// Each library that brings a module or a service registers it here, explicitly, so the order
// of static initialisation plays no part; the registry sorts modules into their load order.
void ComposeProgram() {
    // Dialogs of the remotes, log interfaces and scripts register with their modules' classes.
    InstallRemoteWindows();
    InstallLogInterfaceWindows();
    InstallScriptWindows();
    TModuleRegistry& modules = GlobalModuleRegistry();
    RegisterCoreModule(modules);
    RegisterPlayoutModule(modules);
    RegisterLayoutSkinModule(modules);
    RegisterScriptingModule(modules);
    RegisterCoreGUIModule(modules);
    RegisterCoreRemoteModule(modules);
    RegisterCoreLoggingModule(modules);
    RegisterBassAudioModule(modules);
    RegisterBassASIOModule(modules);
    RegisterAutoCueModule(modules);
    RegisterMixdownModule(modules);
    RegisterBassStreamingModule(modules);
    RegisterDatabaseModules(modules);
    RegisterWindowsMixerModule(modules);
    RegisterWindowsMidiModule(modules);
    RegisterWindowsJoystickModule(modules);
    RegisterIOWarriorModule(modules);
    RegisterRemObjectsModule(modules);
    RegisterDigASModule(modules);
    RegisterSASModule(modules);
    RegisterWMClientModule(modules);
    RegisterDMAXModule(modules);
    RegisterHTTPModule(modules);
    RegisterInpOut32Module(modules);
    RegisterAudioFileTypesModule(modules);
    RegisterRegionsModule(modules);
    RegisterAudimarkModule(modules);
    RegisterRemoteController();
    RegisterSerialPortManager();
    InstallPlayerAccess();
    InstallPlaylistModel();
    // The windows and pages register by the modules that were loaded.
    SetModulesLoadedHook(RegisterModuleWindows);
}

void RegisterModuleWindows(IInstanceData& instance) {
    if (Ref<IFactory> factory = instance.GetFactory()) {
        RegisterDatabaseWindows(instance, *factory);
        RegisterAudioConfigPages(instance, *factory);
        RegisterStreamingWindows(instance, *factory);
        RegisterRegionsConfigPage(instance, *factory);
    }
}

} // namespace ondavera
