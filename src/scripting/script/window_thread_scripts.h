// Header-only, for the windows, which do not link the scripting library.
#pragma once

namespace ondavera {

// Scripts started on this thread while the scope lives run on the window thread: their main
// block gets the step budget of the notification scripts, so an endless loop cannot freeze the
// windows for good.
class TWindowThreadScripts {
public:
    TWindowThreadScripts() { ++Depth(); }
    ~TWindowThreadScripts() { --Depth(); }
    TWindowThreadScripts(const TWindowThreadScripts&) = delete;
    TWindowThreadScripts& operator=(const TWindowThreadScripts&) = delete;
    static bool Active() { return Depth() > 0; }

private:
    static int& Depth() {
        static thread_local int depth = 0;
        return depth;
    }
};

} // namespace ondavera
