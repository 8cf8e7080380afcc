#pragma once

#include <chrono>
#include <functional>

namespace ondavera {

// SIGTERM, SIGINT and SIGHUP (a logout, a system shut-down, `systemctl stop`, Ctrl+C) ask the
// program to end as a normal close does. The handler only notes the signal and writes a byte
// to a pipe; a thread of its own hands the request on to whoever ends the program (the
// windows). A second signal while the program ends, or an end that takes longer than `bound`,
// ends the process at once with the exit code 128 + the signal's number. main holds one for
// the whole run; destroying it gives the signals their default actions back.
class TTerminationSignals {
public:
    explicit TTerminationSignals(std::chrono::milliseconds bound = std::chrono::seconds(30));
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;
};

// The signal that asked the program to end; 0 while none did.
int TerminationSignal();

// Called with the signal when one asks the program to end: on the signal thread, or at once
// when one did already. It must not block or set a handler itself; an empty one removes it.
using TTerminationHandler = std::function<void(int signal)>;
void SetTerminationHandler(TTerminationHandler handler);

// While held, the bound does not run: the program is still starting and cannot begin its end
// yet (a slow start under load would otherwise use up the end's time). Released, the bound
// counts from then. The windows hold it from their session's start until they begin ending.
// Any thread.
void SetTerminationBoundHeld(bool held);

} // namespace ondavera
