#include "app/composition.h"

#include "audio/asio/asio_module.h"
#include "audio/autocue/auto_cue.h"
#include "audio/devices/bass_module.h"
#include "audio/mixdown/mixdown_module.h"
#include "audio/streaming/streaming_module.h"
#include "core/instance/core_module.h"
#include "core/instance/module_registry.h"
#include "database/database_modules.h"
#include "playlist/containers/regions_module.h"
#include "playlist/core_classes.h"
#include "playlist/files/audio_file_types_module.h"
#include "playlist/storage/digas_storage.h"
#include "remote/core_remote_module.h"
#include "remote/dmax_remote.h"
#include "remote/io_port.h"
#include "remote/network_remote.h"
#include "remote/remote_controller.h"
#include "remote/serial_port_manager.h"
#include "remote/wm_client_remote.h"
#include "scripting/logging/core_logging_module.h"
#include "scripting/logging/http_module.h"

namespace ondavera {

// Each library that brings a module or a service registers it here, explicitly, so the order
// of static initialisation plays no part; the registry sorts modules into their load order.
void ComposeProgram() {
    TModuleRegistry& modules = GlobalModuleRegistry();
    RegisterCoreModule(modules);
    RegisterCoreRemoteModule(modules);
    RegisterCoreLoggingModule(modules);
    RegisterBassAudioModule(modules);
    RegisterBassASIOModule(modules);
    RegisterAutoCueModule(modules);
    RegisterMixdownModule(modules);
    RegisterBassStreamingModule(modules);
    RegisterDatabaseModules(modules);
    RegisterRemObjectsModule(modules);
    RegisterDigASModule(modules);
    RegisterWMClientModule(modules);
    RegisterDMAXModule(modules);
    RegisterHTTPModule(modules);
    RegisterInpOut32Module(modules);
    RegisterAudioFileTypesModule(modules);
    RegisterRegionsModule(modules);
    RegisterRemoteController();
    RegisterSerialPortManager();
    InstallPlaylistModel();
}

} // namespace ondavera
