// The network remote's command service spoken to by curl as an independent client, and the
// RPC client and "RPC" command against a recording server of the test's own.
#include "remote/network_remote.h"
#include "remote/network_server.h"

#include "core/instance/module.h"
#include "core/text/md5.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "serial_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using test::LogTexts;
using test::SerialFixture;
using test::TMessageRecorder;

struct TAnswer {
    int status = 0;
    std::string body;
};

// A free loopback port: bound and released again.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A server that records the requests it gets and answers as the service would.
class TRecordingServer {
public:
    TRecordingServer() {
        server_.Post("/bin", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
            authorizations_.push_back(request.get_header_value("Authorization"));
            response.set_content("<Result>true</Result>", "text/xml");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            ended_.store(true, std::memory_order_release);
        });
        // A stop before the loop runs would not reach it, and joining would then wait for ever.
        while (!server_.is_running() && !ended_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ~TRecordingServer() {
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }
    std::vector<std::string> Bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> Authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> authorizations_;
};

class NetworkRemoteTest : public SerialFixture {
protected:
    void SetUp() override {
        SerialFixture::SetUp();
        module_ = Ref<IModule>(MakeRef<TRemObjectsModule>(&instance_));
        module_->Initialize();
    }
    void TearDown() override {
        module_->Finalize();
        module_ = nullptr;
        SerialFixture::TearDown();
    }

    // A network remote as the settings make it (Port 0: a port the system chooses), in the
    // controller's list, started.
    Ref<TRemObjectsRemote> Start(const std::string& extra = "") {
        const std::string section = "Remote" + std::to_string(controller_->GetCount());
        config_->WriteString(ccRemote, section, "Type", "Network");
        config_->WriteString(ccRemote, section, "Port", "0");
        config_->WriteString(ccRemote, section, "BindAddress", "127.0.0.1");
        if (!extra.empty()) {
            config_->WritePassword(ccRemote, section, "Password", extra);
        }
        auto remote = MakeRef<TRemObjectsRemote>(&instance_);
        remote->LoadConfig(section);
        controller_->Add(Ref<IRemote>(remote));
        remote->Start();
        return remote;
    }

    // curl posting `body` to the remote's `path`; -u `user` when given.
    TAnswer Curl(int port, const std::string& body, const std::string& path = "/soap",
                 const std::string& user = "") {
        const std::string file = (dir_.Path() / "request.xml").string();
        std::ofstream(file, std::ios::binary) << body;
        std::string command = "curl -s -S --max-time 60 -o - -w '\\n%{http_code}' -H 'Content-Type: text/xml' "
                              "--data-binary @" + file;
        if (!user.empty()) {
            command += " -u '" + user + "'";
        }
        command += " http://127.0.0.1:" + std::to_string(port) + path;
        TAnswer answer;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            answer.body.append(buffer, n);
        }
        ::pclose(pipe);
        const std::size_t last = answer.body.rfind('\n');
        if (last != std::string::npos) {
            answer.status = std::atoi(answer.body.c_str() + last + 1);
            answer.body.erase(last);
        }
        return answer;
    }

    // The texts the remote fired, as they left it, and forgets them.
    std::vector<std::string> Fired() {
        instance_.WaitUntilIdle();
        std::vector<std::string> texts;
        for (const TMessageRecorder::TRecord& r : fired_->Records()) {
            if (r.message->GetMessageType() == "REMOTE_COMMAND") {
                texts.push_back(r.message->GetData(0).As<std::string>());
            }
        }
        Record(nullptr);
        return texts;
    }
    void Record(TRemObjectsRemote* remote) {
        if (remote) {
            recorded_ = remote;
        }
        fired_ = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Sync);
        fired_->MessageQueue()->Subscribe(recorded_);
    }

    Ref<IModule> module_;
    Ref<TMessageRecorder> fired_;
    TRemObjectsRemote* recorded_ = nullptr;
};

TEST_F(NetworkRemoteTest, EachPathTakesTheEnvelopeAndOneLeadingLineFeedIsDropped) {
    auto remote = Start();
    ASSERT_GT(remote->GetListeningPort(), 0);
    EXPECT_EQ(remote->GetCaption(), "Network/SOAP (Port 0)");
    Record(remote.get());
    struct TCase {
        std::string path, command, fired;
    };
    const TCase cases[] = {
        {"/", "PLAY", "PLAY"},
        {"/bin", "\nPLAY", "PLAY"},
        {"/soap", "\n\nPLAY", "\nPLAY"},
        {"/soap", "A & B <1>\r", "A & B <1>\r"},
    };
    for (const TCase& c : cases) {
        const TAnswer answer = Curl(remote->GetListeningPort(), CommandServiceRequest(c.command), c.path);
        EXPECT_EQ(answer.status, 200) << c.path;
        EXPECT_NE(answer.body.find("ExecuteCommandResponse"), std::string::npos);
        EXPECT_NE(answer.body.find("<Result>true</Result>"), std::string::npos) << answer.body;
        EXPECT_EQ(Fired(), std::vector<std::string>{c.fired});
    }
    // The controller trims what the service left.
    TakeExecuted();
    Curl(remote->GetListeningPort(), CommandServiceRequest("\n\nPLAY;ON AIR"));
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"PLAY", "ON AIR"}));
    Fired();
    // No password: accepted, with a warning at start.
    bool warned = false;
    for (const std::string& text : LogTexts(*logger_, lcWarning)) {
        warned |= text.find("without a password") != std::string::npos;
    }
    EXPECT_TRUE(warned);

    // What is not the operation's envelope fires nothing.
    for (const std::string& body : {std::string("PLAY"), std::string("<Envelope><Body/></Envelope>"),
                                    std::string("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>")}) {
        EXPECT_EQ(Curl(remote->GetListeningPort(), body).status, 400) << body;
    }
    EXPECT_TRUE(Fired().empty());
}

TEST_F(NetworkRemoteTest, TheRemoteStartedLastServesAndStoppingEitherEmptiesTheHook) {
    const std::string request = CommandServiceRequest("PLAY");
    auto first = Start();
    auto second = Start();
    const int port1 = first->GetListeningPort();
    const int port2 = second->GetListeningPort();
    ASSERT_GT(port1, 0);
    ASSERT_GT(port2, 0);
    Record(second.get());
    EXPECT_NE(Curl(port1, request).body.find("<Result>true</Result>"), std::string::npos);
    EXPECT_EQ(Fired(), std::vector<std::string>{"PLAY"});
    TakeExecuted();

    first->Stop();
    const TAnswer answer = Curl(port2, request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("<Result>false</Result>"), std::string::npos) << answer.body;
    EXPECT_TRUE(Fired().empty());
    EXPECT_TRUE(TakeExecuted().empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(NetworkRemoteTest, APortInUseFailsTheStartAndIsLogged) {
    auto first = Start();
    config_->WriteString(ccRemote, "Taken", "Type", "Network");
    config_->WriteInteger(ccRemote, "Taken", "Port", first->GetListeningPort());
    config_->WriteString(ccRemote, "Taken", "BindAddress", "127.0.0.1");
    auto second = MakeRef<TRemObjectsRemote>(&instance_);
    second->LoadConfig("Taken");
    second->Start();
    EXPECT_FALSE(second->GetStarted());
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error starting remote Network: ", 0), 0u) << errors[0];
    // The first keeps serving.
    Record(first.get());
    Curl(first->GetListeningPort(), CommandServiceRequest("PLAY"));
    EXPECT_EQ(Fired(), std::vector<std::string>{"PLAY"});

    config_->WriteInteger(ccRemote, "Taken", "Port", 65536);
    EXPECT_THROW(second->LoadConfig("Taken"), ERangeError);
}

TEST_F(NetworkRemoteTest, WithAPasswordOnlyTheRightOneIsServed) {
    const std::string secret = "on air!";
    auto remote = Start(LowerCase(MD5Text(secret.data(), secret.size())));
    Record(remote.get());
    const int port = remote->GetListeningPort();
    const std::string request = CommandServiceRequest("PLAY");
    struct TCase {
        std::string user;
        int status;
    };
    for (const TCase& c : {TCase{"", 403}, TCase{"studio:wrong", 403}, TCase{"studio:on air", 403},
                           TCase{"studio:on air!", 200}, TCase{":on air!", 200}}) {
        const TAnswer answer = Curl(port, request, "/soap", c.user);
        EXPECT_EQ(answer.status, c.status) << c.user;
        EXPECT_EQ(Fired().size(), c.status == 200 ? 1u : 0u) << c.user;
    }
    for (const std::string& text : LogTexts(*logger_, lcWarning)) {
        EXPECT_EQ(text.find("without a password"), std::string::npos);
    }
}

TEST_F(NetworkRemoteTest, AnOversizedBodyIsRefusedFromItsLengthUnread) {
    auto remote = Start();
    Record(remote.get());
    // curl sends a body 16 times the bound; the answer comes without the service reading it.
    const std::string large = CommandServiceRequest(std::string(16 * kCommandServiceBodyLimit, 'A'));
    EXPECT_EQ(Curl(remote->GetListeningPort(), large).status, 413);

    // Announced but never sent: the answer still comes.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(remote->GetListeningPort()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string head = "POST /soap HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n";
    ASSERT_EQ(::send(s, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    char buffer[256] = {};
    std::string reply;
    for (ssize_t n; reply.find("\r\n\r\n") == std::string::npos && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    // Answered without the body, and the connection is not kept.
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_TRUE(Fired().empty());
}

TEST_F(NetworkRemoteTest, NoStartedRemoteAnswersFalse) {
    EXPECT_FALSE(TRemObjectsRemote::ExecuteCommand("PLAY"));
    auto remote = Start();
    EXPECT_TRUE(TRemObjectsRemote::ExecuteCommand("PLAY"));
    remote->Stop();
    EXPECT_FALSE(TRemObjectsRemote::ExecuteCommand("PLAY"));
    EXPECT_EQ(remote->GetListeningPort(), 0);
}

TEST(CommandServiceClientTest, ClientsAreAddressesThisComputerAndIPv6Sites) {
    using command_service::ClientKey;
    const struct {
        const char* address;
        const char* client;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"::ffff:192.168.1.10", "192.168.1.10"},
        {"192.168.1.11", "192.168.1.11"},
        // Every process of this computer, whatever loopback address it sends from.
        {"127.0.0.1", "127.0.0.0/8"},
        {"127.0.0.201", "127.0.0.0/8"},
        {"::ffff:127.9.8.7", "127.0.0.0/8"},
        // One site holds a /64 and may send from any address of it.
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientKey(c.address), c.client) << c.address;
    }
}

TEST(RPCCommandTest, OnlyRPCInCapitalsWithAURLAndACommandMatches) {
    struct TCase {
        std::string text;
        bool match;
        std::string url, command;
    };
    const TCase cases[] = {
        {"RPC http://a:9300/bin PLAYLIST 1 NEXT", true, "http://a:9300/bin", "PLAYLIST 1 NEXT"},
        {"RPC \t http://a/bin   PLAY  ", true, "http://a/bin", "PLAY  "},
        {"RPC http://a/bin PLAY\nSTOP", true, "http://a/bin", "PLAY"},
        {"rpc http://a/bin PLAY", false, "", ""},
        {"RPC http://a/bin", false, "", ""},
        {"RPC http://a/bin ", true, "http://a/bin", ""},
        {"RPChttp://a/bin PLAY", false, "", ""},
        {"RPC", false, "", ""},
        {" RPC http://a/bin PLAY", false, "", ""},
    };
    for (const TCase& c : cases) {
        std::string url;
        std::string command;
        EXPECT_EQ(ParseRPCCommand(c.text, url, command), c.match) << c.text;
        if (c.match) {
            EXPECT_EQ(url, c.url) << c.text;
            EXPECT_EQ(command, c.command) << c.text;
        }
    }
}

TEST_F(NetworkRemoteTest, RPCForwardsTheFirstPartAndTheRestRunsHere) {
    TRecordingServer peer;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/bin";
    controller_->ExecuteCommand("RPC " + url + " PLAYLIST 1 NEXT; ON AIR");
    EXPECT_EQ(TakeExecuted(), (std::vector<std::string>{"RPC " + url + " PLAYLIST 1 NEXT", "ON AIR"}));
    ASSERT_EQ(peer.Bodies(), std::vector<std::string>{CommandServiceRequest("PLAYLIST 1 NEXT")});
    EXPECT_EQ(peer.Authorizations(), std::vector<std::string>{""});
    controller_->ExecuteCommand("rpc " + url + " PLAY");
    TakeExecuted();
    EXPECT_EQ(peer.Bodies().size(), 1u);
    EXPECT_TRUE(Errors().empty());

    // Credentials in the address travel as basic authentication, not in the request line.
    ExecuteCommandRPC("http://studio:on%20air@127.0.0.1:" + std::to_string(peer.Port()) + "/bin", "PLAY");
    EXPECT_EQ(peer.Authorizations().back(), "Basic c3R1ZGlvOm9uIGFpcg==");
}

TEST_F(NetworkRemoteTest, OneCommandTextMakesSixteenRPCCallsAtMostInOrder) {
    TRecordingServer peer;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/bin";
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        text += "RPC " + url + " PLAY " + std::to_string(i) + "; ";
        if (i < kRPCCallsPerCommand) {
            expected.push_back(CommandServiceRequest("PLAY " + std::to_string(i)));
        }
    }
    controller_->ExecuteCommand(text + "ON AIR");
    const std::vector<std::string> executed = TakeExecuted();
    ASSERT_EQ(executed.size(), 17u);
    EXPECT_EQ(executed.back(), "ON AIR");
    EXPECT_EQ(peer.Bodies(), expected);
    EXPECT_EQ(Errors(), std::vector<std::string>{"A command holds more than 16 RPC calls; 4 of them were not made"});
}

TEST_F(NetworkRemoteTest, RPCToTheRealServiceAndItsFailuresNeverShowThePassword) {
    const std::string secret = "s3cret";
    auto remote = Start(LowerCase(MD5Text(secret.data(), secret.size())));
    Record(remote.get());
    const std::string at = "127.0.0.1:" + std::to_string(remote->GetListeningPort()) + "/bin";
    ExecuteCommandRPC("http://x:" + secret + "@" + at, "\nPLAY");
    EXPECT_EQ(Fired(), std::vector<std::string>{"PLAY"});
    try {
        ExecuteCommandRPC("http://x:wr0ng@" + at, "PLAY");
        ADD_FAILURE() << "a refused call returned";
    } catch (const EOndavera& e) {
        EXPECT_NE(std::string(e.what()).find("403"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wr0ng"), std::string::npos) << e.what();
    }

    // Nobody listens: logged by the command, within the call's time-outs.
    const std::string closed = "http://x:wr0ng@127.0.0.1:" + std::to_string(FreePort()) + "/bin";
    controller_->ExecuteCommand("RPC " + closed + " PLAY");
    instance_.WaitUntilIdle();
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error executing RPC call: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].find("wr0ng"), std::string::npos) << errors[0];
    EXPECT_THROW(ExecuteCommandRPC("not a url", "PLAY"), EOndavera);
    EXPECT_THROW(ExecuteCommandRPC("file:///etc/passwd", "PLAY"), EOndavera);
}

} // namespace

} // namespace ondavera
