// Entry point only: the program's start-up lives in the core library and its composition
// in the app library.
#include "app/composition.h"
#include "core/instance/program.h"

#include <sys/resource.h>

namespace {

// Item files, playlists, logs, streams and every network connection take a descriptor; the
// usual soft limit of 1,024 is far below what the system allows the program.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    RaiseDescriptorLimit();
    ondavera::ComposeProgram();
    return ondavera::RunProgram(argc, argv);
}
