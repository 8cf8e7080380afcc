/*
 * Makes the hotkey and serial remotes available to an instance. The registry is given a function
 * that builds the module, and Initialize enters the remote classes in the instance's factory
 * before it passes that factory on to the form hooks.
 */
#include "remote/core_remote_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "remote/com_port_remote.h"
#include "remote/hotkey_remote.h"
#include "remote/remote_form_hooks.h"

namespace ondavera {

std::string TCoreRemoteModule::GetClassDescription() {
    return Translate("Core Remote Mechanisms");
}

void TCoreRemoteModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // A module without an instance, or an instance without a factory, registers nothing and still
    // finishes its initialization.
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<THotkeyRemote>());
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TSystemHotkeyRemote>());
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TSerialRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterCoreRemoteModule(TModuleRegistry& registry) {
    registry.Register("CoreRemote",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TCoreRemoteModule>(instance)); });
}

} // namespace ondavera
