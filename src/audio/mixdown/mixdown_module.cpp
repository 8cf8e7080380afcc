/*
 * Makes the mixdown engine available by name: RegisterMixdownModule gives the registry a function
 * that creates the module, and the module's Initialize registers TBassMixDownEngine with the
 * instance's factory.
 */
#include "audio/mixdown/mixdown_module.h"

#include "audio/mixdown/mixdown_engine.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"

namespace ondavera {

std::string TMixdownModule::GetClassDescription() {
    return Translate("Mixdown");
}

void TMixdownModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // Without an instance or a factory the engine stays unregistered and no error is raised.
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IMixdownEngine, TInstanceObject::GetFactoryClass<TBassMixDownEngine>());
    }
}

void RegisterMixdownModule(TModuleRegistry& registry) {
    registry.Register("Mixdown",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TMixdownModule>(instance)); });
}

} // namespace ondavera
