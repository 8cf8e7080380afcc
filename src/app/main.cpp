// Entry point only: the program's start-up lives in the core library. Each library that
// brings a module or a service registers it here, explicitly, before the program starts;
// modules load in the order they are registered.
#include "audio/asio/asio_module.h"
#include "audio/autocue/auto_cue.h"
#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_module.h"
#include "audio/streaming/streaming_module.h"
#include "core/instance/core_module.h"
#include "core/instance/module_registry.h"
#include "core/instance/program.h"
#include "database/database_modules.h"
#include "playlist/containers/regions_module.h"
#include "playlist/core_classes.h"
#include "playlist/storage/digas_storage.h"
#include "remote/core_remote_module.h"
#include "remote/dmax_remote.h"
#include "remote/io_port.h"
#include "remote/network_remote.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "remote/wm_client_remote.h"

int main(int argc, char** argv) {
    ondavera::RegisterCoreModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterCoreRemoteModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterBassAudioModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterBassASIOModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterAutoCueModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterMixdownModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterBassStreamingModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterDatabaseModules(ondavera::GlobalModuleRegistry());
    ondavera::RegisterRemObjectsModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterDigASModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterWMClientModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterDMAXModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterInpOut32Module(ondavera::GlobalModuleRegistry());
    ondavera::RegisterRegionsModule(ondavera::GlobalModuleRegistry());
    ondavera::RegisterRemoteController();
    ondavera::RegisterSerialPortManager();
    ondavera::InstallPlaylistModel();
    return ondavera::RunProgram(argc, argv);
}
