/*
 * Runs the database manager as the program's main window. It makes a GUI session if no application
 * object exists, switches the remotes on, asks for a database and then blocks in a local event
 * loop until the manager's form closes. Teardown goes in reverse: form, connection, remotes,
 * session.
 */
#include "database/ui/db_mode.h"

#include "core/instance/instance_data.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/remote_intf.h"
#include "database/manager/launcher.h"
#include "database/ui/db_login_form.h"
#include "database/ui/db_main_form.h"
#include "gui/framework/gui_session.h"

#include <QApplication>
#include <QEventLoop>

#include <memory>

namespace ondavera {

namespace {

// A function-local static is built on first use, so a callback can be stored before Run() whatever
// the order of static initialisation.
std::function<void(TDBMainForm&)>& WindowShown() {
    static std::function<void(TDBMainForm&)> shown;
    return shown;
}

void EnableRemotes(IInstanceData* instance, bool value) {
    if (Ref<IRemoteController> remotes = instance->GetRemoteController()) {
        remotes->SetEnabled(value);
    }
}

} // namespace

Ref<IInterface> TDBMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Call Run() instead.");
}

void TDBMainWindowClass::SetWindowShown(std::function<void(TDBMainForm&)> shown) {
    WindowShown() = std::move(shown);
}

void TDBMainWindowClass::Run(IInstanceData* iInstance) {
    std::unique_ptr<TGuiSession> session;
    // Qt needs argc and argv to stay valid for as long as the application object lives, hence
    // static storage.
    static int argc = 1;
    static char name[] = "ondavera";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        session = std::make_unique<TGuiSession>(argc, argv);
        session->Attach(iInstance);
    }
    EnableRemotes(iInstance, true);
    TDBLoginPrompt prompt(iInstance);
    // Abandoned before a window opens, the remotes stay on until the program ends.
    if (Ref<IOndaveraDB> database = ChooseAndConnectDatabase(iInstance->GetDatabases(), prompt)) {
        QApplication::setApplicationName(QString::fromStdString(Translate("OndaveraDB")));
        {
            // The inner block destroys the form before Disconnect() below, while its database is
            // still connected.
            TDBMainForm form(iInstance, database);
            QEventLoop loop;
            // Closed by a signal before the loop runs: a quit before exec() is lost.
            bool closed = false;
            form.OnClosed = [&loop, &closed] {
                closed = true;
                loop.quit();
            };
            form.show();
            if (WindowShown()) {
                WindowShown()(form);
            }
            if (!closed) {
                loop.exec();
            }
        }
        database->Disconnect();
        EnableRemotes(iInstance, false);
    }
    if (session) {
        session->Detach();
    }
}

} // namespace ondavera
