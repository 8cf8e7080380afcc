#include "gui/framework/gui_session.h"

#include "gui/framework/application.h"
#include "gui/framework/qt_executor.h"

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

} // namespace ondavera
