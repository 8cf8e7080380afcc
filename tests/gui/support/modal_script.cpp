/*
 * Answers modal windows from a queue of steps: a timer polls for the active modal and hands it to
 * the next step, even while the window's own event loop blocks the test. Steps left at destruction
 * fail the test.
 */
#include "gui/support/modal_script.h"

#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace ondavera::test {

TModalScript::TModalScript(std::deque<TStep> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
}

TModalScript::~TModalScript() {
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps of the modal script left";
}

void TModalScript::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        return;
    }
    if (steps_.empty()) {
        ADD_FAILURE() << "an unexpected modal window: " << modal->windowTitle().toStdString();
        modal->close();
        return;
    }
    // The text is read first, as the step may close the box.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        messages.push_back(box->text().toStdString());
    }
    TStep step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
}

} // namespace ondavera::test
