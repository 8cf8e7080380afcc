#pragma once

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
// Waits for the process; its exit code, or -1 when a signal ended it.
int WaitForProcess(pid_t pid);
// Hands `path` to ServerUser().
void HandToServerUser(const std::string& path);
// A fresh folder under /tmp (whatever TMPDIR says: the server user must reach it and socket
// paths stay short), readable by everyone.
std::string MakeServerRoot(const std::string& prefix);

} // namespace ondavera::test
