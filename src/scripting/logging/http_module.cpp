/*
 * Offers the HTTP log interfaces and the HTTP script plugin to a program instance and ties its
 * requests to the module's life. Initialize fills the instance's factory, including what an
 * optional process-wide registrar adds, and Finalize gives up the instance's requests before the
 * base class finalises.
 */
#include "scripting/logging/http_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/http_script_plugin.h"
#include "scripting/logging/http_thread.h"
#include "scripting/logging/streaming_log_interfaces.h"

namespace ondavera {

namespace {

// The window side's dialogs, registered beside their log interfaces when the program has windows.
TLogFormRegistrar formRegistrar;

} // namespace

void SetHTTPFormRegistrar(TLogFormRegistrar registrar) {
    formRegistrar = std::move(registrar);
}

std::string THTTPModule::GetClassDescription() {
    return Translate("HTTP-based Communication and Logging");
}

void THTTPModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // With no instance or no factory, nothing is registered and initialisation ends normally.
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::ILogInterface,
                               TInstanceObject::GetFactoryClass<THTTPGetLogInterface>());
        factory->RegisterClass(FactoryCategory::ILogInterface,
                               TInstanceObject::GetFactoryClass<TShoutcastLogInterface>());
        factory->RegisterClass(FactoryCategory::ILogInterface,
                               TInstanceObject::GetFactoryClass<TIcecast2LogInterface>());
        // Tested because calling an empty std::function throws; the plugin below is registered
        // either way.
        if (formRegistrar) {
            formRegistrar(*factory);
        }
        factory->RegisterClass(FactoryCategory::IScriptPlugin, TInstanceObject::GetFactoryClass<THTTPScriptPlugin>());
    }
}

void THTTPModule::Finalize() {
    // The request threads are reached through one global object, so the instance is passed to tell
    // which requests are meant.
    if (IInstanceData* instance = ModuleInstance()) {
        THTTPRequestThreads::Global().Abandon(instance);
    }
    TBaseModule::Finalize();
}

void RegisterHTTPModule(TModuleRegistry& registry) {
    // Each call makes a new module bound to the instance given.
    registry.Register("HTTP", [](IInstanceData* instance) { return Ref<IModule>(MakeRef<THTTPModule>(instance)); });
}

} // namespace ondavera
