/*
 * Makes the console remotes available to an instance: the module registry creates the module, and
 * its Initialize hands the serial and TCP remote classes, the actions and the forms to the
 * instance's factory.
 */
#include "remote/sas_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "remote/remote_form_hooks.h"
#include "remote/sas_actions.h"
#include "remote/sas_transports.h"

namespace ondavera {

std::string TSASModule::GetClassDescription() {
    return Translate("Lawo SAS Protocol");
}

void TSASModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // Without an instance or a factory the module still initializes but registers nothing.
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote,
                               TInstanceObject::GetFactoryClass<TSerialSASRemote>());
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TIPSASRemote>());
        RegisterSASActions(*factory);
        RegisterRemoteForms(GetID(), *factory);
    }
}

void RegisterSASModule(TModuleRegistry& registry) {
    registry.Register("SAS",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TSASModule>(instance)); });
}

} // namespace ondavera
