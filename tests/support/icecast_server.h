#pragma once

#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>

namespace ondavera::test {

// icecast2 on free loopback ports with a generated configuration in a folder of its own,
// started and stopped by its process id (when started as root it drops to "nobody", so its
// folder is opened to all).
// Source password "srcpw", administrator "admin" with "adminpw". With `shoutcastMount` it
// also listens on a Shoutcast-compatible socket (ShoutcastPort(), its source protocol on the
// port after it) for that mount.
class TIcecastServer {
public:
    static bool Installed();

    explicit TIcecastServer(const std::string& shoutcastMount = {});
    ~TIcecastServer();
    TIcecastServer(const TIcecastServer&) = delete;
    TIcecastServer& operator=(const TIcecastServer&) = delete;

    // Starts the server and waits until it answers; false when it does not.
    bool Start();
    void Stop();
    int Port() const { return port_; }
    int ShoutcastPort() const { return shoutcastPort_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // One GET on loopback: the whole answer, empty when nobody answers.
    std::string Get(const std::string& target, int port = 0) const;
    std::string Status() const { return Get("/status-json.xsl"); }

    // Feeds `mp3` (looped) to `mount` through the Icecast source protocol (ffmpeg) and waits
    // until the mount is listed; false when it is not.
    bool FeedIcecast(const std::string& mp3, const std::string& mount);
    // Feeds `mp3` (looped) through the Shoutcast source protocol and waits until the mount
    // is listed.
    bool FeedShoutcast(const std::string& mp3);

private:
    void WriteConfig();

    TTempDir dir_;
    std::filesystem::path folder_;
    std::string shoutcastMount_;
    int port_ = 0;
    int shoutcastPort_ = 0;
    pid_t server_ = -1;
    pid_t feeder_ = -1;
    std::atomic<bool> stopFeeding_{false};
    std::thread shoutcastFeeder_;
};

} // namespace ondavera::test
