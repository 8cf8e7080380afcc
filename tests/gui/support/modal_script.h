#pragma once

#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ondavera::test {

// Answers the modal windows a call opens (QDialog::exec, message boxes), in turn, as a user
// would: while it lives it looks for the active modal window every few milliseconds and hands
// it to the next step, which must close it. Message box texts are collected; a modal window
// with no step left fails the test and is closed, so nothing hangs.
class TModalScript {
public:
    using TStep = std::function<void(QWidget*)>;
    explicit TModalScript(std::deque<TStep> steps);
    ~TModalScript();
    TModalScript(const TModalScript&) = delete;
    TModalScript& operator=(const TModalScript&) = delete;

    // The texts of the message boxes answered so far.
    std::vector<std::string> messages;

private:
    void Poll();
    std::deque<TStep> steps_;
    QTimer timer_;
};

} // namespace ondavera::test
