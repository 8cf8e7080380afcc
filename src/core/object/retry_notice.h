#pragma once

#include <chrono>
#include <functional>

namespace ondavera {

// A write that another studio keeps refusing runs again, on the thread that asked for it, for
// up to a bound. Whoever waits on that thread (a window) hears of each new run and of the end,
// so that it can say what goes on instead of seeming to hang.
struct TRetryNotice {
    // The runs refused so far.
    int Tries = 0;
    // Since the first run began, and how long it may go on before it gives up.
    std::chrono::milliseconds Waited{0};
    std::chrono::milliseconds Bound{0};
    // The write ended: stored, or refused for good.
    bool Ended = false;
};

using TRetryNoticeListener = std::function<void(const TRetryNotice&)>;

// The calling thread's listener; the one it replaces is returned.
TRetryNoticeListener SetRetryNoticeListener(TRetryNoticeListener listener);

// Tells the calling thread's listener, if it has one; what the listener raises is dropped, since
// the write goes on either way.
void NotifyRetry(const TRetryNotice& notice);

} // namespace ondavera
