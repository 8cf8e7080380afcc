#pragma once

#include "database/sql/sql.h"
#include "support/mariadb_server.h"
#include "support/postgres_server.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/types.h>

namespace ondavera::test {

// Where the shared test server answers.
inline TZConnectionInfo PostgresInfo(const std::string& database = TPostgresServer::Database()) {
    TPostgresServer& server = SharedPostgresServer();
    TZConnectionInfo info;
    info.Protocol = "postgresql-8";
    info.Host = server.SocketFolder();
    info.Port = server.Port();
    info.Database = database;
    info.User = TPostgresServer::User();
    return info;
}

// Where the shared MariaDB test server answers.
inline TZConnectionInfo MariaDBInfo() {
    TMariaDBServer& server = SharedMariaDBServer();
    TZConnectionInfo info;
    info.Protocol = "mariadb";
    info.Host = server.Socket();
    info.Database = TMariaDBServer::Database();
    info.User = TMariaDBServer::User();
    return info;
}

// Stops the process with SIGSTOP and returns once it is stopped (the signal takes effect a
// moment later); false when it cannot be stopped.
inline bool StopProcess(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) {
        return false;
    }
    for (int i = 0; i < 3000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // "pid (name) state ...": the name may hold blanks and brackets.
        const std::size_t name = std::getline(stat, line) ? line.rfind(')') : std::string::npos;
        if (name == std::string::npos || name + 2 >= line.size()) {
            return false; // gone
        }
        const char state = line[name + 2];
        if (state == 'T') {
            return true;
        }
        if (state == 'Z' || state == 'X') {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace ondavera::test
