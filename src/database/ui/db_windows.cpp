#include "database/ui/db_windows.h"

#include "core/instance/instance_data.h"
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "database/ui/db_config_forms.h"
#include "database/ui/db_mode.h"
#include "database/ui/db_progress_form.h"
#include "database/ui/db_setup_forms.h"
#include "database/ui/sql_log_config_form.h"

#include <string>

namespace ondavera {

namespace {

bool Loaded(IInstanceData& instance, const std::string& id) {
    Ref<IModuleList> modules = instance.GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i) {
        if (modules->GetItem(i)->GetID() == id) {
            return true;
        }
    }
    return false;
}

template <class T> void RegisterForm(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<T>());
}

} // namespace

void RegisterDatabaseWindows(IInstanceData& instance, IFactory& factory) {
    if (Loaded(instance, "SQLDatabases")) {
        RegisterForm<TEldoDBDatabaseConfigForm>(factory);
        RegisterForm<TRadioDB2DatabaseConfigForm>(factory);
        RegisterForm<TBaseConfigurableZeosDatabaseConfigForm>(factory);
        RegisterForm<TDatabaseLogInterfaceConfigForm>(factory);
    }
    if (Loaded(instance, "DBLite")) {
        RegisterForm<TDBLiteConfigForm>(factory);
        factory.RegisterClass(FactoryCategory::MainWindowClassCategory,
                              Ref<IFactoryClass>(MakeRef<TDBMainWindowClass>()));
        InstallCSVExportInteraction();
    }
    if (Loaded(instance, "DBPro")) {
        RegisterForm<TDBProConfigForm>(factory);
    }
    if (Loaded(instance, "MiscDatabases")) {
        RegisterForm<TOnTheFlyDatabaseConfigForm>(factory);
        RegisterForm<TiTunesDatabaseConfigForm>(factory);
    }
    if (Loaded(instance, "audimark")) {
        RegisterForm<TaudimarkDatabaseConfigForm>(factory);
    }
}

} // namespace ondavera
