#include "gui/framework/gui_session.h"

#include "gui/framework/application.h"
#include "gui/framework/qt_executor.h"
#include "gui/framework/retry_notice_window.h"

#include "core/platform/termination.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>

namespace ondavera {

namespace {

// One step of ending on a signal: the open menu or dialog is cancelled (a question nobody is
// there to answer), else the main windows are closed, which end their modes as a close by
// hand does.
void CloseWindowsForEnding() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Tool windows belong to a main window, which ends them.
        if (window->isVisible() && !window->parentWidget() && !window->windowFlags().testFlag(Qt::Tool)) {
            window->close();
        }
    }
}

// Runs on the window thread until the session ends: a window that opens while the program
// ends (a mode's first window, a message) is closed too.
void StartEnding() {
    static bool started = false;
    if (started || !qApp) {
        return;
    }
    started = true;
    // The window thread turns to the end: its time bound starts now.
    SetTerminationBoundHeld(false);
    auto* timer = new QTimer(qApp);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, qApp, [] { CloseWindowsForEnding(); });
    timer->start();
    CloseWindowsForEnding();
}

} // namespace

TGuiSession::TGuiSession(int& argc, char** argv)
    : application_(std::make_unique<TOndaveraApplication>(argc, argv)),
      executor_(std::make_unique<TQtUiExecutor>()) {
    // The signal thread only raises a flag that the window thread looks at: nothing it allocates
    // crosses to the window thread through Qt's event queue.
    static std::atomic<bool> endingAsked{false};
    auto* watch = new QTimer(application_.get());
    watch->setInterval(100);
    QObject::connect(watch, &QTimer::timeout, application_.get(), [watch] {
        if (endingAsked.load(std::memory_order_acquire)) {
            watch->stop();
            StartEnding();
        }
    });
    watch->start();
    // Until the window thread can begin the end (its event loop runs), a signal waits for it
    // without the end's time bound running: a slow start is no hung end.
    SetTerminationBoundHeld(true);
    SetTerminationHandler([](int) { endingAsked.store(true, std::memory_order_release); });
    InstallRetryNoticeWindow();
}

TGuiSession::~TGuiSession() {
    RemoveRetryNoticeWindow();
    SetTerminationHandler({});
    SetTerminationBoundHeld(false);
    Detach();
    executor_.reset();
    application_.reset();
}

void TGuiSession::Attach(IInstanceData* instance) {
    SetGuiInstance(instance);
}

void TGuiSession::Detach() {
    SetGuiInstance(nullptr);
}

int TGuiSession::Exec() {
    return TOndaveraApplication::exec();
}

void RunWindowMode(IInstanceData* instance, const std::string& title, const std::function<void()>& run) {
    std::unique_ptr<TGuiSession> session;
    static int argc = 1;
    static char name[] = "ondavera";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        session = std::make_unique<TGuiSession>(argc, argv);
        session->Attach(instance);
    }
    QApplication::setApplicationName(QString::fromStdString(title));
    run();
}

} // namespace ondavera
