#include "gui/framework/gui_session.h"

#include "gui/framework/application.h"
#include "gui/framework/qt_executor.h"

#include <QApplication>

namespace ondavera {

TGuiSession::TGuiSession(int& argc, char** argv)
    : application_(std::make_unique<TOndaveraApplication>(argc, argv)),
      executor_(std::make_unique<TQtUiExecutor>()) {}

TGuiSession::~TGuiSession() {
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
