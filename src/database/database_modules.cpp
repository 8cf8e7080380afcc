/*
 * Puts the database kinds within the program's reach in two stages. RegisterDatabaseModules stores
 * a creation function for each module under its ID, and a module built that way adds its classes
 * to the instance's factory when Initialize runs. Each Initialize calls the base class first, and
 * the two modules that bring server connections load the deadline before they register anything.
 * The modules keep no state of their own here: what they set up lives in the factory and in the
 * server deadline.
 */
#include "database/database_modules.h"

#include "core/instance/instance_data.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "database/csv_exporter.h"
#include "database/database_log_interface.h"
#include "database/eldodb_database.h"
#include "database/itunes_database.h"
#include "database/ondavera_db_forms.h"
#include "database/playlist_database.h"
#include "database/radiodb2_database.h"
#include "database/sql/sql.h"
#include "database/sam4_database.h"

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

// Without an instance or a factory the class is left out silently, so a module can still
// initialize but its databases cannot be created by the factory.
template <class T> void RegisterDatabaseClass(IInstanceData* instance) {
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IDatabase, TInstanceObject::GetFactoryClass<T>());
    }
}

// Every module that brings server connections sets their deadline, before the databases and
// log interfaces load and connect.
void ApplyServerDeadline(IInstanceData* instance) {
    // With no configuration the load is skipped and the deadline stays as it was.
    if (Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr) {
        LoadServerDeadline(*config);
    }
}

} // namespace

void TSQLDatabasesModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    ApplyServerDeadline(instance);
    RegisterDatabaseClass<TEldoDBDatabase>(instance);
    RegisterDatabaseClass<TRadioDB2Database>(instance);
    RegisterDatabaseClass<TSAM4Database>(instance);
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        // Log interfaces have their own factory category, so RegisterDatabaseClass, which is tied
        // to IDatabase, cannot be used here.
        factory->RegisterClass(FactoryCategory::ILogInterface, TInstanceObject::GetFactoryClass<TDatabaseLogInterface>());
    }
}

void TDBLiteModule::Initialize() {
    TBaseModule::Initialize();
    RegisterDatabaseClass<TOndaveraDBLite>(ModuleInstance());
    // The exporter serves the network form too; only this module registers it.
    if (Ref<IFactory> factory = ModuleInstance() ? ModuleInstance()->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::IDBExporter, TInstanceObject::GetFactoryClass<TCSVDBExporter>());
    }
}

void TDBProModule::Initialize() {
    TBaseModule::Initialize();
    ApplyServerDeadline(ModuleInstance());
    RegisterDatabaseClass<TOndaveraDBPro>(ModuleInstance());
}

void TMiscDatabasesModule::Initialize() {
    TBaseModule::Initialize();
    RegisterDatabaseClass<TOnTheFlyDatabase>(ModuleInstance());
    RegisterDatabaseClass<TiTunesDatabase>(ModuleInstance());
}

namespace {

template <class T> void RegisterModule(TModuleRegistry& registry, const std::string& id) {
    // The lambda captures nothing and builds the module only when it is called with an instance,
    // so registering creates no module.
    registry.Register(id, [](IInstanceData* instance) { return Ref<IModule>(MakeRef<T>(instance)); });
}

} // namespace

void RegisterDatabaseModules(TModuleRegistry& registry) {
    // These IDs repeat the strings returned by each module's GetID; change both together.
    RegisterModule<TSQLDatabasesModule>(registry, "SQLDatabases");
    RegisterModule<TDBLiteModule>(registry, "DBLite");
    RegisterModule<TDBProModule>(registry, "DBPro");
    RegisterModule<TMiscDatabasesModule>(registry, "MiscDatabases");
}

} // namespace ondavera
