/*
 * Hands the instance's factory to a registrar function that fills it with classes. The function
 * pointer is stored atomically and read when the module initializes, so it must be installed
 * before an instance loads its modules.
 */
#include "core/instance/core_module.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"

#include <atomic>

namespace ondavera {

namespace {
std::atomic<TCoreClassRegistrar> coreClassRegistrar{nullptr};
} // namespace

void SetCoreClassRegistrar(TCoreClassRegistrar registrar) {
    coreClassRegistrar.store(registrar, std::memory_order_release);
}

std::string TCoreModule::GetClassDescription() {
    return Translate("Ondavera Core Module");
}

void TCoreModule::Initialize() {
    TBaseModule::Initialize();
    // Item kinds, importers and exporters, actions and cue data items, in menu order.
    const TCoreClassRegistrar registrar = coreClassRegistrar.load(std::memory_order_acquire);
    IInstanceData* instance = ModuleInstance();
    // Without a registrar or an instance nothing is registered and no error is raised.
    if (registrar && instance) {
        registrar(*instance->GetFactory());
    }
}

void RegisterCoreModule(TModuleRegistry& registry) {
    // Only a creator is registered; each instance that runs it gets a module of its own.
    registry.Register("Core",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TCoreModule>(instance)); });
}

} // namespace ondavera
