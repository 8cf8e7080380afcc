#include "support/icecast_server.h"

#include "support/threads.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

extern char** environ;

namespace ondavera::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// Binds a socket to the loopback port (0: any free one) and answers the port bound, 0 when the
// port is taken. The socket is closed again.
int BindLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(port);
    socklen_t len = sizeof addr;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    return bound ? ntohs(addr.sin_port) : 0;
}

// A free port whose next port is free too (the Shoutcast socket takes both).
int FreePortPair() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = BindLoopback(0);
        if (port > 0 && port < 65535 && BindLoopback(port + 1) > 0) {
            return port;
        }
    }
    return 0;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(port);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Kill(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace

bool TIcecastServer::Installed() {
    return access("/usr/bin/icecast2", X_OK) == 0;
}

TIcecastServer::TIcecastServer(const std::string& shoutcastMount)
    : folder_(dir_.Path()), shoutcastMount_(shoutcastMount) {
    std::filesystem::create_directories(folder_ / "log");
    chmod(folder_.c_str(), 0755);
    chmod((folder_ / "log").c_str(), 0777);
    WriteConfig();
}

// Free ports are only free until somebody binds them: the configuration is written again with
// new ones when another server took them first.
void TIcecastServer::WriteConfig() {
    port_ = FreePortPair();
    if (!shoutcastMount_.empty()) {
        do {
            shoutcastPort_ = FreePortPair();
        } while (shoutcastPort_ == port_ || shoutcastPort_ == port_ + 1 || shoutcastPort_ + 1 == port_);
    }
    std::ofstream config(folder_ / "icecast.xml", std::ios::trunc);
    config << "<icecast><location>" << folder_.string() << "</location><limits><sources>4</sources></limits>"
              "<authentication><source-password>srcpw</source-password><admin-user>admin</admin-user>"
              "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
              "<listen-socket><port>"
           << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket>";
    if (!shoutcastMount_.empty()) {
        config << "<listen-socket><port>" << shoutcastPort_
               << "</port><bind-address>127.0.0.1</bind-address><shoutcast-mount>" << shoutcastMount_
               << "</shoutcast-mount></listen-socket>";
    }
    config << "<fileserve>1</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>"
           << (folder_ / "log").string()
           << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
              "</paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
              "</logging><security><chroot>0</chroot>"
           << (getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
           << "</security></icecast>";
}

TIcecastServer::~TIcecastServer() {
    Stop();
}

bool TIcecastServer::Start() {
    // The server that answers must be this one (its location is its folder): another test's
    // server may have bound the port between choosing it and this server's start.
    const std::string location = "\"location\":\"" + folder_.string() + "\"";
    for (int attempt = 0; attempt < 5; ++attempt) {
        server_ = Spawn({"icecast2", "-c", (folder_ / "icecast.xml").string()}, folder_ / "server.out");
        if (server_ <= 0) {
            return false;
        }
        bool ended = false;
        const bool ours = WaitUntil([&] {
            ended = waitpid(server_, nullptr, WNOHANG) == server_;
            return ended || Status().find(location) != std::string::npos;
        });
        if (ours && !ended) {
            return true;
        }
        if (ended) {
            server_ = -1;
        }
        Kill(server_);
        WriteConfig();
    }
    return false;
}

void TIcecastServer::Stop() {
    stopFeeding_.store(true);
    if (shoutcastFeeder_.joinable()) {
        shoutcastFeeder_.join();
    }
    Kill(feeder_);
    Kill(server_);
}

std::string TIcecastServer::Get(const std::string& target, int port) const {
    const int fd = Connect(port ? port : port_);
    if (fd < 0) {
        return {};
    }
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

bool TIcecastServer::FeedIcecast(const std::string& mp3, const std::string& mount) {
    feeder_ = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", mp3, "-c", "copy",
                     "-content_type", "audio/mpeg", "-f", "mp3",
                     "icecast://source:srcpw@127.0.0.1:" + std::to_string(port_) + "/" + mount},
                    folder_ / "feeder.out");
    return feeder_ > 0 && WaitUntil([&] { return Status().find("/" + mount) != std::string::npos; });
}

bool TIcecastServer::FeedShoutcast(const std::string& mp3) {
    std::ifstream in(mp3, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = Connect(shoutcastPort_ + 1);
    if (fd < 0 || data.empty()) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    const std::string login = "srcpw\r\n";
    send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    char answer[64] = {};
    const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
    if (n <= 0 || std::string(answer).find("OK2") == std::string::npos) {
        close(fd);
        return false;
    }
    const std::string headers = "content-type:audio/mpeg\r\nicy-name:Test\r\nicy-br:64\r\n\r\n";
    send(fd, headers.data(), headers.size(), MSG_NOSIGNAL);
    stopFeeding_.store(false);
    // About 64 kbit/s: enough to keep the source alive.
    shoutcastFeeder_ = std::thread([this, fd, data = std::move(data)] {
        std::size_t at = 0;
        while (!stopFeeding_.load()) {
            const std::size_t chunk = std::min<std::size_t>(800, data.size() - at);
            if (send(fd, data.data() + at, chunk, MSG_NOSIGNAL) < 0) {
                break;
            }
            at = (at + chunk) % data.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    });
    return WaitUntil([&] { return Status().find(shoutcastMount_) != std::string::npos; });
}

} // namespace ondavera::test
