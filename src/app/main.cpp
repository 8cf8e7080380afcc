// Entry point only: the program's start-up lives in the core library.
#include "core/command_line.h"
#include "core/crash_handler.h"
#include "core/platform.h"

int main(int argc, char** argv) {
    ondavera::InitializePlatform();
    ondavera::InstallCrashHandler();
    ondavera::SetCommandLine(argc, argv);
    ondavera::ParseCommandLine();
    ondavera::ClearCommandLineSettings();
    ondavera::FinalizePlatform();
    return 0;
}
