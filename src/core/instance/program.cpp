/*
 * Carries the program from its command line to its exit code. RunProgram brackets ProgramMain with
 * the platform's start and clean-up; ProgramMain applies the command line, builds and initializes
 * the instance, calls the modules-loaded hook and hands over to RunMode, which blocks in the
 * chosen window class. Failures reach the user through ShowMessage, whose replaceable handler is
 * guarded by a mutex.
 */
#include "core/instance/program.h"

#include "core/platform/command_line.h"
#include "core/settings/configuration.h"
#include "core/platform/crash_handler.h"
#include "core/platform/debug_log.h"
#include "core/lists/factory.h"
#include "core/text/format.h"
#include "core/instance/instance.h"
#include "core/services/main_window_class.h"
#include "core/platform/platform.h"

#include <cstdio>
#include <mutex>

namespace ondavera {

namespace {

std::mutex ShowMessageMutex;
TShowMessageHandler ShowMessageHandler;

} // namespace

void SetShowMessageHandler(TShowMessageHandler iHandler) {
    std::lock_guard lock(ShowMessageMutex);
    ShowMessageHandler = std::move(iHandler);
}

void ShowMessage(const std::string& iText) {
    // The handler is copied and called outside the lock, so it may take long, show another message
    // or replace itself without a deadlock.
    TShowMessageHandler handler;
    {
        std::lock_guard lock(ShowMessageMutex);
        handler = ShowMessageHandler;
    }
    if (handler) {
        handler(iText);
        return;
    }
    std::fputs((iText + "\n").c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// Has no lock, unlike the message handler: the hook must be set before ProgramMain reaches it, not
// while it runs.
TModulesLoadedHook& ModulesLoadedHook() {
    static TModulesLoadedHook hook;
    return hook;
}

} // namespace

void SetModulesLoadedHook(TModulesLoadedHook iHook) {
    ModulesLoadedHook() = std::move(iHook);
}

void RunMode(IInstanceData& Instance, const std::string& Mode) {
    Ref<IMainWindowClass> chosen;
    if (Ref<IFactory> factory = Instance.GetFactory()) {
        for (const Ref<IFactoryClass>& cls : factory->GetClasses(FactoryCategory::MainWindowClassCategory)) {
            Ref<IMainWindowClass> window = Query<IMainWindowClass>(cls);
            if (window && window->GetClassID() == Mode) {
                // The search goes on after a match, so a class registered later overrides an
                // earlier one with the same identifier.
                chosen = window;
            }
        }
    }
    if (!chosen) {
        ShowMessage(FormatTr("Mode \"%s\" is not available in this version or edition.", Mode));
        return;
    }
    chosen->Run(&Instance);
}

int ProgramMain() {
    std::string message;
    if (const int exitCode = ApplyCommandLine(GetRootFolder(), message); exitCode != 0) {
        ShowMessage(message);
        return exitCode;
    }

    Ref<IOndaveraInstance> instance;
    try {
        // Assigned before Initialize runs, so the handler below can tell the cases apart: a failed
        // construction leaves it null and skips Finalize, a failed Initialize does not.
        instance = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(GetConfigurationFolder()));
        instance->Initialize();
    } catch (const std::exception& e) {
        // What was built is ended in order before the message; the run counts as failed.
        if (instance) {
            try {
                instance->Finalize();
            } catch (const std::exception& f) {
                DebugLog(std::string("Finalize after a failed start: ") + f.what());
            }
        }
        instance = nullptr;
        ShowMessage(Format("Error creating Ondavera instance: %s", e.what()));
        return 1;
    }

    std::string mode = GetMode();
    // Without an explicit mode, the presence of a layout configuration decides.
    if (mode.empty()) {
        mode = instance->GetConfig()->ConfigExists(ccLayout) ? "layout" : "playout";
    }
    int exitCode = 0;
    try {
        if (ModulesLoadedHook()) {
            ModulesLoadedHook()(*instance);
        }
        RunMode(*instance, mode);
    } catch (const std::exception& e) {
        // A mode that cannot start (no display, say) still ends the instance in order.
        ShowMessage(e.what());
        exitCode = 1;
    }

    // Stands outside the try block: an exception from here passes to RunProgram, which shows it
    // and answers 1 even after a normal run.
    instance->Finalize();
    instance = nullptr;
    return exitCode;
}

int RunProgram(int argc, const char* const* argv) {
    InitializePlatform();
    InstallCrashHandler();
    SetCommandLine(argc, argv);
    // Starts as a failure, so an exception that leaves ProgramMain before it answers yields 1.
    int exitCode = 1;
    try {
        exitCode = ProgramMain();
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // The command line's values go last, after the platform's clean-up.
    FinalizePlatform();
    ClearCommandLineSettings();
    return exitCode;
}

} // namespace ondavera
