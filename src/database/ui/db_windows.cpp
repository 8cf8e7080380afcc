/*
 * Fills the factory with database dialogs according to the modules the instance has loaded. Each
 * block tests one module name independently of the others, so one call may run several blocks or
 * none. RegisterForm wraps a dialog type in its adapter, and a new dialog needs just one such line
 * in its module's block.
 */
#include "database/ui/db_windows.h"

#include "core/instance/instance_data.h"
#include "core/lists/factory.h"
#include "database/ui/db_config_forms.h"
#include "database/ui/db_mode.h"
#include "database/ui/db_progress_form.h"
#include "database/ui/db_setup_forms.h"
#include "database/ui/sql_log_config_form.h"
#include "dialogs/itemeditor/item_editor.h"
#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/framework/config_page.h"

#include <string>

namespace ondavera {

namespace {

template <class T> void RegisterForm(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::IConfigFormAdapter, CreateConfigFormAdapter<T>());
}

} // namespace

void RegisterDatabaseWindows(IInstanceData& instance, IFactory& factory) {
    if (ModuleLoaded(instance, "SQLDatabases")) {
        RegisterForm<TEldoDBDatabaseConfigForm>(factory);
        RegisterForm<TRadioDB2DatabaseConfigForm>(factory);
        RegisterForm<TBaseConfigurableZeosDatabaseConfigForm>(factory);
        RegisterForm<TDatabaseLogInterfaceConfigForm>(factory);
    }
    // This block brings in more than dialogs: the main window class, the CSV export interaction
    // and the item editor come with it. An instance with "DBPro" but not "DBLite" gets the server
    // dialog from this function and none of these.
    if (ModuleLoaded(instance, "DBLite")) {
        RegisterForm<TDBLiteConfigForm>(factory);
        factory.RegisterClass(FactoryCategory::MainWindowClassCategory,
                              Ref<IFactoryClass>(MakeRef<TDBMainWindowClass>()));
        InstallCSVExportInteraction(&instance);
        // The hour playlist's "PFL" opens the item editor with its pre-listen page, in the mode
        // "db" as much as beside the on-air window.
        InstallItemEditor();
        InstallAdvancedPFL();
    }
    if (ModuleLoaded(instance, "DBPro")) {
        RegisterForm<TDBProConfigForm>(factory);
    }
    if (ModuleLoaded(instance, "MiscDatabases")) {
        RegisterForm<TOnTheFlyDatabaseConfigForm>(factory);
        RegisterForm<TiTunesDatabaseConfigForm>(factory);
    }
    if (ModuleLoaded(instance, "audimark")) {
        RegisterForm<TaudimarkDatabaseConfigForm>(factory);
    }
}

} // namespace ondavera
