// Entry point only: the program's start-up lives in the core library and its composition
// in the app library.
#include "app/composition.h"
#include "core/instance/program.h"
#include "core/platform/termination.h"

#include <fstream>

#include <sys/resource.h>

namespace {

// Item files, playlists, logs, streams and every network connection take a descriptor; the
// usual soft limit of 1,024 is far below what the system allows the program.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    rlim_t allowed = limit.rlim_max;
    if (allowed == RLIM_INFINITY) {
        // The kernel refuses an unlimited count of open files; its own ceiling is the most.
        allowed = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> allowed;
    }
    if (limit.rlim_cur < allowed) {
        limit.rlim_cur = allowed;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    // SIGTERM, SIGINT and SIGHUP end the run as closing the window does (exit code 0).
    ondavera::TTerminationSignals terminationSignals;
    // The start cannot be cut short; a signal during it is answered once the windows can end
    // the run, and only that end is bounded in time.
    ondavera::SetTerminationBoundHeld(true);
    ondavera::ComposeProgram();
    return ondavera::RunProgram(argc, argv);
}
