/*
 * Stops exceptions thrown in event handlers and guarded calls from reaching Qt's event loop and
 * reports them instead. Both notify and RunGuarded pass the text to ReportGuiFailure, which writes
 * the debug log, then the system log, then shows the text through the installed presenter or a
 * message box. Repeated texts and nested failures are held back by state kept between calls.
 */
#include "gui/framework/application.h"

#include "core/instance/instance_data.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/platform/debug_log.h"
#include "core/platform/translate.h"
#include "core/text/format.h"

#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <exception>
#include <mutex>

namespace ondavera {

namespace {

std::atomic<IInstanceData*> guiInstance{nullptr};
std::mutex presenterMutex;
TGuiFailurePresenter presenter;
// GUI thread only.
QPointer<QMessageBox> openBox;
std::string lastShown;
std::string lastLogged;
int reporting = 0;

void ShowInBox(const std::string& text) {
    if (openBox) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(Translate("Error")),
                                QString::fromStdString(text), QMessageBox::Ok);
    // Closing deletes the box, which turns openBox null and allows the next one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    openBox = box;
    box->show();
}

} // namespace

TOndaveraApplication::TOndaveraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TOndaveraApplication::~TOndaveraApplication() = default;

bool TOndaveraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportGuiFailure("window event", e.what());
    } catch (...) {
        ReportGuiFailure("window event", "unknown exception");
    }
    return false;
}

void SetGuiInstance(IInstanceData* instance) {
    guiInstance.store(instance, std::memory_order_release);
}

void SetGuiFailurePresenter(TGuiFailurePresenter p) {
    std::lock_guard lock(presenterMutex);
    presenter = std::move(p);
}

void ReportGuiFailure(const std::string& where, const std::string& text) {
    // Nothing here may throw: it runs inside the catch of every event.
    try {
        DebugLog(Format("Exception in %s: %s", where, text));
        // Above zero while a report is under way: a failure raised meanwhile, for instance by the
        // presenter, gets its debug line and goes no further.
        if (reporting > 0) {
            return;
        }
        ++reporting;
        struct Leave {
            ~Leave() { --reporting; }
        } leave;
        // A paint failing on every repaint makes one system log entry, not one per frame.
        if (text != lastLogged) {
            lastLogged = text;
            if (IInstanceData* instance = guiInstance.load(std::memory_order_acquire)) {
                if (Ref<ILogger> logger = instance->GetLogger()) {
                    logger->SystemLog(lcError, text);
                }
            }
        }
        // A text held back by an open box is not stored in lastShown, so it can still be shown
        // later. With each box closed in between, A, A shows once and A, B, A shows three times.
        if (openBox || text == lastShown) {
            return;
        }
        lastShown = text;
        TGuiFailurePresenter p;
        {
            std::lock_guard lock(presenterMutex);
            // Copied so that the call below runs without the lock; a presenter that calls
            // SetGuiFailurePresenter would otherwise deadlock.
            p = presenter;
        }
        if (p) {
            p(text);
        } else {
            ShowInBox(text);
        }
    } catch (...) {
    }
}

void RunGuarded(const char* where, const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        ReportGuiFailure(where, e.what());
    } catch (...) {
        ReportGuiFailure(where, "unknown exception");
    }
}

} // namespace ondavera
