/*
 * Runs the on-air program from start to end and registers the mode that does so. The module puts
 * the window class into the instance's factory, and Run then takes the steps in a fixed order:
 * hand-over to a running copy, Qt session, dialogs, splash, databases, main window, event loop.
 * The steps depend on that order, since the dialogs and the splash need the application object and
 * the hand-over can make the rest unnecessary. On the way out the window goes first, then the
 * splash, and the session is detached last.
 */
#include "gui/mainwindow/main_window_classes.h"

#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/instance/database_list.h"
#include "gui/framework/application.h"
#include "gui/framework/gui_session.h"
#include "gui/mainwindow/auto_main_form.h"
#include "gui/mainwindow/onair_dialogs.h"
#include "gui/mainwindow/single_instance.h"
#include "gui/mainwindow/splash.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include <cstdlib>
#include <memory>

namespace ondavera {

Ref<IInterface> TBaseMainWindowClass::CreateInstance(IInstanceData*) {
    throw EOndavera("Call Run() instead.");
}

Ref<IInterface> TBaseMainWindowClass::CreateInstanceWithParameters(IInstanceData* iInstance, const TVariantArray&) {
    // The parameters are dropped, so both ways of creating end in the same exception.
    return CreateInstance(iInstance);
}

bool DisplayAvailable(std::string& oProblem) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    // A platform other than X11 or Wayland, such as "offscreen", needs neither variable and passes
    // at once. An unset or empty name goes on to the checks below.
    if (!name.empty() && name.rfind("xcb", 0) != 0 && name.rfind("wayland", 0) != 0) {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as missing.
    if ((display && *display) || (wayland && *wayland)) {
        return true;
    }
    oProblem = "Ondavera: no display to show the on-air window; set DISPLAY to a running X server "
               "(for example one started with Xvfb :99) or WAYLAND_DISPLAY.";
    return false;
}

void TBasePlayoutMainWindowClass::Run(IInstanceData* iInstance) {
    auto* instance = dynamic_cast<IOndaveraInstance*>(iInstance);
    if (!instance) {
        throw EOndavera("The on-air window needs the program's instance.");
    }
    SetGUIInstance(instance);
    // Clears the global instance on every way out of Run, including the early return after a
    // hand-over and an exception.
    struct TClearInstance {
        ~TClearInstance() { SetGUIInstance(nullptr); }
    } clearInstance;

    std::unique_ptr<TSingleInstance> single;
    // Done before the application object is made, so a second copy that hands over ends without
    // needing a display.
    if (iInstance->GetOptions().Contains(goOnlyOneInstance)) {
        single = std::make_unique<TSingleInstance>();
        if (single->HandOver()) {
            return;
        }
    }
    std::unique_ptr<TGuiSession> session;
    // An application object that already exists is used as it is; session then stays null and
    // there is nothing to detach at the end.
    if (!QApplication::instance()) {
        if (std::string problem; !DisplayAvailable(problem)) {
            throw EOndavera(problem);
        }
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this block.
        static int argc = 1;
        static char name[] = "ondavera";
        static char* argv[] = {name, nullptr};
        session = std::make_unique<TGuiSession>(argc, argv);
        session->Attach(iInstance);
    }
    QApplication::setApplicationName("Ondavera");
    QApplication::setApplicationDisplayName("Ondavera");
    InstallOnAirDialogs(*iInstance);
    if (iInstance->GetOptions().Contains(goSplashScreen)) {
        TSplashForm::ShowSplash(iInstance);
    }
    if (Ref<IDatabaseList> databases = iInstance->GetDatabases()) {
        databases->ConnectAll();
    }
    {
        // The form and the loop live in a block of their own, so both are gone before the splash
        // is deleted and the session detached.
        std::unique_ptr<TMainForm> form(CreateMainForm());
        QEventLoop loop;
        // A signal during the first show can close the window before the loop runs, and a
        // quit before exec() is lost: the loop would wait for a window that is gone.
        bool closed = false;
        form->OnClosed = [&loop, &closed] {
            closed = true;
            loop.quit();
        };
        if (single) {
            // The pointer turns null when the form is destroyed, so a late request does nothing
            // instead of reaching a dead window.
            QPointer<TMainForm> target(form.get());
            single->SetOnRestore([target] {
                if (target) {
                    target->RestoreToFront();
                }
            });
        }
        form->show();
        if (!closed) {
            loop.exec();
        }
        form->hide();
    }
    // A splash screen still counting down listens to the instance, which ends after the run.
    delete TSplashForm::SplashForm();
    if (single) {
        // Replaces the handler made for the form, which no longer exists.
        single->SetOnRestore([] {});
    }
    if (session) {
        session->Detach();
    }
}

TMainForm* TPlayoutMainWindowClass::CreateMainForm() {
    // The unique_ptr frees the form if Create throws; release then passes ownership to the caller.
    auto form = std::make_unique<TAutoMainForm>();
    form->Create();
    return form.release();
}

std::string TPlayoutModule::GetDescription() {
    return Translate("Playout");
}

void TPlayoutModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    // Without an instance or a factory the class is not registered, and no error is raised.
    if (Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr) {
        factory->RegisterClass(FactoryCategory::MainWindowClassCategory,
                               Ref<IFactoryClass>(MakeRef<TPlayoutMainWindowClass>()));
    }
}

void RegisterPlayoutModule(TModuleRegistry& registry) {
    registry.Register("Playout",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TPlayoutModule>(instance)); });
}

} // namespace ondavera
