#include "dialogs/config/config_mode.h"

#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "dialogs/config/config_dialog.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_session.h"

#include <QApplication>

#include <memory>

namespace ondavera {

Ref<IInterface> TConfigMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Use Run.");
}

void TConfigMainWindowClass::Run(IInstanceData* iInstance) {
    std::unique_ptr<TGuiSession> session;
    static int argc = 1;
    static char name[] = "ondavera";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        session = std::make_unique<TGuiSession>(argc, argv);
        session->Attach(iInstance);
    }
    QApplication::setApplicationName(QString::fromStdString(Translate("Ondavera Configuration")));
    {
        TConfigForm form(nullptr, iInstance);
        form.Run();
    }
    if (session) {
        session->Detach();
    }
}

void RegisterConfigMode(IFactory& factory) {
    factory.RegisterClass(FactoryCategory::MainWindowClassCategory,
                          Ref<IFactoryClass>(MakeRef<TConfigMainWindowClass>()));
}

} // namespace ondavera
