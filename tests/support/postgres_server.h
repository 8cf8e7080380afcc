#pragma once

#include <string>
#include <sys/types.h>

namespace ondavera::test {

// A private PostgreSQL 15 server: its data and socket in a fresh temporary folder, no TCP,
// run as an unprivileged user (nobody when the tests run as root), stopped by its pid.
class TPostgresServer {
public:
    TPostgresServer() = default;
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // Creates the cluster on first use, starts the server and waits until it answers.
    void Start();
    // Fast shutdown; returns once the server process has ended.
    void Stop();
    bool Running() const { return pid_ > 0; }

    // The socket folder: the "host" of a connection.
    const std::string& SocketFolder() const { return socketFolder_; }
    int Port() const { return 54329; }
    static std::string User() { return "postgres"; }
    static std::string Database() { return "postgres"; }

private:
    void Create();

    std::string root_;
    std::string dataFolder_;
    std::string socketFolder_;
    pid_t pid_ = -1;
};

// The server shared by the tests of one executable, started when first asked for; a test
// that stops it starts it again.
TPostgresServer& SharedPostgresServer();
// Stops and removes the shared server, if one was started.
void ShutDownSharedPostgresServer();

} // namespace ondavera::test
