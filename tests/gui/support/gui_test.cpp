/*
 * Lets GUI tests drive Qt by hand, collect window failures and save pictures. DrainEvents
 * alternates passes of ProcessQtEvents on the calling thread with idle checks of the dispatcher,
 * since work on either side can create work on the other. The widget form of SaveScreenshot runs
 * the same passes before it grabs. Recorded failures wait in a list shared under a mutex until a
 * test takes them.
 */
#include "gui/support/gui_test.h"

#include "core/instance/instance_data.h"
#include "core/object/message_dispatcher.h"
#include "core/object/ui_executor.h"
#include "gui/framework/qt_executor.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace ondavera::test {

namespace {
std::mutex failuresMutex;
std::vector<std::string> failures;
} // namespace

void RecordGuiFailure(const std::string& text) {
    std::lock_guard lock(failuresMutex);
    failures.push_back(text);
}

std::vector<std::string> TakeGuiFailures() {
    std::lock_guard lock(failuresMutex);
    return std::exchange(failures, {});
}

// One handler may post further events or calls, so three passes follow such chains a few links
// deep. Deferred deletes are sent explicitly because processEvents leaves them pending when no
// event loop runs. With another kind of executor, or none, only Qt's events run.
void ProcessQtEvents() {
    auto* executor = dynamic_cast<TQtUiExecutor*>(GetUiExecutor());
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (executor) {
            executor->ProcessPending();
        }
    }
}

bool DrainEvents(IMessageDispatcher& dispatcher, std::chrono::seconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    IUiExecutor* executor = GetUiExecutor();
    for (;;) {
        ProcessQtEvents();
        // A zero wait is the dispatcher's own consistent idle check.
        if (dispatcher.WaitUntilIdle(std::chrono::nanoseconds(0))) {
            // Work finished just before the check may have posted to Qt, so idle counts only if it
            // still holds after another pass.
            ProcessQtEvents();
            if (dispatcher.WaitUntilIdle(std::chrono::nanoseconds(0))) {
                return true;
            }
            continue;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            ADD_FAILURE() << "the dispatcher and the window thread did not become idle";
            return false;
        }
        // Other threads are busy: wait for them briefly, unless the GUI thread has work.
        if (!executor || executor->IsIdle()) {
            // The wait ends after 2 ms at the latest, so calls other threads hand to this one
            // meanwhile are soon run.
            dispatcher.WaitUntilIdle(std::chrono::milliseconds(2));
        }
    }
}

bool DrainEvents(IInstanceData& instance, std::chrono::seconds timeout) {
    return DrainEvents(*instance.GetMessageDispatcher(), timeout);
}

std::string ScreenshotFolder() {
    return ONDAVERA_SCREENSHOT_DIR;
}

namespace {
// Outside a running test the name falls back to "screenshot". Slashes would name subfolders, so
// test A.B with state "x/y z" gives "A.B-x_y_z.png".
std::string ScreenshotFile(const std::string& state) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "screenshot";
    if (!state.empty()) {
        name += "-" + state;
    }
    for (char& c : name) {
        if (c == '/' || c == ' ') {
            c = '_';
        }
    }
    QDir().mkpath(QString::fromStdString(ScreenshotFolder()));
    return ScreenshotFolder() + "/" + name + ".png";
}
} // namespace

void SaveScreenshot(const QImage& image, const std::string& state) {
    const std::string file = ScreenshotFile(state);
    EXPECT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
}

QImage SaveScreenshot(QWidget& widget, const std::string& state) {
    // Pending layouts and updates first: the picture shows the state the test built.
    widget.ensurePolished();
    ProcessQtEvents();
    QImage image = widget.grab().toImage();
    SaveScreenshot(image, state);
    return image;
}

// The limit is inclusive and alpha is ignored: with tolerance 8, a red of 247 matches 255 and 246
// does not.
bool ColorNear(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace ondavera::test
