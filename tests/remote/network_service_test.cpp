// The network command service as the program loads it, attacked the way a server on a network
// is: endless heads, coded and unmeasured bodies, entity blow-ups, slow and idle connections,
// addresses other than loopback; and "RPC" calls to a peer that never answers while a player
// plays on the null output in real time.
#include "remote/network_remote.h"

#include "audio/audio_fixtures.h"
#include "audio/devices/output_host.h"
#include "audio/layer/null_output.h"
#include "audio/layer/output_device.h"
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/settings/ini_configuration.h"
#include "core/text/md5.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/ordinary_player_control.h"
#include "playout/playback_control.h"
#include "remote/core_remote_module.h"
#include "remote/remote_controller.h"
#include "support/message_recorder.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TMessageRecorder;
using test::TTempDir;

int Connect(int port, const std::string& address = "127.0.0.1") {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool SendAll(int s, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The status of the answer's head; 0 when the connection ends without one or nothing comes
// within `patience`.
int ReadStatus(int s, std::chrono::milliseconds patience = 60s) {
    std::string reply;
    const auto deadline = Clock::now() + patience;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd in{s, POLLIN, 0};
        if (left <= 0 || ::poll(&in, 1, static_cast<int>(left)) <= 0) {
            return 0;
        }
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return 0;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply.rfind("HTTP/1.", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// The request head with `fields` and `body` as it is, to the service's path.
std::string Request(const std::string& fields, const std::string& body) {
    return "POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml\r\n" + fields + "\r\n" + body;
}

std::string Basic(const std::string& password) {
    return "Authorization: Basic " + EncodeBase64("studio:" + password) + "\r\n";
}

std::string Length(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                          reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// An IPv4 address of this machine other than loopback; empty when it has none.
std::string OtherAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return "";
    }
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) &&
            !(a->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

class NetworkServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlaylistModel();
        RegisterCoreModule(registry_);
        RegisterCoreRemoteModule(registry_);
        RegisterRemObjectsModule(registry_);
        RegisterRemoteController();
    }
    void TearDown() override {
        if (instance_) {
            fired_ = nullptr;
            instance_->Finalize();
        }
        SetRemoteControllerCreator(nullptr);
    }

    // The program with the network remotes of `sections` ("[RemoteN]" lines each) started.
    void Start(const std::string& sections) {
        std::ofstream(dir_.Path() / "remote.ini", std::ios::binary) << sections;
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(dir_.Folder(), registry_));
        instance_->Initialize();
        Ref<IRemoteController> controller = instance_->GetRemoteController();
        controller->SetEnabled(true);
        fired_ = MakeRef<TMessageRecorder>(instance_.get(), TMessageRecorder::TKind::Sync);
        for (int i = 0; i < controller->GetCount(); ++i) {
            auto* remote = dynamic_cast<TRemObjectsRemote*>(controller->GetItem(i).get());
            ASSERT_NE(remote, nullptr);
            remotes_.push_back(remote);
            fired_->MessageQueue()->Subscribe(remote);
        }
    }
    static std::string Section(int n, const std::string& password, const std::string& extra = "") {
        std::string text = "[Remote" + std::to_string(n) + "]\r\nType=Network\r\nPort=0\r\n" + extra;
        if (!password.empty()) {
            text += "Password=base64:" + EncodeBase64(MD5Text(password.data(), password.size())) + "\r\n";
        }
        return text;
    }
    int Port(int remote) { return remotes_.at(static_cast<std::size_t>(remote))->GetListeningPort(); }
    std::size_t Fired() {
        instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
        std::size_t n = 0;
        for (const auto& r : fired_->Records()) {
            n += r.message->GetMessageType() == "REMOTE_COMMAND";
        }
        return n;
    }
    std::vector<std::string> Log(TLogCategory category) {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = instance_->GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == category) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }

    TTempDir dir_;
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
    std::vector<TRemObjectsRemote*> remotes_;
    Ref<TMessageRecorder> fired_;
};

TEST_F(NetworkServiceTest, EndlessHeadsAreCutAtTheBoundWithOrWithoutAPassword) {
    Start(Section(0, "") + Section(1, "on air!", "BindAddress=127.0.0.1\r\n"));
    constexpr std::size_t kSent = 64u << 20;
    struct TCase {
        int remote;
        std::string shape;
    };
    for (const TCase& c : {TCase{0, "lines"}, TCase{0, "one line"}, TCase{1, "lines"}, TCase{1, "one line"}}) {
        SCOPED_TRACE("remote " + std::to_string(c.remote) + ", " + c.shape);
        const int s = Connect(Port(c.remote));
        ASSERT_GE(s, 0);
        const long before = ResidentKiB();
        std::atomic<long> peak{before};
        std::atomic<bool> done{false};
        std::thread sender([&] {
            std::string head = "POST /soap HTTP/1.1\r\nHost: studio\r\n";
            if (c.shape == "one line") {
                head += "X-Pad: ";
            }
            std::string block;
            while (block.size() < 64 * 1024) {
                block += c.shape == "lines" ? "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"
                                            : std::string(64, 'a');
            }
            bool open = SendAll(s, head);
            for (std::size_t sent = 0; open && sent < kSent; sent += block.size()) {
                open = SendAll(s, block);
            }
            done = true;
        });
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), ResidentKiB());
                std::this_thread::sleep_for(5ms);
            }
        });
        EXPECT_EQ(ReadStatus(s), 431);
        ::shutdown(s, SHUT_RDWR);
        sender.join();
        sampler.join();
        ::close(s);
        EXPECT_LT(peak - before, 16 * 1024) << "KiB grown";
    }
    EXPECT_EQ(Fired(), 0u);
}

TEST_F(NetworkServiceTest, CodedOrUnmeasuredBodiesAreRefusedUnread) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=127.0.0.1\r\n"));
    const std::string envelope = CommandServiceRequest("PLAY");
    const std::string gzip = Gzip(envelope);
    const std::string brotli = Brotli(envelope);
    char chunk[16];
    std::snprintf(chunk, sizeof chunk, "%zx\r\n", envelope.size());
    struct TCase {
        std::string what;
        std::string request;
        int status;
    };
    const std::string auth = Basic(secret);
    const TCase cases[] = {
        {"chunked", Request(auth + "Transfer-Encoding: chunked\r\n", chunk + envelope + "\r\n0\r\n\r\n"), 501},
        {"gzip", Request(auth + "Content-Encoding: gzip\r\n" + Length(gzip), gzip), 415},
        {"brotli", Request(auth + "Content-Encoding: br\r\n" + Length(brotli), brotli), 415},
        {"no length", Request(auth, envelope), 411},
        {"two lengths", Request(auth + Length(envelope) + Length(envelope), envelope), 400},
        {"too long", Request(auth + "Content-Length: 65537\r\n", envelope), 413},
        {"good", Request(auth + Length(envelope), envelope), 200},
    };
    for (const TCase& c : cases) {
        const int s = Connect(Port(0));
        ASSERT_GE(s, 0);
        SendAll(s, c.request);
        EXPECT_EQ(ReadStatus(s), c.status) << c.what;
        ::close(s);
        EXPECT_EQ(Fired(), c.status == 200 ? 1u : 0u) << c.what;
    }
}

TEST_F(NetworkServiceTest, ADocumentTypeIsRefusedBeforeAnyEntityIsExpanded) {
    Start(Section(0, ""));
    // 10 KB an entity, referred to thousands of times: a command of 80 MB.
    std::string declarations = "<!ENTITY a \"" + std::string(100, 'a') + "\"><!ENTITY b \"";
    for (int k = 0; k < 100; ++k) {
        declarations += "&a;";
    }
    declarations += "\">";
    std::string command;
    for (int k = 0; k < 8000; ++k) {
        command += "&b;";
    }
    std::string envelope = CommandServiceRequest("@");
    envelope.replace(envelope.find('@'), 1, command);
    const std::size_t root = envelope.find("<SOAP-ENV:Envelope");
    const std::string blowUp = envelope.substr(0, root) + "<!DOCTYPE SOAP-ENV:Envelope [" + declarations + "]>" +
                               envelope.substr(root);
    ASSERT_LE(blowUp.size(), kCommandServiceBodyLimit);
    const std::string plain = envelope.substr(0, root) + "<!DOCTYPE SOAP-ENV:Envelope>" +
                              CommandServiceRequest("PLAY").substr(root);
    for (const std::string& body : {blowUp, plain}) {
        const int s = Connect(Port(0));
        ASSERT_GE(s, 0);
        const Clock::time_point sent = Clock::now();
        SendAll(s, Request(Length(body), body));
        EXPECT_EQ(ReadStatus(s), 400);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        ::close(s);
        std::printf("document type refused in %lld ms\n", static_cast<long long>(took.count()));
        // 100 ms is the goal; the bound leaves room for a loaded machine.
        EXPECT_LT(took, 1s);
    }
    EXPECT_EQ(Fired(), 0u);
}

TEST_F(NetworkServiceTest, SlowAndIdleConnectionsLeaveRoomForARequest) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 4096) {
        GTEST_SKIP() << "needs 4,096 descriptors";
    }
    const rlimit old = limit;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    Start(Section(0, ""));
    const int port = Port(0);
    std::vector<int> slow;
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(Connect(port));
        ASSERT_GE(slow.back(), 0);
        SendAll(slow.back(), "POST /soap HTTP/1.1\r\nHost: studio\r\n");
    }
    std::atomic<bool> done{false};
    // A byte now and then, as a slow client sends them.
    std::thread trickle([&] {
        while (!done) {
            for (int s : slow) {
                ::send(s, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(Connect(port));
        ASSERT_GE(idle.back(), 0);
    }
    const std::string envelope = CommandServiceRequest("PLAY");
    const Clock::time_point sent = Clock::now();
    const int s = Connect(port);
    ASSERT_GE(s, 0);
    SendAll(s, Request(Length(envelope), envelope));
    EXPECT_EQ(ReadStatus(s, 30s), 200);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    std::printf("answered among 100 slow and 2,000 idle connections in %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_LT(took, 1s);
    ::close(s);
    EXPECT_EQ(Fired(), 1u);
    done = true;
    trickle.join();

    // The server keeps no more than its bound of them.
    int open = 0;
    for (const std::vector<int>* group : {&slow, &idle}) {
        for (int c : *group) {
            char byte;
            const ssize_t n = ::recv(c, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            ::close(c);
        }
    }
    EXPECT_LE(open, 64);
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(NetworkServiceTest, WithoutAPasswordOnlyThisComputerIsServed) {
    const std::string other = OtherAddress();
    if (other.empty()) {
        GTEST_SKIP() << "the machine has no address besides loopback";
    }
    const std::string secret = "on air!";
    Start(Section(0, "") + Section(1, secret));
    const std::string envelope = CommandServiceRequest("PLAY");
    // Not even reachable from the network.
    EXPECT_EQ(Connect(Port(0), other), -1);
    int s = Connect(Port(0));
    ASSERT_GE(s, 0);
    SendAll(s, Request(Length(envelope), envelope));
    EXPECT_EQ(ReadStatus(s), 200);
    ::close(s);
    // With a password, every address is served.
    s = Connect(Port(1), other);
    ASSERT_GE(s, 0);
    SendAll(s, Request(Basic(secret) + Length(envelope), envelope));
    EXPECT_EQ(ReadStatus(s), 200);
    ::close(s);
    EXPECT_EQ(Fired(), 2u);
    int said = 0;
    for (const std::string& text : Log(lcWarning)) {
        said += text.find("set a password") != std::string::npos;
    }
    EXPECT_EQ(said, 1);
}

TEST_F(NetworkServiceTest, APasswordThatDoesNotDecodeKeepsTheRemoteStopped) {
    Start("[Remote0]\r\nType=Network\r\nPort=0\r\nPassword=base64:!!not*base64\r\n");
    EXPECT_FALSE(remotes_.at(0)->GetStarted());
    EXPECT_EQ(Port(0), 0);
    const std::vector<std::string> errors = Log(lcError);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Error starting remote Network: The stored password cannot be read; set it again"),
              errors.end());
}

// A peer that takes connections into its backlog and never answers.
class TBlackHole {
public:
    TBlackHole() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(socket_, 16);
        socklen_t length = sizeof a;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~TBlackHole() { ::close(socket_); }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bin"; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Players on the program's null output in real time, with a remote controller.
class NetworkRealtimeTest : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;
    void SetUp() override {
        audio_.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", kRate);
        output_ = audio_.LoadModule(std::make_unique<TNullOutputHost>());
        output_->InitDevice(1, 0);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        ASSERT_GT(devices->GetCount(), 0);
        for (int player = 0; player < 2; ++player) {
            audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, false, devices->GetItem(0));
        }
        instance_.SetLogger(Ref<ILogger>(MakeRef<TLogger>(&instance_)));
        controller_ = Ref<IRemoteController>(MakeRef<TRemoteController>(&instance_));
        instance_.SetRemoteController(controller_);
    }
    void TearDown() override {
        instance_.WaitUntilIdle();
        JoinActionRuns(&instance_);
        controller_->Finalize();
        instance_.WaitUntilIdle();
        instance_.SetRemoteController(nullptr);
        instance_.SetLogger(nullptr);
        output_->ReleaseDevice(1);
    }
    // A tone of `ms` in a WAV file of its own.
    std::string Tone(const std::string& name, int ms) {
        const std::filesystem::path path = dir_.Path() / (name + ".wav");
        test::WriteMonoSineWav16(path, kRate, std::int64_t{kRate} * ms / 1000, 440.0, 0.25);
        return path.string();
    }

    TTempDir dir_;
    test::TAudioInstance audio_;
    test::TServiceInstance& instance_ = audio_.Instance();
    Ref<TBassAudioModule> output_;
    Ref<IRemoteController> controller_;
};

TEST_F(NetworkRealtimeTest, CallsToAPeerThatNeverAnswersLeaveAPlayersEndOnTime) {
    constexpr int kItemMs = 400;
    Ref<IModule> module(MakeRef<TRemObjectsModule>(&instance_));
    module->Initialize();
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
    item->SetFilename(Tone("tone", kItemMs));
    Ref<IMutex> lock(MakeRef<TMutex>(TLockRank::Playlist));
    auto player = MakeOwned<TOrdinaryPlayerControl>(&instance_, lock, 0, 0);
    player->OnCommand = [](TPlayerControl* p, TPlayerCommand command) {
        if (command == pcStart) {
            p->DoStart();
        }
    };
    player->DoOpen(Ref<IPlaylistItem>(item), false);
    ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();

    TBlackHole peer;
    const Clock::time_point started = Clock::now();
    player->Start();
    // Each call waits 10 s for its answer; three in a row held every message for 30 s.
    controller_->ExecuteCommand("RPC " + peer.URL() + " PLAY 1; RPC " + peer.URL() + " PLAY 2; RPC " + peer.URL() +
                               " PLAY 3");
    while (player->GetState() != psEOF && Clock::now() - started < 60s) {
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_EQ(player->GetState(), psEOF);
    std::printf("an item of %d ms ended after %lld ms\n", kItemMs, static_cast<long long>(took.count()));
    // Far below the first call's 10 s, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(kItemMs) + 3s);

    // Ending the module gives up the call in flight.
    const Clock::time_point ending = Clock::now();
    module->Finalize();
    module = nullptr;
    EXPECT_LT(Clock::now() - ending, 5s);
    player = nullptr;
}

// A client on one kept connection that sends the same request over and over until told to stop.
void FloodClient(int port, const std::string& request, const std::atomic<bool>& stop, std::atomic<long>& answered) {
    const int s = Connect(port);
    while (s >= 0 && !stop && SendAll(s, request)) {
        // Small answers: one read holds the whole of one.
        if (ReadStatus(s, 10s) != 200) {
            break;
        }
        ++answered;
    }
    if (s >= 0) {
        ::close(s);
    }
}

TEST_F(NetworkRealtimeTest, APlaylistUnderAutomationKeepsItsTransitionsWhileTheServiceIsFlooded) {
    // The null output's period: what one block of the real-time output is.
    const TTimeValue block{static_cast<std::int64_t>(oa::NullConfig{}.periodFrames) * 10000000 / kRate};
    const TTimeValue startNext{35000000}; // 3.5 s into each 4 s item
    auto remote = MakeRef<TRemObjectsRemote>(&instance_);
    remote->SetPort(0);
    controller_->Add(Ref<IInterface>(remote));
    controller_->SetEnabled(true);
    const int port = remote->GetListeningPort();
    ASSERT_GT(port, 0);

    auto control = MakeRef<TPlaybackControl>(&instance_, 0);
    for (const char* title : {"A", "B", "C"}) {
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
        item->SetFilename(Tone(title, 4000));
        item->SetTitle(title);
        item->SetCuePosition(ptStartNext, startNext);
        control->Add(Ref<IInterface>(item));
    }
    control->SetAutomation(true);
    instance_.WaitUntilIdle();

    // 16 clients flood the service with a command nobody acts on for 10 s, from before the
    // list starts to past its second transition.
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    const std::string body = CommandServiceRequest("NOTHING 1");
    const std::string request = Request(Length(body), body);
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back(FloodClient, port, std::cref(request), std::cref(stop), std::ref(answered));
    }
    while (answered < 100) {
        std::this_thread::sleep_for(1ms);
    }
    control->AutomationPlay();

    // While two items sound together, the older one's position less the newer one's is when
    // the newer one started: read both, and again if a block was rendered in between.
    std::vector<std::pair<std::string, TTimeValue>> transitions;
    const Clock::time_point begin = Clock::now();
    std::string last = "A";
    while (Clock::now() - begin < 10s) {
        if (transitions.size() == 2) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        TPlayerControl& p0 = *control->GetPlayer(0);
        TPlayerControl& p1 = *control->GetPlayer(1);
        if (p0.GetState() == psPlaying && p1.GetState() == psPlaying) {
            const TTimeValue a = p0.GetPosition();
            const TTimeValue b = p1.GetPosition();
            if (p0.GetPosition() == a && p1.GetPosition() == b && p0.GetState() == psPlaying &&
                p1.GetState() == psPlaying) {
                TPlayerControl& newer = a < b ? p0 : p1;
                const std::string title = newer.GetItem() ? newer.GetItem()->GetTitle() : "";
                // The next item, read early in its play (an item at its very end may already
                // show its end's position).
                const std::string next = last == "A" ? "B" : "C";
                if (title == next && std::min(a, b) < TTimeValue{3000000}) {
                    transitions.emplace_back(last + " to " + title, a < b ? b - a : a - b);
                    last = title;
                }
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("%ld requests answered while the list played (%.0f/s)\n", answered.load(), answered / seconds);
    ASSERT_EQ(transitions.size(), 2u) << "last seen: " << last;
    for (const auto& [what, at] : transitions) {
        std::printf("%s after %.1f ms (goal %.1f, one block %.1f)\n", what.c_str(), at.count() / 1e4,
                    startNext.count() / 1e4, block.count() / 1e4);
        EXPECT_LE(std::abs((at - startNext).count()), block.count()) << what;
    }

    control->SetAutomation(false);
    control = nullptr;
}

} // namespace

} // namespace ondavera
