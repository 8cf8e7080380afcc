#include "core/instance/core_module.h"

#include "core/instance/module_registry.h"
#include "core/platform/translate.h"

namespace ondavera {

std::string TCoreModule::GetClassDescription() {
    return Translate("Ondavera Core Module");
}

void TCoreModule::Initialize() {
    TBaseModule::Initialize();
    // The playlist model's classes join the factory here as their code is built: item
    // kinds, then importers and exporters, actions and cue data items, in menu order.
}

void RegisterCoreModule(TModuleRegistry& registry) {
    registry.Register("Core",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TCoreModule>(instance)); });
}

} // namespace ondavera
