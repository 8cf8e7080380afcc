#pragma once

#include "core/object/ui_executor.h"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace ondavera {

// The window-thread executor on Qt's event loop. Post appends the call under a lock and
// posts one event to an object living on the GUI thread; each event runs exactly one call,
// the oldest, so calls run in the order they were posted. Create it on the GUI thread after
// the QApplication; it installs itself as the process's executor and removes itself when it
// goes (calls still waiting are dropped). Window queues keep the executor they were created
// with: every window, and so every window queue and clock timer, goes before the executor.
class TQtUiExecutor final : public QObject, public IUiExecutor {
public:
    TQtUiExecutor();
    ~TQtUiExecutor() override;

    // Any thread.
    void Post(std::function<void()> call) override;
    bool IsIdle() const override;

    // GUI thread: runs the calls posted so far, without waiting for Qt to deliver their
    // events; answers how many ran.
    int ProcessPending();

protected:
    bool event(QEvent* e) override;

private:
    bool RunOne();

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    int running_ = 0;
};

} // namespace ondavera
