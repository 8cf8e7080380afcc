#include "scripting/ui/script_windows.h"

#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "scripting/script/core_script_plugin.h"

#include <QApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QThread>

#include <functional>

namespace ondavera {

namespace {

// Runs `call` on the window thread and returns once it has run.
void OnWindowThread(const std::function<void()>& call) {
    if (!qApp) {
        return;
    }
    if (QThread::currentThread() == qApp->thread()) {
        RunGuarded("Script", call);
        return;
    }
    QMetaObject::invokeMethod(qApp, [&call] { RunGuarded("Script", call); }, Qt::BlockingQueuedConnection);
}

QWidget* Parent() {
    return QApplication::activeWindow();
}

QString Caption() {
    return QGuiApplication::applicationDisplayName();
}

} // namespace

void InstallScriptWindows() {
    SetApplicationTitleHandler([](const std::string& title) {
        if (!qApp) {
            return;
        }
        // Queued: the title needs no answer.
        QMetaObject::invokeMethod(qApp, [value = Q(title)] {
            QGuiApplication::setApplicationDisplayName(value);
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMainWindow*>(window)) {
                    window->setWindowTitle(value);
                }
            }
        });
    });
    TScriptDialogs dialogs;
    dialogs.showMessage = [](const std::string& message) {
        OnWindowThread([&] { QMessageBox::information(Parent(), Caption(), Q(message)); });
    };
    dialogs.inputBox = [](const std::string& caption, const std::string& prompt, const std::string& value) {
        std::string answer = value;
        OnWindowThread([&] {
            bool ok = false;
            const QString text = QInputDialog::getText(Parent(), Q(caption), Q(prompt), QLineEdit::Normal, Q(value), &ok);
            if (ok) {
                answer = text.toStdString();
            }
        });
        return answer;
    };
    SetScriptDialogs(std::move(dialogs));
}

} // namespace ondavera
