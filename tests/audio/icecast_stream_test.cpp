#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "audio/network/url_source.h"
#include "playlist/items/stream_item.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ondavera::test {
namespace {

// A child process started with argv (no shell) and stopped by its process id.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& argv, const std::filesystem::path& log) {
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
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    bool Running() const { return pid_ > 0; }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// One HTTP/1.0 request to 127.0.0.1:port; the whole answer, empty when nobody answers.
std::string Get(int port, const std::string& target, bool admin = false) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        if (admin) {
            request += "Authorization: Basic YWRtaW46YWRtaW5wdw==\r\n"; // admin:adminpw
        }
        request += "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// icecast2 on a free loopback port with a generated configuration, fed by ffmpeg.
class IcecastStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/icecast2", X_OK) != 0) {
            GTEST_SKIP() << "icecast2 is not installed";
        }
        port = FreePort();
        // icecast started by root runs as nobody: its folders must be open to that user.
        chmod(dir.Path().c_str(), 0755);
        std::filesystem::create_directories(dir.Path() / "log");
        chmod((dir.Path() / "log").c_str(), 0777);
        std::ofstream(dir.Path() / "icecast.xml")
            << "<icecast><limits><sources>2</sources></limits>"
               "<authentication><source-password>srcpw</source-password><admin-user>admin</admin-user>"
               "<admin-password>adminpw</admin-password></authentication><hostname>127.0.0.1</hostname>"
               "<listen-socket><port>"
            << port
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>1</fileserve>"
               "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
            << (dir.Path() / "log").string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
               "</paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
               "</logging><security><chroot>0</chroot>"
            << (getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
            << "</security></icecast>";
        const std::string tone = (dir.Path() / "tone.mp3").string();
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=441:duration=3 "
                               "-ac 2 -c:a libmp3lame -b:a 128k '" + tone + "'").c_str()),
                  0);
        module = audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}}));
        module->InitDevice(1, 0);
        StartServer();
    }
    void TearDown() override {
        feeder.reset();
        server.reset();
        if (module) {
            audio.Instance().WaitUntilIdle();
            module->ReleaseDevice(1);
        }
    }
    void StartServer(const std::string& title = "Artist - Title") {
        server = std::make_unique<TChild>(
            std::vector<std::string>{"icecast2", "-c", (dir.Path() / "icecast.xml").string()}, dir.Path() / "server.out");
        ASSERT_TRUE(server->Running());
        ASSERT_TRUE(Eventually([&] { return !Get(port, "/status-json.xsl").empty(); }));
        feeder = std::make_unique<TChild>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                                     (dir.Path() / "tone.mp3").string(), "-c", "copy", "-content_type", "audio/mpeg",
                                     "-ice_name", "Radio One", "-f", "mp3",
                                     "icecast://source:srcpw@127.0.0.1:" + std::to_string(port) + "/live"},
            dir.Path() / "feeder.out");
        ASSERT_TRUE(Eventually([&] { return Get(port, "/status-json.xsl").find("/live") != std::string::npos; }));
        SetTitle(title);
    }
    void SetTitle(const std::string& title) {
        std::string encoded;
        for (char c : title) {
            encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        }
        EXPECT_NE(Get(port, "/admin/metadata?mount=/live&mode=updinfo&song=" + encoded, true).find("200"),
                  std::string::npos);
    }
    int Listeners() {
        const std::string status = Get(port, "/status-json.xsl");
        const std::size_t at = status.find("\"listeners\":");
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 12);
    }
    Ref<TBaseBassURLSource> Build() {
        auto item = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
        item->SetURL("http://127.0.0.1:" + std::to_string(port) + "/live");
        Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
        Ref<IAudioSource> built = item->BuildSource(device, nullptr);
        return Ref<TBaseBassURLSource>(dynamic_cast<TBaseBassURLSource*>(built.get()));
    }

    TTempDir dir;
    TAudioInstance audio;
    Ref<TBassAudioModule> module;
    int port = 0;
    std::unique_ptr<TChild> server;
    std::unique_ptr<TChild> feeder;
};

TEST_F(IcecastStreamTest, TwoPlayersOneListenerAndBackAfterTheServerWasAway) {
    Ref<TBaseBassURLSource> a = Build();
    Ref<TBaseBassURLSource> b = Build();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(Eventually([&] { return Listeners() == 1; })) << Listeners();
    EXPECT_EQ(a->SharedStream()->GetStationName(), "Radio One");
    EXPECT_TRUE(Eventually([&] { return a->GetDynamicTitle() == "Artist - Title"; })) << a->GetDynamicTitle();

    feeder.reset();
    server.reset();
    EXPECT_TRUE(Eventually([&] { return b->GetDynamicTitle() == "Reconnecting..."; })) << b->GetDynamicTitle();
    StartServer("Next - Song");
    EXPECT_TRUE(Eventually([&] { return b->GetDynamicTitle() == "Next - Song"; })) << b->GetDynamicTitle();
    EXPECT_TRUE(Eventually([&] { return Listeners() == 1; })) << Listeners();
    a = nullptr;
    b = nullptr;
    EXPECT_TRUE(Eventually([&] { return Listeners() == 0; })) << Listeners();
}

} // namespace
} // namespace ondavera::test
