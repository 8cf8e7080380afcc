#pragma once

#include <string>
#include <sys/types.h>

namespace ondavera::test {

// A private MariaDB server: data and socket in a fresh temporary folder, no TCP, run as an
// unprivileged user (nobody when the tests run as root), stopped by its pid. The system
// tables are installed once per build (mariadb-install-db) into a template beside the test
// executable, which every later server copies.
class TMariaDBServer {
public:
    TMariaDBServer() = default;
    ~TMariaDBServer();
    TMariaDBServer(const TMariaDBServer&) = delete;
    TMariaDBServer& operator=(const TMariaDBServer&) = delete;

    // Creates the data folder on first use, starts the server and waits until it answers.
    void Start();
    // Returns once the server process has ended.
    void Stop();
    bool Running() const { return pid_ > 0; }

    // The socket file: the "host" of a connection.
    const std::string& Socket() const { return socket_; }
    // The administrator, without password.
    static std::string User() { return "root"; }
    // An empty database made at start.
    static std::string Database() { return "test"; }

private:
    void Create();

    std::string TmpFolder() const { return root_ + "/tmp"; }
    std::string root_;
    std::string dataFolder_;
    std::string socket_;
    pid_t pid_ = -1;
};

// The server shared by the tests of one executable, started when first asked for.
TMariaDBServer& SharedMariaDBServer();
// Stops and removes the shared server, if one was started.
void ShutDownSharedMariaDBServer();

} // namespace ondavera::test
