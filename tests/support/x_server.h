#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

namespace ondavera::test {

// An X server on a display number of the test's own. Tests of several binaries, and other test
// runs, start X servers too: numbers in use (a lock file or a socket) are skipped, and a number is
// ours only once its lock names our server, since a server already there answers in place of ours,
// which then ends at once.
struct TXServer {
    std::string display; // ":n"
    pid_t pid = -1;      // -1: none came up
};

// Tries up to 20 numbers from `first`. `start` starts a server on a display and answers its pid
// (<= 0: it cannot start, and no other number is tried); `answers` waits until the server answers,
// setting the pid to -1 when the server has ended; `stop` ends a server that is not ours.
TXServer StartOwnXServer(int first, const std::function<pid_t(const std::string& display)>& start,
                         const std::function<bool(const std::string& display, pid_t& pid)>& answers,
                         const std::function<void(pid_t& pid)>& stop);

} // namespace ondavera::test
