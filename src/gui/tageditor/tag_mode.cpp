#include "gui/tageditor/tag_mode.h"

#include "core/instance/database_list.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "gui/coremodule/core_gui_registrations.h"
#include "gui/framework/gui_session.h"
#include "gui/tageditor/tag_files_form.h"

#include <QApplication>

#include <memory>

namespace ondavera {

Ref<IInterface> TTagMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Call Run() instead.");
}

void TTagMainWindowClass::Run(IInstanceData* iInstance) {
    if (Ref<IRemoteController> remotes = iInstance ? iInstance->GetRemoteController() : nullptr) {
        remotes->SetEnabled(true);
    }
    if (Ref<IDatabaseList> databases = iInstance ? iInstance->GetDatabases() : nullptr) {
        databases->ConnectAll();
    }
    std::unique_ptr<TGuiSession> session;
    static int argc = 1;
    static char name[] = "ondavera";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        session = std::make_unique<TGuiSession>(argc, argv);
        session->Attach(iInstance);
    }
    QApplication::setApplicationName(QString::fromStdString(Translate("OndaveraTag")));
    {
        TTagFilesForm form(nullptr, iInstance);
        form.RunUntilClosed();
    }
    if (session) {
        session->Detach();
    }
}

void RegisterTagMode(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::MainWindowClassCategory, Ref<IFactoryClass>(MakeRef<TTagMainWindowClass>()));
}

} // namespace ondavera
