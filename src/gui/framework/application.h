#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace ondavera {

class IInstanceData;

// The program's QApplication: no exception ever leaves a Qt event. A failure inside any
// event (a paint, a timer, a click, a window message) is caught, written to the system log
// and the debug log and shown in a message box; the program goes on.
class TOndaveraApplication final : public QApplication {
public:
    TOndaveraApplication(int& argc, char** argv);
    ~TOndaveraApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};

// The instance whose system log receives the failures of the windows; nullptr: debug log
// only. Set by whoever runs the windows, cleared before the instance goes.
void SetGuiInstance(IInstanceData* instance);

// Shows a failure to the user. The default opens a message box that does not block (a
// failing paint must not start a nested event loop); tests record instead.
using TGuiFailurePresenter = std::function<void(const std::string& text)>;
// nullptr restores the message box.
void SetGuiFailurePresenter(TGuiFailurePresenter presenter);

// Logs and shows one failure. GUI thread. Every failure goes to the debug log; one that
// repeats the failure before it makes no further system log entry, and none is shown while
// the box of an earlier one is open or when it is the one shown last: a paint that fails on
// every repaint must not flood the log or pile up boxes.
void ReportGuiFailure(const std::string& where, const std::string& text);

// Runs `call`; any exception it raises is reported as above and swallowed. For every slot,
// lambda connected to a signal and callback the windows hand to Qt.
void RunGuarded(const char* where, const std::function<void()>& call);

// Wraps a slot so that it runs guarded: connect(button, &QPushButton::clicked, Guarded("OK", [&]{...})).
template <class F> auto Guarded(const char* where, F f) {
    return [where, f = std::move(f)](auto&&... args) {
        RunGuarded(where, [&] { f(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace ondavera
