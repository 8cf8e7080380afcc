#include "gui/framework/qt_executor.h"

#include "gui/framework/application.h"

#include <QCoreApplication>
#include <QEvent>

namespace ondavera {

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
    QCoreApplication::postEvent(this, new QEvent(RunCallEvent));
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
    if (e->type() == RunCallEvent) {
        RunOne();
        return true;
    }
    return QObject::event(e);
}

} // namespace ondavera
