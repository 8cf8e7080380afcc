#include "gui/framework/qt_executor.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "gui/framework/application.h"

#include <QCoreApplication>
#include <QEvent>

namespace ondavera {

namespace {

// An event made on another thread reaches the window thread through Qt's queue, whose locks
// ThreadSanitizer does not see (Qt is not built for it): the handover is told to it here.
#if defined(__SANITIZE_THREAD__)
void PublishEvent(QEvent* event) {
    __tsan_release(event);
}
void ReceiveEvent(QEvent* event) {
    __tsan_acquire(event);
}
#else
void PublishEvent(QEvent*) {}
void ReceiveEvent(QEvent*) {}
#endif

} // namespace


namespace {
const QEvent::Type RunCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TQtUiExecutor::TQtUiExecutor() {
    SetUiExecutor(this);
}

TQtUiExecutor::~TQtUiExecutor() {
    if (GetUiExecutor() == this) {
        SetUiExecutor(nullptr);
    }
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(calls_);
    }
    // The calls' captures go outside the lock: they may post again, which is refused now.
}

void TQtUiExecutor::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // postEvent is thread-safe; Qt owns and frees the event.
    auto* event = new QEvent(RunCallEvent);
    PublishEvent(event);
    QCoreApplication::postEvent(this, event);
}

bool TQtUiExecutor::IsIdle() const {
    std::lock_guard lock(mutex_);
    return calls_.empty() && running_ == 0;
}

bool TQtUiExecutor::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) {
            // ProcessPending ran it already.
            return false;
        }
        call = std::move(calls_.front());
        calls_.pop_front();
        ++running_;
    }
    RunGuarded("window message", call);
    call = nullptr;
    std::lock_guard lock(mutex_);
    --running_;
    return true;
}

int TQtUiExecutor::ProcessPending() {
    std::size_t n;
    {
        std::lock_guard lock(mutex_);
        n = calls_.size();
    }
    int ran = 0;
    while (n-- > 0 && RunOne()) {
        ++ran;
    }
    return ran;
}

bool TQtUiExecutor::event(QEvent* e) {
    ReceiveEvent(e);
    if (e->type() == RunCallEvent) {
        RunOne();
        return true;
    }
    return QObject::event(e);
}

} // namespace ondavera
