/*
 * Offers the tag window as a main window class that the factory lists, and runs it until the user
 * closes it.
 */
#include "gui/tageditor/tag_mode.h"

#include "core/instance/database_list.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "gui/coremodule/core_gui_registrations.h"
#include "gui/framework/gui_session.h"
#include "gui/tageditor/tag_files_form.h"

namespace ondavera {

Ref<IInterface> TTagMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Call Run() instead.");
}

// Remotes and databases come first, so they are ready before the form is built; a null instance
// skips both.
void TTagMainWindowClass::Run(IInstanceData* iInstance) {
    if (Ref<IRemoteController> remotes = iInstance ? iInstance->GetRemoteController() : nullptr) {
        remotes->SetEnabled(true);
    }
    if (Ref<IDatabaseList> databases = iInstance ? iInstance->GetDatabases() : nullptr) {
        databases->ConnectAll();
    }
    RunWindowMode(iInstance, Translate("OndaveraTag"), [&] {
        // The form lives inside the callback, so it is destroyed before RunWindowMode gets control
        // back.
        TTagFilesForm form(nullptr, iInstance);
        form.RunUntilClosed();
    });
}

void RegisterTagMode(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::MainWindowClassCategory, Ref<IFactoryClass>(MakeRef<TTagMainWindowClass>()));
}

} // namespace ondavera
