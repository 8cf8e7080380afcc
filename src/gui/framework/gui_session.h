#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ondavera {

class IInstanceData;
class TOndaveraApplication;
class TQtUiExecutor;

// What the windows need around them, in the right order: the application (failures inside
// events caught), then the window-thread executor; torn down the other way round. The main
// block of a mode with windows, and every GUI test binary, holds one for its whole run on the
// thread that becomes the window thread. Every window goes before it.
class TGuiSession {
public:
    TGuiSession(int& argc, char** argv);
    ~TGuiSession();
    TGuiSession(const TGuiSession&) = delete;
    TGuiSession& operator=(const TGuiSession&) = delete;

    // The instance whose system log receives window failures; cleared by Detach or the
    // session's end, which must come before the instance goes.
    void Attach(IInstanceData* instance);
    void Detach();

    TOndaveraApplication& Application() { return *application_; }
    TQtUiExecutor& Executor() { return *executor_; }
    // Runs the event loop until the application quits.
    int Exec();

private:
    std::unique_ptr<TOndaveraApplication> application_;
    std::unique_ptr<TQtUiExecutor> executor_;
};

// The main block of a mode with one main window: `run` shows the window until it closes,
// inside a session started (and ended again) here when the program has none yet, under the
// application name `title`.
void RunWindowMode(IInstanceData* instance, const std::string& title, const std::function<void()>& run);

} // namespace ondavera
