#include "gui/framework/retry_notice_window.h"

#include "core/text/format.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <memory>
#include <string>

namespace ondavera {

namespace {

std::unique_ptr<QLabel> notice;

void Show(const TRetryNotice& state) {
    if (state.Ended) {
        if (notice) {
            notice->hide();
        }
        return;
    }
    if (!notice) {
        // A tool tip's kind of window is shown without the window manager's turn, so it is
        // seen while the window thread waits.
        notice = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        notice->setObjectName("RetryNotice");
        notice->setFrameStyle(QFrame::Box | QFrame::Plain);
        notice->setMargin(12);
        notice->setAutoFillBackground(true);
    }
    notice->setText(QString::fromStdString(RetryNoticeText(state)));
    notice->adjustSize();
    QRect over;
    if (QWidget* active = QApplication::activeWindow()) {
        over = active->frameGeometry();
    } else if (QScreen* screen = QApplication::primaryScreen()) {
        over = screen->availableGeometry();
    }
    QRect place = notice->rect();
    place.moveCenter(over.center());
    notice->move(place.topLeft());
    notice->show();
    // The window system shows a new window, and has it drawn, through events: those are let
    // through, and nothing from the keyboard or the mouse, so that no click starts another
    // write inside the waiting one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    notice->repaint();
}

} // namespace

std::string RetryNoticeText(const TRetryNotice& state) {
    const long long waited = static_cast<long long>(state.Waited.count() / 1000);
    const long long bound = static_cast<long long>(state.Bound.count() / 1000);
    // One text per reading in English: the catalogue has no plural forms.
    return FormatTr(state.Tries == 1 ? "The database is busy with another studio: the write is tried again (%d try "
                                       "so far, %d s of at most %d s)"
                                     : "The database is busy with another studio: the write is tried again (%d tries "
                                       "so far, %d s of at most %d s)",
                    state.Tries, waited, bound);
}

void InstallRetryNoticeWindow() {
    SetRetryNoticeListener(Show);
}

void RemoveRetryNoticeWindow() {
    SetRetryNoticeListener({});
    notice.reset();
}

QLabel* RetryNoticeWindow() {
    return notice.get();
}

} // namespace ondavera
