#include "scripting/ui/script_windows.h"

#include "core/object/ui_executor.h"
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "scripting/script/core_script_plugin.h"
#include "scripting/ui/script_form_windows.h"

#include <QApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace ondavera {

namespace {

// Runs `call` on the window thread and returns once it has run. Through the window executor,
// whose handover the sanitizers see, and a wait of our own.
void OnWindowThread(const std::function<void()>& call) {
    IUiExecutor* executor = GetUiExecutor();
    if (!qApp || !executor) {
        return;
    }
    if (QThread::currentThread() == qApp->thread()) {
        RunGuarded("Script", call);
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    executor->Post([&] {
        RunGuarded("Script", call);
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_all();
    });
    // The script's form events may be waiting on the window thread to enter the script.
    TScriptWrapper::TWaitScope waiting;
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

QWidget* Parent() {
    return QApplication::activeWindow();
}

QString Caption() {
    return QGuiApplication::applicationDisplayName();
}

} // namespace

void InstallScriptWindows() {
    InstallScriptForms();
    SetApplicationTitleHandler([](const std::string& title) {
        IUiExecutor* executor = GetUiExecutor();
        if (!executor) {
            return;
        }
        // Posted: the title needs no answer.
        executor->Post([value = Q(title)] {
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
