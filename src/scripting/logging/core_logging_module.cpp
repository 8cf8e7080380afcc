/*
 * Makes the file log available to a program instance: on initialisation the module registers its
 * class with the instance's factory, then lets an optional registrar add to the same factory. The
 * registrar sits in one variable shared by the whole process, so it takes effect only for modules
 * initialised after it was set.
 */
#include "scripting/logging/core_logging_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "scripting/logging/file_log_interface.h"

namespace ondavera {

namespace {

// The window side's dialog, registered beside its log interface when the program has windows.
TLogFormRegistrar formRegistrar;

} // namespace

void SetCoreLoggingFormRegistrar(TLogFormRegistrar registrar) {
    formRegistrar = std::move(registrar);
}

std::string TCoreLoggingModule::GetClassDescription() {
    return Translate("Core Logging Mechanisms");
}

void TCoreLoggingModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::ILogInterface, TInstanceObject::GetFactoryClass<TFileLogInterface>());
        // Calling an empty std::function throws, so a program that set no registrar must skip
        // this.
        if (formRegistrar) {
            formRegistrar(*factory);
        }
    }
}

void RegisterCoreLoggingModule(TModuleRegistry& registry) {
    // The name is the same text GetID() returns; the module is made when the registry calls the
    // function.
    registry.Register("CoreLogging",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TCoreLoggingModule>(instance)); });
}

} // namespace ondavera
