#include "dialogs/config/config_mode.h"

#include "core/object/exceptions.h"
#include "core/platform/command_line.h"
#include "core/platform/slow_paths.h"
#include "core/platform/translate.h"
#include "dialogs/config/config_dialog.h"
#include "gui/framework/gui_session.h"

namespace ondavera {

Ref<IInterface> TConfigMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Call Run() instead.");
}

void TConfigMainWindowClass::Run(IInstanceData* iInstance) {
    RunWindowMode(iInstance, Translate("Ondavera Configuration"), [&] {
        {
            TConfigForm form(nullptr, iInstance);
            form.Run();
        }
        // What is left of the settings goes into their folder as the instance ends: a share that
        // answers late holds the end here, before any of it has run.
        WaitIfSlowPath(GetConfigurationFolder());
        // Objects the dialog added (a remote, a database) deliver to the window thread; they
        // go while it is still there, not after the session has ended it.
        iInstance->Finalize();
    });
}

void RegisterConfigMode(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::MainWindowClassCategory,
                          Ref<IFactoryClass>(MakeRef<TConfigMainWindowClass>()));
}

} // namespace ondavera
