#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace ondavera::test {

// A private PulseAudio server with one null sink "null": its socket and state in a fresh
// temporary folder, run as an unprivileged user (nobody when the tests run as root), taking
// anonymous clients, stopped by its pid. Start() also points PULSE_SERVER at it, so that ALSA's
// "pulse" plugin and pactl find it.
class TPulseServer {
public:
    TPulseServer() = default;
    ~TPulseServer();
    TPulseServer(const TPulseServer&) = delete;
    TPulseServer& operator=(const TPulseServer&) = delete;

    // Waits (bounded) until the server answers; false when it never did.
    bool Start();
    void Stop();
    const std::string& Server() const { return server_; }
    // What pactl prints for these arguments against this server.
    std::string Pactl(const std::vector<std::string>& args) const;

private:
    std::string folder_;
    std::string server_;
    pid_t pid_ = -1;
};

} // namespace ondavera::test
