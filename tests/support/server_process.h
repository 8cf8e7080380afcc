#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ondavera::test {

// The user a test server runs as: nobody when the tests run as root (the servers refuse
// root), else the tests' own user.
struct TRunAs {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
TRunAs ServerUser();

// Starts `args` in `folder` as ServerUser(), in its own process group, its output going to
// "server.log" there. A test that dies takes the process with it: `deathSignal` is the
// server's own fast shut-down (SIGINT for PostgreSQL, SIGTERM for MariaDB, which ignores
// SIGINT).
pid_t SpawnServerProcess(std::vector<std::string> args, const std::string& folder, int deathSignal);
// Polls `answers` until it is true. When the server process `pid` ends first, or after a limit
// that only catches a server that never comes up (the server is then ended with `stopSignal`),
// `pid` becomes -1 and std::runtime_error names `server`.
void WaitUntilServerAnswers(pid_t& pid, const std::function<bool()>& answers, const std::string& server,
                            int stopSignal);
// Sends `signal` and waits for the process; `pid` becomes -1. Nothing when it is not running.
void StopServerProcess(pid_t& pid, int signal);
// Waits for the process; its exit code, or -1 when a signal ended it.
int WaitForProcess(pid_t pid);
// Hands `path` to ServerUser().
void HandToServerUser(const std::string& path);
// Hands `folder` and everything below it to ServerUser().
void HandTreeToServerUser(const std::string& folder);
// A fresh folder under /tmp (whatever TMPDIR says: the server user must reach it and socket
// paths stay short), readable by everyone.
std::string MakeServerRoot(const std::string& prefix);

} // namespace ondavera::test
