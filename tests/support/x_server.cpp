/*
 * Walks up the display numbers, launches a server on one that looks free, and returns it only if
 * the lock file then holds its pid.
 */
#include "support/x_server.h"

#include <filesystem>
#include <fstream>

namespace ondavera::test {

TXServer StartOwnXServer(int first, const std::function<pid_t(const std::string& display)>& start,
                         const std::function<bool(const std::string& display, pid_t& pid)>& answers,
                         const std::function<void(pid_t& pid)>& stop) {
    // Skipped numbers use up tries too: from 90, the last one looked at is 109.
    for (int n = first, tries = 0; tries < 20; ++n, ++tries) {
        const std::string number = std::to_string(n);
        const std::string lock = "/tmp/.X" + number + "-lock";
        if (std::filesystem::exists(lock) || std::filesystem::exists("/tmp/.X11-unix/X" + number)) {
            continue;
        }
        TXServer server{":" + number, start(":" + number)};
        if (server.pid <= 0) {
            return {};
        }
        const bool up = answers(server.display, server.pid);
        // Stays 0 if the lock is missing or unreadable, which matches no live pid.
        pid_t owner = 0;
        std::ifstream(lock) >> owner;
        if (up && server.pid > 0 && owner == server.pid) {
            return server;
        }
        // Not positive once `answers` has seen the server end.
        if (server.pid > 0) {
            stop(server.pid);
        }
    }
    return {};
}

} // namespace ondavera::test
