#pragma once

#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "database/audimark_database.h"
#include "database/database_modules.h"
#include "database/ui/db_windows.h"
#include "support/service_instance.h"

namespace ondavera::test {

// Loads the database modules into the instance as the program orders them, then registers
// their windows. Finalize them with FinalizeModules before the instance goes.
inline Ref<TModuleList> LoadDatabaseModules(TServiceInstance& instance, bool withAudimark) {
    auto modules = MakeRef<TModuleList>();
    instance.SetModules(Ref<IModuleList>(modules));
    TModuleRegistry registry;
    RegisterDatabaseModules(registry);
    if (withAudimark) {
        RegisterAudimarkModule(registry);
    }
    for (const auto& [id, create] : registry.Modules()) {
        Ref<IModule> module = create(&instance);
        module->Initialize();
        modules->Add(module);
    }
    RegisterDatabaseWindows(instance, instance.Factory());
    return modules;
}

inline void FinalizeModules(TServiceInstance& instance, const Ref<TModuleList>& modules) {
    for (int i = 0; i < modules->GetCount(); ++i) {
        modules->GetItem(i)->Finalize();
    }
    instance.SetModules(nullptr);
}

} // namespace ondavera::test
