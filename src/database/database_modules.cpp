#include "database/database_modules.h"

#include "core/instance/module_registry.h"
#include "core/platform/translate.h"

namespace ondavera {

std::string TSQLDatabasesModule::GetClassDescription() {
    return Translate("SQL Database Connections");
}

std::string TDBLiteModule::GetClassDescription() {
    return Translate("OndaveraDB (local mode)");
}

std::string TDBProModule::GetClassDescription() {
    return Translate("OndaveraDB (network mode)");
}

std::string TMiscDatabasesModule::GetClassDescription() {
    return Translate("Miscellaneous Database Connections");
}

namespace {

template <class T> void RegisterModule(TModuleRegistry& registry, const std::string& id) {
    registry.Register(id, [](IInstanceData* instance) { return Ref<IModule>(MakeRef<T>(instance)); });
}

} // namespace

void RegisterDatabaseModules(TModuleRegistry& registry) {
    RegisterModule<TSQLDatabasesModule>(registry, "SQLDatabases");
    RegisterModule<TDBLiteModule>(registry, "DBLite");
    RegisterModule<TDBProModule>(registry, "DBPro");
    RegisterModule<TMiscDatabasesModule>(registry, "MiscDatabases");
}

} // namespace ondavera
