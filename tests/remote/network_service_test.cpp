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
#include "core/instance/file_commands.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/object/ui_executor.h"
#include "core/platform/slow_paths.h"
#include "core/settings/ini_configuration.h"
#include "core/text/md5.h"
#include "core/text/text.h"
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
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TMessageRecorder;
using test::TTempDir;

// A connection from `from` (another loopback address stands for another client machine).
int Connect(int port, const std::string& address = "127.0.0.1", const std::string& from = "") {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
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

// A connection over IPv6 to `address`, from `from` when given (any address of a prefix that
// is routed to loopback).
int Connect6(int port, const std::string& address, const std::string& from = "") {
    const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
        const int on = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, from.c_str(), &local.sin6_addr);
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(s);
            return -1;
        }
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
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

// The answer's head and what came with it; empty when the connection ends without one or
// nothing comes within `patience`.
std::string ReadHead(int s, std::chrono::milliseconds patience = 60s) {
    std::string reply;
    const auto deadline = Clock::now() + patience;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd in{s, POLLIN, 0};
        if (left <= 0 || ::poll(&in, 1, static_cast<int>(left)) <= 0) {
            return "";
        }
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return "";
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

// The status of the answer's head; 0 when the connection ends without one or nothing comes
// within `patience`.
int ReadStatus(int s, std::chrono::milliseconds patience = 60s) {
    const std::string reply = ReadHead(s, patience);
    return reply.rfind("HTTP/1.", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// The server ended the connection within `patience`: nothing or only an answer came, then
// its end.
bool Ended(int s, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd in{s, POLLIN, 0};
        if (left <= 0 || ::poll(&in, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char buffer[4096];
        if (::recv(s, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    }
}

// Still open: nothing to read and no end.
bool StillOpen(int s) {
    char byte;
    const ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// A command text of `n` commands.
std::string Commands(int n, const std::string& command = "NOTHING") {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += (i ? ";" : "") + command;
    }
    return text;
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

struct TExchange {
    std::string what;
    std::string request;
    int status;
};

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

    // Each request on a connection of its own to the first remote: the status of its answer,
    // and its command run only when it is served.
    void ExpectAnswers(const std::vector<TExchange>& exchanges) {
        std::size_t served = Fired();
        for (const TExchange& e : exchanges) {
            const int s = Connect(Port(0));
            ASSERT_GE(s, 0);
            SendAll(s, e.request);
            EXPECT_EQ(ReadStatus(s), e.status) << e.what;
            ::close(s);
            served += e.status == 200;
            EXPECT_EQ(Fired(), served) << e.what;
        }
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
    // The time includes the server taking up the connections still in its backlog, each
    // of which closes another to stay within its bound; a ThreadSanitizer build does that
    // several times slower.
#if defined(__SANITIZE_THREAD__)
    EXPECT_LT(took, 3s);
#else
    EXPECT_LT(took, 1s);
#endif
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

// A request of `fields` (Host and length included by the caller) and `body`.
std::string Raw(const std::string& line, const std::string& fields, const std::string& body) {
    return line + "\r\n" + fields + "\r\n" + body;
}

TEST_F(NetworkServiceTest, RequestsABrowserSendsForAPageAreRefusedBeforeAnythingRuns) {
    Start(Section(0, ""));
    const std::string envelope = CommandServiceRequest("PLAY");
    struct TCase {
        std::string what;
        std::string fields;
        int status;
    };
    const TCase cases[] = {
        {"a page's cross-site post", "Origin: http://radio.example\r\nContent-Type: text/plain\r\n", 403},
        {"plain text", "Content-Type: text/plain\r\n", 403},
        {"a form", "Content-Type: application/x-www-form-urlencoded\r\n", 403},
        {"no type", "", 403},
        {"XML from a page", "Origin: null\r\nContent-Type: text/xml\r\n", 403},
        {"a fetch from another site", "Sec-Fetch-Site: cross-site\r\nContent-Type: text/xml\r\n", 403},
        {"two types", "Content-Type: text/xml\r\nContent-Type: text/plain\r\n", 403},
        {"a SOAP client", "Content-Type: text/xml; charset=utf-8\r\n", 200},
        {"SOAP 1.2", "Content-Type: application/soap+xml\r\n", 200},
        {"typed by the user", "Sec-Fetch-Site: none\r\nContent-Type: application/xml\r\n", 200},
    };
    std::vector<TExchange> exchanges;
    for (const TCase& c : cases) {
        exchanges.push_back({c.what, Raw("POST /soap HTTP/1.1", "Host: studio\r\n" + c.fields + Length(envelope), envelope),
                             c.status});
    }
    ExpectAnswers(exchanges);
}

TEST_F(NetworkServiceTest, HeadAndBodyLimitsHoldAtTheirEdges) {
    Start(Section(0, ""));
    const std::string envelope = CommandServiceRequest("PLAY");
    // A head of `size` bytes, its blank line included.
    const auto head = [](std::size_t size, const std::string& body) {
        const std::string start = "POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml\r\n" + Length(body) +
                                  "X-Pad: ";
        return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
    };
    // A body of `size` bytes: the envelope and line feeds after it.
    const auto body = [&](std::size_t size) { return envelope + std::string(size - envelope.size(), '\n'); };
    ExpectAnswers({
        {"head of 16 KiB", head(16 * 1024, envelope) + envelope, 200},
        {"head of 16 KiB and a byte", head(16 * 1024 + 1, envelope) + envelope, 431},
        {"body of 64 KiB", Request(Length(body(64 * 1024)), body(64 * 1024)), 200},
        {"body of 64 KiB and a byte", Request(Length(body(64 * 1024 + 1)), body(64 * 1024 + 1)), 413},
    });
}

TEST_F(NetworkServiceTest, AHeadLeftUnfinishedPastTheBoundIsRefusedAtOnce) {
    Start(Section(0, ""));
    // The request line counts toward the bound, and nothing more needs to come to know it.
    const std::string start = "POST /soap HTTP/1.1\r\nHost: studio\r\nX-Pad: ";
    const int s = Connect(Port(0));
    ASSERT_GE(s, 0);
    SendAll(s, start + std::string(16 * 1024 + 8 - start.size(), 'a'));
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(ReadStatus(s, 20s), 431);
    EXPECT_LT(Clock::now() - sent, 2s);
    ::close(s);
}

TEST_F(NetworkServiceTest, TheRateCountsEachCommandOfATextAfterABurst) {
    Start(Section(0, ""));
    const int port = Port(0);
    // The most a text may hold passes; one more and the text is refused whole.
    for (const auto& [commands, status] : {std::pair{200, 200}, std::pair{201, 400}}) {
        const int s = Connect(port);
        ASSERT_GE(s, 0);
        const std::string body = CommandServiceRequest(Commands(commands));
        SendAll(s, Request(Length(body), body));
        EXPECT_EQ(ReadStatus(s, 30s), status) << commands;
        ::close(s);
    }
    EXPECT_EQ(Fired(), 1u);
    // 1,400 commands in 7 texts on one connection: the first 200 pass at once, the others at
    // 2,000 a second; were texts counted, or the burst larger, they would pass at once.
    std::this_thread::sleep_for(200ms);
    const std::string body = CommandServiceRequest(Commands(200));
    const int s = Connect(port);
    ASSERT_GE(s, 0);
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < 7; ++i) {
        SendAll(s, Request(Length(body), body));
        ASSERT_EQ(ReadStatus(s, 30s), 200) << i;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    ::close(s);
    std::printf("1,400 commands in 7 texts answered in %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_GE(took, 550ms);
    EXPECT_EQ(Fired(), 8u);
}

// The median answer, in ms, of `other`'s `count` requests (one after another on the connection
// `other` opens) and of the flood's, while eight connections of this computer send `flood` as
// fast as they are answered.
std::pair<double, double> MediansBesideAFlood(int port, const std::string& flood, const std::function<int()>& other,
                                              const std::string& request, int count) {
    std::atomic<bool> stop{false};
    std::vector<double> heavy;
    std::mutex heavyMutex;
    std::vector<std::thread> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.emplace_back([&] {
            const int s = Connect(port);
            while (s >= 0 && !stop) {
                const Clock::time_point sent = Clock::now();
                if (!SendAll(s, flood) || ReadStatus(s, 30s) != 200) {
                    break;
                }
                std::lock_guard lock(heavyMutex);
                heavy.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
            ::close(s);
        });
    }
    std::this_thread::sleep_for(1s);
    const int s = other();
    std::vector<double> light;
    for (int i = 0; i < count && s >= 0; ++i) {
        const Clock::time_point sent = Clock::now();
        SendAll(s, request);
        EXPECT_EQ(ReadStatus(s, 30s), 200);
        light.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    ::close(s);
    stop = true;
    for (std::thread& t : flooders) {
        t.join();
    }
    std::sort(light.begin(), light.end());
    std::sort(heavy.begin(), heavy.end());
    EXPECT_FALSE(light.empty());
    EXPECT_FALSE(heavy.empty());
    return {light.empty() ? 0 : light[light.size() / 2], heavy.empty() ? 0 : heavy[heavy.size() / 2]};
}

TEST_F(NetworkServiceTest, TheRateIsSharedFairlyBetweenAddresses) {
    Start(Section(0, ""));
    const int port = Port(0);
    // Eight connections keep texts of 200 commands waiting (800 ms of turns); another
    // connection's one-command requests go between them.
    const std::string text = CommandServiceRequest(Commands(200));
    const std::string one = CommandServiceRequest("NOTHING");
    const auto [light, heavy] = MediansBesideAFlood(
        port, Request(Length(text), text), [port] { return Connect(port, "127.0.0.1", "127.0.0.2"); },
        Request(Length(one), one), 20);
    std::printf("median answer: %.1f ms for one command, %.1f ms for 200 behind 7 others\n", light, heavy);
    // In one line with the others it would wait as long as they do.
    EXPECT_LT(light, heavy / 4);
}

TEST_F(NetworkServiceTest, WhileTheDispatcherIsBehindRequestsAre503AndNothingOfThemRuns) {
    Start(Section(0, ""));
    const int port = Port(0);
    // Holds the dispatcher's thread until released.
    auto hold = MakeRef<TMessageRecorder>(instance_.get(), TMessageRecorder::TKind::Sync);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    hold->OnMessage([released](const Ref<IBaseMessage>&) { released.wait_for(60s); });
    instance_->GetMessageDispatcher()->PostMessage(hold->Handle(), MakeMessage("HOLD"));
    struct TCase {
        int commands;
        int status;
    };
    // 1,000 commands may wait; not one more.
    for (const TCase& c : {TCase{200, 200}, TCase{200, 200}, TCase{200, 200}, TCase{200, 200}, TCase{200, 200},
                           TCase{1, 503}}) {
        const std::string body = CommandServiceRequest(Commands(c.commands, "WAITED"));
        const int s = Connect(port);
        ASSERT_GE(s, 0);
        SendAll(s, Request(Length(body), body));
        const std::string head = ReadHead(s, 30s);
        EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << head;
        if (c.status == 503) {
            EXPECT_NE(head.find("Retry-After: 1"), std::string::npos) << head;
        }
        ::close(s);
    }
    release.set_value();
    EXPECT_EQ(Fired(), 5u);
    // Caught up, the service serves again.
    const std::string body = CommandServiceRequest("PLAY");
    const int s = Connect(port);
    SendAll(s, Request(Length(body), body));
    EXPECT_EQ(ReadStatus(s, 30s), 200);
    ::close(s);
    EXPECT_EQ(Fired(), 6u);
}

TEST_F(NetworkServiceTest, AClientPastItsShareOrTheBusiestAtTheLimitGivesWayIdleConnectionsFirst) {
    // Every address of the machine: this computer's IPv4 clients are one client, ::1 another,
    // the machine's own IPv6 site a third.
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    const std::string envelope = CommandServiceRequest("PLAY");
    const std::string head = Request(Basic(secret) + Length(envelope), "");
    // The other client is sending a request.
    const int quiet = Connect6(port, "::1");
    ASSERT_GE(quiet, 0);
    SendAll(quiet, head);
    // Heads in, bodies to follow, from two loopback addresses: the same client.
    const int there = Connect(port, "127.0.0.1", "127.0.0.2");
    const int here = Connect(port);
    ASSERT_GE(there, 0);
    ASSERT_GE(here, 0);
    SendAll(there, head);
    SendAll(here, head);
    ASSERT_FALSE(Ended(here, 200ms));
    // This client fills its share of 32 with idle connections.
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i) {
        idle.push_back(Connect(port));
        ASSERT_GE(idle.back(), 0);
    }
    // A connection just accepted counts as sending for a moment, as its bytes may be on the way.
    std::this_thread::sleep_for(500ms);
    // Three more from it, past its share: its three oldest idle ones go, not a head.
    for (int i = 0; i < 3; ++i) {
        idle.push_back(Connect(port));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Ended(idle[static_cast<std::size_t>(i)], 10s)) << i;
    }
    for (std::size_t i = 3; i < idle.size(); ++i) {
        EXPECT_TRUE(StillOpen(idle[i])) << i;
    }
    // The other client fills the rest of the 64 with heads.
    std::vector<int> heads;
    for (int i = 0; i < 31; ++i) {
        heads.push_back(Connect6(port, "::1"));
        SendAll(heads.back(), head);
    }
    std::this_thread::sleep_for(500ms);
    // A third client at the limit: of the two holding the most, the one with an idle
    // connection gives its oldest, not the other's requests under way.
    const std::string site = []() {
        ifaddrs* list = nullptr;
        std::string found;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
                if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET6 && (a->ifa_flags & IFF_UP) &&
                    !(a->ifa_flags & IFF_LOOPBACK)) {
                    const auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
                    if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
                        char text[INET6_ADDRSTRLEN] = {};
                        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
                        found = text;
                    }
                }
            }
            ::freeifaddrs(list);
        }
        return found;
    }();
    int third = -1;
    if (!site.empty()) {
        third = Connect6(port, site);
        EXPECT_TRUE(Ended(idle[3], 10s));
        for (std::size_t i = 4; i < idle.size(); ++i) {
            EXPECT_TRUE(StillOpen(idle[i])) << i;
        }
        EXPECT_TRUE(StillOpen(third));
    }
    for (int s : {there, here, quiet}) {
        EXPECT_TRUE(StillOpen(s)) << s;
    }
    for (int s : {there, here}) {
        SendAll(s, envelope);
        EXPECT_EQ(ReadStatus(s), 200);
    }
    for (int s : heads) {
        SendAll(s, envelope);
        EXPECT_EQ(ReadStatus(s), 200);
        ::close(s);
    }
    EXPECT_EQ(Fired(), 2u + 31u);
    for (int s : idle) {
        ::close(s);
    }
    for (int s : {there, here, quiet, third}) {
        ::close(s);
    }

    // 64 heads of one client alone: a newcomer of another client takes the place of the
    // oldest, and every other head is answered.
    std::this_thread::sleep_for(500ms);
    heads.clear();
    for (int i = 0; i < 64; ++i) {
        heads.push_back(Connect(port));
        ASSERT_GE(heads.back(), 0);
        SendAll(heads.back(), head);
    }
    // Time for the server to read them all.
    std::this_thread::sleep_for(1s);
    const int late = Connect6(port, "::1");
    EXPECT_TRUE(Ended(heads[0], 10s));
    SendAll(late, head + envelope);
    EXPECT_EQ(ReadStatus(late), 200);
    ::close(late);
    for (std::size_t i = 1; i < heads.size(); ++i) {
        SendAll(heads[i], envelope);
        EXPECT_EQ(ReadStatus(heads[i]), 200) << i;
    }
    for (int s : heads) {
        ::close(s);
    }
    EXPECT_EQ(Fired(), 2u + 31u + 1u + 63u);
}

// A client that sends the same request over and over until told to stop: on one kept
// connection while it is served, on a new one after a refusal.
void FloodClient(int port, const std::string& request, const std::atomic<bool>& stop, std::atomic<long>& answered) {
    int s = -1;
    while (!stop) {
        if (s < 0 && (s = Connect(port)) < 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // Small answers: one read holds the whole of one.
        if (SendAll(s, request) && ReadStatus(s, 10s) == 200) {
            ++answered;
            continue;
        }
        ::close(s);
        s = -1;
    }
    if (s >= 0) {
        ::close(s);
    }
}

// Holds `count` connections from `from` whose heads came and whose bodies never do, each
// opened again as soon as the service closes it, until `stop`.
void HoldHeads(int port, const std::string& from, const std::string& head, int count, const std::atomic<bool>& stop) {
    std::vector<int> held;
    const auto open = [&] {
        const int s = Connect(port, "127.0.0.1", from);
        SendAll(s, head);
        return s;
    };
    for (int i = 0; i < count; ++i) {
        held.push_back(open());
    }
    while (!stop) {
        std::vector<pollfd> polled;
        for (int s : held) {
            polled.push_back({s, POLLIN, 0});
        }
        ::poll(polled.data(), polled.size(), 10);
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (polled[i].revents != 0) {
                ::close(held[i]);
                held[i] = open();
            }
        }
    }
    for (int s : held) {
        ::close(s);
    }
}

TEST_F(NetworkServiceTest, ConnectionsHoldingBackTheirBodiesLeaveAnotherClientAnswered) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    const std::string auth = Basic(secret);
    std::atomic<bool> stop{false};
    std::thread holder(HoldHeads, port, "127.0.0.1", Request(auth + Length(CommandServiceRequest("PLAY")), ""), 64,
                       std::cref(stop));
    std::this_thread::sleep_for(1s);
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string body = CommandServiceRequest("NOTHING " + std::to_string(i));
        const int s = Connect6(port, "::1");
        SendAll(s, Request(auth + Length(body), body));
        answered += ReadStatus(s, 1s) == 200;
        ::close(s);
    }
    stop = true;
    holder.join();
    EXPECT_EQ(answered, 100);
}

// Opens 3,000 connections a second, the nth by `open(n % 200)`, each held until 200 newer ones
// are open, until `stop`.
void Churn(const std::function<int(std::size_t)>& open, const std::atomic<bool>& stop, std::atomic<long>& churned) {
    std::vector<int> ring(200, -1);
    std::size_t at = 0;
    Clock::time_point next = Clock::now();
    while (!stop) {
        if (ring[at] >= 0) {
            ::close(ring[at]);
        }
        ring[at] = open(at);
        at = (at + 1) % ring.size();
        ++churned;
        next += std::chrono::microseconds(333);
        std::this_thread::sleep_until(next);
    }
    for (int s : ring) {
        if (s >= 0) {
            ::close(s);
        }
    }
}

// Sends `count` requests with `auth` on the `kept` connections in turn, one every 50 ms: how
// many were answered before the first that was not.
int KeptRequests(const std::vector<int>& kept, const std::string& auth, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string body = CommandServiceRequest("NOTHING K" + std::to_string(i));
        const int s = kept[static_cast<std::size_t>(i) % kept.size()];
        if (!SendAll(s, Request(auth + Length(body), body)) || ReadStatus(s, 10s) != 200) {
            return i;
        }
        std::this_thread::sleep_for(50ms);
    }
    return count;
}

// 100 requests on the connections `keep` opens, while `open` churns (see Churn): how many
// were answered.
int AnsweredBesideAChurn(const std::function<int(std::size_t)>& open, const std::function<std::vector<int>()>& keep,
                         const std::string& auth) {
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};
    std::thread churn(Churn, std::cref(open), std::cref(stop), std::ref(churned));
    std::this_thread::sleep_for(300ms);
    const std::vector<int> kept = keep();
    const int answered = KeptRequests(kept, auth, 100);
    for (int s : kept) {
        ::close(s);
    }
    stop = true;
    churn.join();
    std::printf("%d of 100 answered on %zu connections while %ld were opened\n", answered, kept.size(),
                churned.load());
    return answered;
}

TEST_F(NetworkServiceTest, AChurnOverManyLoopbackAddressesLosesNoneOfAKeptClientsRequests) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    // 3,000 connections a second from 127.0.0.2 to 127.0.0.201 in turn, each held until 200
    // newer ones are open; another client's one kept connection, a request every 50 ms: idle
    // far longer than a churned connection lives.
    EXPECT_EQ(AnsweredBesideAChurn(
                  [port](std::size_t at) { return Connect(port, "127.0.0.1", "127.0.0." + std::to_string(2 + at)); },
                  [port] { return std::vector<int>{Connect6(port, "::1")}; }, Basic(secret)),
              100);
}

TEST_F(NetworkServiceTest, ASecondLocalClientIsAnsweredWithinOneTextsTurnBehindAFlood) {
    Start(Section(0, ""));
    const int port = Port(0);
    const std::string text = CommandServiceRequest(Commands(200));
    const std::string request = Request(Length(text), text);
    // One process of this computer keeps 24, then 60 connections of 200-command texts waiting:
    // 2.4 s and 6 s of turns, the latter longer than any text waits when the flood is alone.
    for (const int connections : {24, 60}) {
        std::atomic<bool> stop{false};
        std::atomic<long> flooded{0};
        std::vector<std::thread> flood;
        for (int i = 0; i < connections; ++i) {
            flood.emplace_back(FloodClient, port, std::cref(request), std::cref(stop), std::ref(flooded));
        }
        // Each of them has had its turn twice.
        while (flooded < 2 * connections) {
            std::this_thread::sleep_for(10ms);
        }
        // Another process sends a text as large, now and then.
        std::vector<double> waits;
        for (int i = 0; i < 5; ++i) {
            const int s = Connect(port);
            const Clock::time_point sent = Clock::now();
            SendAll(s, request);
            EXPECT_EQ(ReadStatus(s, 30s), 200);
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            ::close(s);
            std::this_thread::sleep_for(200ms);
        }
        // A connection kept alive comes back after a second's rest each time: what it was
        // served before does not put it behind the flood.
        std::vector<double> returns;
        const int back = Connect(port);
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point sent = Clock::now();
            SendAll(back, request);
            EXPECT_EQ(ReadStatus(back, 30s), 200);
            returns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            std::this_thread::sleep_for(1050ms);
        }
        ::close(back);
        stop = true;
        for (std::thread& t : flood) {
            t.join();
        }
        std::sort(waits.begin(), waits.end());
        std::sort(returns.begin(), returns.end());
        std::printf("answered after %.0f ms (median), %.0f ms (most) behind %d flooding connections; back after a "
                    "rest %.0f ms (most)\n",
                    waits[2], waits[4], connections, returns[2]);
        // One text's turn is 100 ms of the rate; behind the flood's texts it would be seconds.
        EXPECT_LT(waits[2], 300) << connections;
        EXPECT_LT(waits[4], 1000) << connections;
        EXPECT_LT(returns[2], 1000) << connections;
    }
}

TEST_F(NetworkServiceTest, ALocalProcessIsAnsweredBesideAnotherWhoseConnectionsRestBetweenTexts) {
    Start(Section(0, ""));
    const int port = Port(0);
    const std::string text = CommandServiceRequest(Commands(200));
    const std::string request = Request(Length(text), text);
    // One process of this computer keeps 32 connections, each sending a text of 200 commands,
    // reading its answer and resting 1.05 s: each comes back past a second's rest, and together
    // they want three times the rate.
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> resting;
    for (int i = 0; i < 32; ++i) {
        resting.emplace_back([&] {
            const int s = Connect(port);
            while (s >= 0 && !stop && SendAll(s, request) && ReadStatus(s, 30s) == 200) {
                ++answered;
                for (int rest = 0; rest < 21 && !stop; ++rest) {
                    std::this_thread::sleep_for(50ms);
                }
            }
            ::close(s);
        });
    }
    // Each of them has had a turn.
    const Clock::time_point begin = Clock::now();
    while (answered < 32 && Clock::now() - begin < 30s) {
        std::this_thread::sleep_for(10ms);
    }
    // Another process sends a one-command request on a new connection now and then.
    const std::string one = CommandServiceRequest("NOTHING");
    std::vector<double> waits;
    for (int i = 0; i < 9; ++i) {
        const int s = Connect(port);
        const Clock::time_point sent = Clock::now();
        SendAll(s, Request(Length(one), one));
        EXPECT_EQ(ReadStatus(s, 30s), 200);
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        ::close(s);
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    for (std::thread& t : resting) {
        t.join();
    }
    std::sort(waits.begin(), waits.end());
    std::printf("answered after %.0f ms (median), %.0f ms (most) beside 32 connections resting 1.05 s\n", waits[4],
                waits[8]);
    // Behind the resting connections' texts it would wait seconds.
    EXPECT_LT(waits[4], 1000);
}

TEST_F(NetworkServiceTest, ASecondClientSendingTextsAsLargeIsServedAheadOfAFloodersBacklog) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    // This computer's IPv4 client floods with 200-command texts; another client sends texts of
    // the same size, one after another on one connection.
    const std::string text = CommandServiceRequest(Commands(200));
    const std::string request = Request(Basic(secret) + Length(text), text);
    const auto [light, heavy] = MediansBesideAFlood(port, request, [port] { return Connect6(port, "::1"); }, request, 10);
    std::printf("median answer: %.1f ms for the other client, %.1f ms for the flooder's\n", light, heavy);
    // Half the rate is its own: it waits a text or two, the flooder's texts eight to sixteen.
    EXPECT_LT(light, heavy / 3);
}

TEST_F(NetworkServiceTest, HeadsHeldByOneLocalProcessLeaveAnotherLocalProcessAnswered) {
    // Without a password: every process of this computer comes over 127.0.0.1.
    Start(Section(0, ""));
    const int port = Port(0);
    std::atomic<bool> stop{false};
    std::thread holder(HoldHeads, port, "127.0.0.1", Request(Length(CommandServiceRequest("PLAY")), ""), 64,
                       std::cref(stop));
    std::this_thread::sleep_for(1s);
    int answered = 0;
    // A request on a new connection each, then on one kept alive, idle between them.
    for (int i = 0; i < 100; ++i) {
        const std::string body = CommandServiceRequest("NOTHING " + std::to_string(i));
        const int s = Connect(port);
        SendAll(s, Request(Length(body), body));
        answered += ReadStatus(s, 1s) == 200;
        ::close(s);
    }
    const int kept = Connect(port);
    for (int i = 0; i < 4; ++i) {
        const std::string body = CommandServiceRequest("NOTHING K" + std::to_string(i));
        SendAll(kept, Request(Length(body), body));
        answered += ReadStatus(kept, 1s) == 200;
        std::this_thread::sleep_for(300ms);
    }
    ::close(kept);
    stop = true;
    holder.join();
    EXPECT_EQ(answered, 104);
}

TEST_F(NetworkServiceTest, ARequestWaitingForItsTurnIsNeverClosedToMakeRoom) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    // One client alone fills the 64 with texts of 200 commands: 6.4 s of turns.
    const std::string text = CommandServiceRequest(Commands(200));
    const std::string request = Request(Basic(secret) + Length(text), text);
    std::vector<int> texts;
    for (int i = 0; i < 64; ++i) {
        texts.push_back(Connect(port));
        ASSERT_GE(texts.back(), 0);
        SendAll(texts.back(), request);
    }
    std::this_thread::sleep_for(500ms);
    // Newcomers of another client at the limit: room comes from the connections already
    // answered, never from those waiting.
    std::vector<int> newcomers;
    for (int i = 0; i < 4; ++i) {
        newcomers.push_back(Connect6(port, "::1"));
        std::this_thread::sleep_for(100ms);
    }
    int answered = 0;
    for (int s : texts) {
        answered += ReadStatus(s, 30s) == 200;
        ::close(s);
    }
    EXPECT_EQ(answered, 64);
    for (int s : newcomers) {
        ::close(s);
    }
}

TEST_F(NetworkServiceTest, TurnsAreSharedByCommandsNotByTexts) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    // This computer's IPv4 client sends texts of 200 commands on four connections, ::1 texts
    // of 20 on two, for three seconds: each should have about as many commands run.
    std::atomic<bool> stop{false};
    std::atomic<long> heavy{0};
    std::atomic<long> light{0};
    const auto send = [&](int s, const std::string& request, std::atomic<long>& texts) {
        while (!stop && SendAll(s, request) && ReadStatus(s, 30s) == 200) {
            ++texts;
        }
        ::close(s);
    };
    const std::string large = CommandServiceRequest(Commands(200));
    const std::string small = CommandServiceRequest(Commands(20));
    const std::string heavyRequest = Request(Basic(secret) + Length(large), large);
    const std::string lightRequest = Request(Basic(secret) + Length(small), small);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(send, Connect(port), std::cref(heavyRequest), std::ref(heavy));
    }
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back(send, Connect6(port, "::1"), std::cref(lightRequest), std::ref(light));
    }
    std::this_thread::sleep_for(3s);
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    const double ratio = static_cast<double>(light * 20) / static_cast<double>(std::max(heavy.load(), 1L) * 200);
    std::printf("%ld texts of 200 and %ld of 20 run: %.2f as many commands of the small ones\n", heavy.load(),
                light.load(), ratio);
    // Counted by texts, the small ones would have a tenth.
    EXPECT_GT(ratio, 0.4);
    EXPECT_LT(ratio, 2.5);
}

TEST_F(NetworkServiceTest, AFileCommandWeighsTwentyCommandsInItsClientsTurns) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    // This computer's IPv4 client sends texts of ten LOADs of a real list, one to each of ten
    // playlists, on four connections; ::1 texts of 100 plain commands on four. Weighed 20 a
    // file command, a LOAD text weighs 200 and ::1 has two texts per one of them; weighed as
    // plain commands, ten LOAD texts would go per text of ::1.
    const std::filesystem::path list = dir_.Path() / "news.m3u";
    std::ofstream(list, std::ios::binary) << "#EXTM3U\n" << (dir_.Path() / "news.wav").string() << "\n";
    std::string loads;
    for (int playlist = 1; playlist <= 10; ++playlist) {
        loads += (playlist > 1 ? ";PLAYLIST " : "PLAYLIST ") + std::to_string(playlist) + " LOAD " + list.string();
    }
    const std::string plain = CommandServiceRequest(Commands(100));
    const std::string fileText = CommandServiceRequest(loads);
    const std::string fileRequest = Request(Basic(secret) + Length(fileText), fileText);
    const std::string plainRequest = Request(Basic(secret) + Length(plain), plain);
    std::atomic<bool> stop{false};
    std::atomic<long> fileTexts{0};
    std::atomic<long> plainTexts{0};
    const auto send = [&](int s, const std::string& request, std::atomic<long>& texts) {
        while (s >= 0 && !stop && SendAll(s, request)) {
            const int status = ReadStatus(s, 30s);
            if (status == 200) {
                ++texts;
            } else if (status != 503) {
                break;
            }
        }
        ::close(s);
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(send, Connect6(port, "::1"), std::cref(plainRequest), std::ref(plainTexts));
    }
    // The plain client keeps texts waiting before the file client comes.
    while (plainTexts < 4) {
        std::this_thread::sleep_for(1ms);
    }
    const long plainBefore = plainTexts;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(send, Connect(port), std::cref(fileRequest), std::ref(fileTexts));
    }
    // Ten LOAD texts: 100 file commands, within what the file rate lets pass at once.
    const Clock::time_point begin = Clock::now();
    while (fileTexts < 10 && Clock::now() - begin < 60s) {
        std::this_thread::sleep_for(1ms);
    }
    const long files = fileTexts * 10;
    const long commands = (plainTexts - plainBefore) * 100;
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    const double ratio = static_cast<double>(commands) / static_cast<double>(std::max(files, 1L));
    std::printf("%ld file commands and %ld plain commands run: %.1f plain a file command\n", files, commands, ratio);
    ASSERT_GE(files, 100);
    // About 20; weighed as one command, about one.
    EXPECT_GT(ratio, 8);
    EXPECT_LT(ratio, 60);
}

// The tests of clients at many IPv6 addresses run in a network namespace of their own (where
// the system lets them make one), whose loopback takes every address of 2001:db8::/32.
class NetworkSitesTest : public NetworkServiceTest {
protected:
    void SetUp() override {
        NetworkServiceTest::SetUp();
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "cannot make a network namespace";
        }
        const char* route =
            "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo";
        if (std::system(route) != 0) {
            GTEST_SKIP() << "cannot route 2001:db8::/32 to loopback";
        }
    }
    void TearDown() override {
        NetworkServiceTest::TearDown();
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
    }

    // `count` connections of the client at `from`, each sending nothing.
    std::vector<int> Open(int count, const std::string& from) {
        std::vector<int> connections;
        for (int i = 0; i < count; ++i) {
            connections.push_back(Connect6(Port(0), kServer, from));
            EXPECT_GE(connections.back(), 0);
        }
        return connections;
    }
    static void Close(const std::vector<int>& connections) {
        for (int s : connections) {
            ::close(s);
        }
    }
    // The first of `gave` has been closed to make room; the rest of it and all of `others`
    // are still open.
    static void ExpectGaveItsOldest(const std::vector<int>& gave, const std::vector<std::vector<int>>& others) {
        EXPECT_TRUE(Ended(gave[0], 10s));
        for (std::size_t i = 1; i < gave.size(); ++i) {
            EXPECT_TRUE(StillOpen(gave[i])) << i;
        }
        for (const std::vector<int>& connections : others) {
            for (int s : connections) {
                EXPECT_TRUE(StillOpen(s));
            }
        }
    }

    static constexpr const char* kServer = "2001:db8::1";
    int home_ = -1;
};

TEST_F(NetworkSitesTest, AtTheLimitTheClientHoldingMoreGivesWay) {
    Start(Section(0, "on air!", "BindAddress=::\r\n"));
    // Two clients hold 40 and 24 idle connections, all 64 between them.
    const std::vector<int> more = Open(40, "2001:db8:a::1");
    const std::vector<int> fewer = Open(24, "2001:db8:b::1");
    std::this_thread::sleep_for(200ms);
    // A third at the limit: the one holding more gives its oldest.
    const int third = Connect6(Port(0), kServer, "2001:db8:c::1");
    ExpectGaveItsOldest(more, {fewer, {third}});
    Close(more);
    Close(fewer);
    ::close(third);
}

TEST_F(NetworkSitesTest, AClientsShareHasAFloorOf16AndANewcomerPastItClosesItsOwn) {
    Start(Section(0, "on air!", "BindAddress=::\r\n"));
    // With five or eight clients a share would be 12 or 8 connections: it is never below 16.
    for (const int clients : {5, 8}) {
        std::vector<int> others;
        for (int c = 1; c < clients; ++c) {
            others.push_back(Connect6(Port(0), kServer, "2001:db8:d" + std::to_string(c) + "::1"));
        }
        std::vector<int> mine = Open(16, "2001:db8:a::1");
        std::this_thread::sleep_for(200ms);
        for (int s : mine) {
            EXPECT_TRUE(StillOpen(s)) << clients;
        }
        // Its 17th closes its own oldest.
        mine.push_back(Connect6(Port(0), kServer, "2001:db8:a::1"));
        SCOPED_TRACE(clients);
        ExpectGaveItsOldest(mine, {others});
        Close(mine);
        Close(others);
        std::this_thread::sleep_for(200ms);
    }
    // Past its share of 21 among three clients, a newcomer closes its own even while another
    // client holds 40.
    const std::vector<int> big = Open(40, "2001:db8:b::1");
    const int other = Connect6(Port(0), kServer, "2001:db8:c::1");
    std::vector<int> mine = Open(21, "2001:db8:a::1");
    std::this_thread::sleep_for(200ms);
    mine.push_back(Connect6(Port(0), kServer, "2001:db8:a::1"));
    ExpectGaveItsOldest(mine, {big, {other}});
    Close(big);
    Close(mine);
    ::close(other);
}

TEST_F(NetworkSitesTest, AClientKeepingTwoConnectionsIsNotCutOffByAChurnOverManySites) {
    const std::string secret = "on air!";
    Start(Section(0, secret, "BindAddress=::\r\n"));
    const int port = Port(0);
    const std::string auth = Basic(secret);
    // Another client keeps two connections, each opened as it sends its first request, and
    // sends on them in turn.
    const auto keep = [&] {
        std::vector<int> kept;
        for (const char* from : {"2001:db8:1:1::1", "2001:db8:1:1::2"}) {
            kept.push_back(Connect6(port, kServer, from));
            EXPECT_EQ(KeptRequests({kept.back()}, auth, 1), 1) << from;
        }
        return kept;
    };
    // The churn comes from 200 /64s of one /48, then from 200 /48s, each holding one connection
    // where the kept client holds two.
    const std::vector<std::pair<const char*, std::function<std::string(std::size_t)>>> churns = {
        {"/64s of one /48", [](std::size_t at) { return "2001:db8:2:" + std::to_string(at + 1) + "::1"; }},
        {"/48s", [](std::size_t at) { return "2001:db8:" + std::to_string(1000 + at) + "::1"; }},
    };
    for (const auto& [what, from] : churns) {
        EXPECT_EQ(AnsweredBesideAChurn(
                      [port, &from](std::size_t at) { return Connect6(port, kServer, from(at)); }, keep, auth),
                  100)
            << what;
        std::this_thread::sleep_for(200ms);
    }
}

TEST_F(NetworkServiceTest, ARequestPastItsTimeIsAnswered408AndAnIdleConnectionJustEnds) {
    Start(Section(0, ""));
    const int port = Port(0);
    const std::string envelope = CommandServiceRequest("PLAY");
    const int head = Connect(port);
    const int body = Connect(port);
    const int idle = Connect(port);
    SendAll(head, "POST /soap HTTP/1.1\r\nHost: studio\r\n");
    SendAll(body, Request(Length(envelope), envelope.substr(0, 10)));
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(ReadStatus(head, 40s), 408);
    const auto took = Clock::now() - begin;
    EXPECT_EQ(ReadStatus(body, 40s), 408);
    EXPECT_EQ(ReadHead(idle, 40s), "");
    const auto all = Clock::now() - begin;
    std::printf("408 after %.1f s\n", std::chrono::duration<double>(took).count());
    EXPECT_GE(took, 9500ms);
    // Ended, not left waiting.
    EXPECT_LT(all, 30s);
    for (int s : {head, body, idle}) {
        ::close(s);
    }
    EXPECT_EQ(Fired(), 0u);
}

TEST_F(NetworkServiceTest, HostAndKeepAliveAreReadAsTheVersionAsks) {
    Start(Section(0, ""));
    const int port = Port(0);
    const std::string envelope = CommandServiceRequest("PLAY");
    const std::string typed = "Content-Type: text/xml\r\n" + Length(envelope);
    ExpectAnswers({
        {"1.1 without Host", Raw("POST /soap HTTP/1.1", typed, envelope), 400},
        {"1.1 with two", Raw("POST /soap HTTP/1.1", "Host: a\r\nHost: b\r\n" + typed, envelope), 400},
        {"1.0 without Host", Raw("POST /soap HTTP/1.0", typed, envelope), 200},
    });
    // HTTP/1.0 asking to keep the connection is told so, and its next request is served.
    const int s = Connect(port);
    const std::string kept = Raw("POST /soap HTTP/1.0", "Connection: keep-alive\r\n" + typed, envelope);
    for (int i = 0; i < 2; ++i) {
        SendAll(s, kept);
        const std::string answer = ReadHead(s, 5s);
        EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
        EXPECT_NE(LowerCase(answer).find("connection: keep-alive"), std::string::npos) << answer;
    }
    ::close(s);
    EXPECT_EQ(Fired(), 3u);
}

TEST_F(NetworkServiceTest, AChurnOfConnectionsLeavesEveryRequestAnsweredAndRunOnce) {
    Start(Section(0, ""));
    const int port = Port(0);
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};
    // 3,000 connections a second, each held until 200 newer ones are open.
    std::thread churn(Churn, [port](std::size_t) { return Connect(port); }, std::cref(stop), std::ref(churned));
    std::this_thread::sleep_for(300ms);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Five clients of another machine send 50 requests each, a new connection each, the body
    // 100 ms after the head.
    for (int c = 0; c < 5; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) {
                const std::string body = CommandServiceRequest("NOTHING S" + std::to_string(c * 50 + i));
                const int s = Connect(port, "127.0.0.1", "127.0.0.2");
                SendAll(s, Request(Length(body), ""));
                std::this_thread::sleep_for(100ms);
                SendAll(s, body);
                answered += ReadStatus(s, 30s) == 200;
                ::close(s);
            }
        });
    }
    // And one more sends 250 on one kept connection.
    clients.emplace_back([&] {
        const int s = Connect(port, "127.0.0.1", "127.0.0.3");
        for (int i = 0; i < 250; ++i) {
            const std::string body = CommandServiceRequest("NOTHING K" + std::to_string(i));
            SendAll(s, Request(Length(body), body));
            answered += ReadStatus(s, 30s) == 200;
        }
        ::close(s);
    });
    const Clock::time_point begin = Clock::now();
    for (std::thread& t : clients) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    stop = true;
    churn.join();
    std::printf("%d of 500 answered while %ld connections were opened (%.0f/s)\n", answered.load(), churned.load(),
                churned / (seconds + 0.3));
    EXPECT_EQ(answered, 500);
    instance_->GetMessageDispatcher()->WaitUntilIdle(1min);
    std::map<std::string, int> runs;
    for (const auto& r : fired_->Records()) {
        if (r.message->GetMessageType() == "REMOTE_COMMAND") {
            ++runs[r.message->GetData(0).As<std::string>()];
        }
    }
    EXPECT_EQ(runs.size(), 500u);
    for (const auto& [text, n] : runs) {
        EXPECT_EQ(n, 1) << text;
    }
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

TEST_F(NetworkServiceTest, RPCCallsWaitOnTheirOwnThreadInABoundedQueue) {
    Start("");
    Ref<IRemoteController> controller = instance_->GetRemoteController();
    auto executed = MakeRef<TMessageRecorder>(instance_.get(), TMessageRecorder::TKind::Sync);
    executed->MessageQueue()->Subscribe(controller.get());
    TBlackHole peer;
    std::string url = peer.URL();
    url.insert(url.find("//") + 2, "studio:s3cret@");
    // The call waits 10 s for its answer; the message after it is delivered meanwhile.
    controller->ExecuteCommand("RPC " + url + " PLAY");
    const Clock::time_point sent = Clock::now();
    controller->ExecuteCommand("AFTER");
    bool delivered = false;
    while (!delivered && Clock::now() - sent < 8s) {
        const auto records = executed->Records();
        delivered = std::any_of(records.begin(), records.end(), [](const TMessageRecorder::TRecord& r) {
            return r.message->GetMessageType() == "EXECUTE" && r.message->GetData(0).As<std::string>() == "AFTER";
        });
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(delivered);
    EXPECT_LT(Clock::now() - sent, 5s);
    // Beyond the queue's bound the calls are refused, said once in the log without the password.
    for (std::size_t i = 0; i < kRPCQueuedCalls + 8; ++i) {
        controller->ExecuteCommand("RPC " + url + " PLAY " + std::to_string(i));
    }
    // The calls in line count as work: waiting for idle would wait for them.
    const auto refusals = [&] {
        std::vector<std::string> found;
        for (const std::string& text : Log(lcError)) {
            if (text.find("RPC calls are waiting already") != std::string::npos) {
                found.push_back(text);
            }
        }
        return found;
    };
    for (const Clock::time_point begin = Clock::now(); refusals().empty() && Clock::now() - begin < 10s;) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    int said = 0;
    for (const std::string& text : refusals()) {
        if (text.find("RPC calls are waiting already") != std::string::npos) {
            ++said;
            EXPECT_NE(text.find(peer.URL()), std::string::npos) << text;
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(said, 1);
    executed->MessageQueue()->Unsubscribe(controller.get());
}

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

// Three items of 4 s under automation, each starting the next 3.5 s in, played through while
// a message to a window queue is posted every 10 ms: the transitions as heard and how late
// those messages were delivered.
class NetworkFloodTest : public NetworkRealtimeTest {
protected:
    struct TRun {
        std::vector<std::pair<std::string, TTimeValue>> transitions;
        std::vector<double> lateMs;
        double P99() {
            std::sort(lateMs.begin(), lateMs.end());
            return lateMs.empty() ? 0 : lateMs[lateMs.size() * 99 / 100];
        }
    };
    static constexpr TTimeValue kStartNext{35000000};

    void SetUp() override {
        NetworkRealtimeTest::SetUp();
        SetUiExecutor(&window_);
        windowThread_ = std::thread([this] { window_.Run(); });
        remote_ = MakeRef<TRemObjectsRemote>(&instance_);
        remote_->SetPort(0);
        controller_->Add(Ref<IInterface>(remote_));
        controller_->SetEnabled(true);
        port_ = remote_->GetListeningPort();
        ASSERT_GT(port_, 0);
        for (const char* title : {"A", "B", "C"}) {
            files_.push_back(Tone(title, 4000));
        }
    }

    TRun PlayThrough() {
        TRun run;
        auto control = MakeRef<TPlaybackControl>(&instance_, 0);
        const char* titles[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
            item->SetFilename(files_[static_cast<std::size_t>(i)]);
            item->SetTitle(titles[i]);
            item->SetCuePosition(ptStartNext, kStartNext);
            control->Add(Ref<IInterface>(item));
        }
        control->SetAutomation(true);
        auto window = MakeRef<TMessageRecorder>(&instance_, TMessageRecorder::TKind::Window);
        std::mutex lateMutex;
        window->OnMessage([&](const Ref<IBaseMessage>& m) {
            const auto sent = Clock::time_point(Clock::duration(m->GetData(0).AsInt64()));
            std::lock_guard lock(lateMutex);
            run.lateMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        });
        std::atomic<bool> done{false};
        std::thread pinger([&] {
            while (!done) {
                instance_.GetMessageDispatcher()->PostMessage(
                    window->Handle(),
                    MakeMessage("PING", TVariantArray{TVariant(static_cast<std::int64_t>(
                                            Clock::now().time_since_epoch().count()))}));
                std::this_thread::sleep_for(10ms);
            }
        });
        instance_.WaitUntilIdle();
        control->AutomationPlay();

        // While two items sound together, the older one's position less the newer one's is
        // when the newer one started: read both, and again if a block was rendered in between.
        const Clock::time_point begin = Clock::now();
        std::string last = "A";
        while (Clock::now() - begin < 10s && run.transitions.size() < 2) {
            TPlayerControl& p0 = *control->GetPlayer(0);
            TPlayerControl& p1 = *control->GetPlayer(1);
            if (p0.GetState() == psPlaying && p1.GetState() == psPlaying) {
                const TTimeValue a = p0.GetPosition();
                const TTimeValue b = p1.GetPosition();
                if (p0.GetPosition() == a && p1.GetPosition() == b && p0.GetState() == psPlaying &&
                    p1.GetState() == psPlaying) {
                    TPlayerControl& newer = a < b ? p0 : p1;
                    const std::string title = newer.GetItem() ? newer.GetItem()->GetTitle() : "";
                    // The next item, read early in its play (an item at its very end may
                    // already show its end's position).
                    const std::string next = last == "A" ? "B" : "C";
                    if (title == next && std::min(a, b) < TTimeValue{3000000}) {
                        run.transitions.emplace_back(last + " to " + title, a < b ? b - a : a - b);
                        last = title;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        done = true;
        pinger.join();
        control->SetAutomation(false);
        control->AutomationStop();
        instance_.WaitUntilIdle();
        window->MessageQueue()->Close();
        return run;
    }

    // The flooded run against the same run without the flood, so that the machine's own load
    // cannot pass for the flood's: each transition within one block of where the quiet run
    // heard it (and of its goal), the window answering within 100 ms more than it did. With
    // `expect`, each miss fails the test.
    bool Compare(TRun& quiet, TRun& flooded, bool expect) {
        const TTimeValue block{static_cast<std::int64_t>(oa::NullConfig{}.periodFrames) * 10000000 / kRate};
        if (quiet.transitions.size() != 2 || flooded.transitions.size() != 2) {
            EXPECT_TRUE(!expect) << "transitions heard: " << quiet.transitions.size() << " quiet, "
                                 << flooded.transitions.size() << " flooded";
            return false;
        }
        bool held = true;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& [what, at] = flooded.transitions[i];
            const TTimeValue quietOff{std::abs((quiet.transitions[i].second - kStartNext).count())};
            std::printf("%s after %.1f ms flooded, %.1f ms quiet (goal %.1f, one block %.1f)\n", what.c_str(),
                        at.count() / 1e4, quiet.transitions[i].second.count() / 1e4, kStartNext.count() / 1e4,
                        block.count() / 1e4);
            const bool onTime =
                std::abs((at - kStartNext).count()) <= std::max(quietOff, block).count() + block.count();
            EXPECT_TRUE(onTime || !expect) << what;
            held = held && onTime;
        }
        const double quietP99 = quiet.P99();
        const double floodedP99 = flooded.P99();
        std::printf("window messages late by %.1f ms flooded, %.1f ms quiet (p99)\n", floodedP99, quietP99);
        EXPECT_TRUE(floodedP99 <= quietP99 + 100 || !expect);
        return held && floodedP99 <= quietP99 + 100;
    }

    // A pair whose flooded run misses is played again, twice at most: the machine's own load
    // hits a run now and then, a flood that delays the list hits every one.
    double QuietThenFlooded(const std::vector<const std::string*>& requests, long warmUp) {
        double rate = 0;
        for (int pair = 0; pair < 3; ++pair) {
            TRun quiet = PlayThrough();
            TRun flooded;
            rate = Flooded(requests, warmUp, flooded);
            if (pair == 2 || Compare(quiet, flooded, false)) {
                Compare(quiet, flooded, true);
                break;
            }
            std::printf("the flooded run missed; the pair is played again\n");
        }
        return rate;
    }

    // The list played through while a client of its own sends each of `requests` over and
    // over, from before the list starts (`warmUp` answered) to past its second transition;
    // answers the requests answered a second.
    double Flooded(const std::vector<const std::string*>& requests, long warmUp, TRun& flooded) {
        std::atomic<bool> stop{false};
        std::atomic<long> answered{0};
        std::vector<std::thread> clients;
        for (const std::string* request : requests) {
            clients.emplace_back(FloodClient, port_, std::cref(*request), std::cref(stop), std::ref(answered));
        }
        while (answered < warmUp) {
            std::this_thread::sleep_for(1ms);
        }
        const long before = answered;
        const Clock::time_point begin = Clock::now();
        flooded = PlayThrough();
        stop = true;
        for (std::thread& t : clients) {
            t.join();
        }
        return (answered - before) / std::chrono::duration<double>(Clock::now() - begin).count();
    }

    void TearDown() override {
        NetworkRealtimeTest::TearDown();
        window_.Quit();
        windowThread_.join();
        SetUiExecutor(nullptr);
    }

    // The window thread, as the program's windows have it.
    THeadlessUiExecutor window_;
    std::thread windowThread_;
    Ref<TRemObjectsRemote> remote_;
    int port_ = 0;
    std::vector<std::string> files_;
};

TEST_F(NetworkFloodTest, APlaylistUnderAutomationKeepsItsTransitionsWhileTheServiceIsFlooded) {
    // 16 clients send a command nobody acts on.
    const std::string body = CommandServiceRequest("NOTHING 1");
    const std::string request = Request(Length(body), body);
    const double answered = QuietThenFlooded(std::vector<const std::string*>(16, &request), 100);
    std::printf("%.0f requests answered a second while the list played\n", answered);
}

TEST_F(NetworkFloodTest, TextsOfManyCommandsNeitherDelayATransitionNorTheWindow) {
    // 32 clients send texts of 30,000 commands, and 16 texts of as many as one may hold.
    const std::string huge = CommandServiceRequest(Commands(30000, "N"));
    const std::string most = CommandServiceRequest(Commands(200, "N"));
    ASSERT_LE(huge.size(), kCommandServiceBodyLimit);
    const std::string hugeRequest = Request(Length(huge), huge);
    const std::string mostRequest = Request(Length(most), most);
    std::vector<const std::string*> requests(32, &hugeRequest);
    requests.insert(requests.end(), 16, &mostRequest);
    const double answered = QuietThenFlooded(requests, 20);
    std::printf("%.0f commands in texts of 200 answered a second while the list played\n", answered * 200);
}

TEST_F(NetworkFloodTest, AnOperatorsStopIsCarriedOutWithinASecondAfterAFloodOfFileCommands) {
    auto control = MakeRef<TPlaybackControl>(&instance_, 0);
    auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
    item->SetFilename(Tone("long", 20000));
    control->Add(Ref<IInterface>(item));
    control->SetAutomation(true);
    instance_.WaitUntilIdle();
    control->AutomationPlay();
    for (const Clock::time_point begin = Clock::now(); !control->IsPlaying() && Clock::now() - begin < 10s;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(control->IsPlaying());
    // 3 s of texts of 200 file commands from 16 clients.
    const std::string text = CommandServiceRequest(Commands(200, "PLAYLIST 1 ADDFILE " + Tone("short", 200)));
    const std::string request = Request(Length(text), text);
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back(FloodClient, port_, std::cref(request), std::cref(stop), std::ref(answered));
    }
    std::this_thread::sleep_for(3s);
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    // The operator's stop, through the same service.
    const std::string command = CommandServiceRequest("AUTOMATION 1 STOP");
    const int s = Connect(port_);
    const Clock::time_point sent = Clock::now();
    SendAll(s, Request(Length(command), command));
    EXPECT_EQ(ReadStatus(s, 30s), 200);
    ::close(s);
    while (control->GetAutomationPlaying() && Clock::now() - sent < 60s) {
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    std::printf("%ld texts of file commands answered 200; the stop was carried out after %lld ms\n",
                answered.load(), static_cast<long long>(took.count()));
    EXPECT_FALSE(control->GetAutomationPlaying());
    EXPECT_LT(took, 1s);
    control->SetAutomation(false);
    control->AutomationStop();
    // As the engine does: the control must not end on its file thread while the instance goes.
    control->EndFileCommands();
}

TEST_F(NetworkFloodTest, AFailedLoadIsWrittenToTheSystemLog) {
    auto control = MakeRef<TPlaybackControl>(&instance_, 0);
    const std::string missing = (dir_.Path() / "missing.m3u").string();
    const std::string command = CommandServiceRequest("PLAYLIST 1 LOAD " + missing);
    const int s = Connect(port_);
    SendAll(s, Request(Length(command), command));
    EXPECT_EQ(ReadStatus(s, 30s), 200);
    ::close(s);
    instance_.WaitUntilIdle();
    std::vector<std::string> errors;
    Ref<ILogEntryList> entries = instance_.GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i) {
        if (entries->GetItem(i)->GetCategory() == lcError) {
            errors.push_back(entries->GetItem(i)->GetMessage());
        }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
    control->MessageQueue()->Close();
}

// A text on a connection of its own: the answer's status, whether its result was true, and
// how long the answer took.
struct TAsked {
    int status = 0;
    bool result = false;
    Clock::duration took{};
};

TAsked Ask(int port, const std::string& text) {
    const std::string body = CommandServiceRequest(text);
    TAsked asked;
    const int s = Connect(port);
    const Clock::time_point sent = Clock::now();
    SendAll(s, Request(Length(body), body));
    const std::string reply = ReadHead(s, 30s);
    asked.took = Clock::now() - sent;
    asked.status = reply.rfind("HTTP/1.", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
    std::string rest = reply;
    for (const Clock::time_point begin = Clock::now();
         asked.status == 200 && rest.find("</Result>") == std::string::npos && Clock::now() - begin < 10s;) {
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        rest.append(buffer, static_cast<std::size_t>(n));
    }
    asked.result = rest.find("<Result>true</Result>") != std::string::npos;
    ::close(s);
    return asked;
}

long long Ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class NetworkFileWorkTest : public NetworkFloodTest {
protected:
    void TearDown() override {
        SetSlowPaths("");
        for (const auto& control : controls_) {
            control->EndFileCommands();
        }
        NetworkFloodTest::TearDown();
        controls_.clear();
    }
    Ref<TPlaybackControl> Control(int index) {
        controls_.push_back(MakeRef<TPlaybackControl>(&instance_, index));
        return controls_.back();
    }
    // A list of `entries` in a file of its own.
    std::string List(const std::string& name, const std::vector<std::string>& entries) {
        const std::filesystem::path path = dir_.Path() / (name + ".m3u");
        std::ofstream out(path, std::ios::binary);
        for (const std::string& entry : entries) {
            out << entry << "\r\n";
        }
        return path.string();
    }
    // A tone on a share whose look-ups take `ms`.
    std::string SlowClip(int ms) {
        const std::filesystem::path share = dir_.Path() / "share";
        std::filesystem::create_directories(share);
        test::WriteMonoSineWav16(share / "clip.wav", kRate, kRate / 5, 440.0, 0.25);
        SetSlowPaths(share.string() + "=" + std::to_string(ms));
        return (share / "clip.wav").string();
    }
    // A load was carried out: its log line says so (this instance reads no list format, so
    // it says why the list was not read).
    std::size_t Ran(const std::string& list) { return Logged("Loaded " + list) + Logged("Error loading " + list); }
    std::size_t Logged(const std::string& start) {
        std::size_t n = 0;
        Ref<ILogEntryList> entries = instance_.GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            n += entries->GetItem(i)->GetMessage().starts_with(start);
        }
        return n;
    }
    std::vector<Ref<TPlaybackControl>> controls_;
};

TEST_F(NetworkFileWorkTest, AFileOnASlowShareHoldsUpNoOtherClient) {
    Control(0);
    Control(1);
    const std::string clip = SlowClip(5000);
    auto first = std::async(std::launch::async, [&] { return Ask(port_, "PLAYLIST 1 ADDFILE " + clip); });
    std::this_thread::sleep_for(50ms);
    const TAsked other = Ask(port_, "AUTOMATION 2 STOP");
    std::printf("another playlist's command answered after %lld ms; the ADDFILE after %lld ms\n", Ms(other.took),
                Ms(first.get().took));
    EXPECT_EQ(other.status, 200);
    // Held behind the look-up, it would wait its 5 s; answered at once it takes milliseconds,
    // and a test machine running the whole suite beside it gets room over that.
    EXPECT_LT(other.took, 2s);
}

TEST_F(NetworkFileWorkTest, WhatNoPlaylistRunsIsNotCountedAndHoldsNoPlaylistBack) {
    Control(1);
    // Over the old bound of waiting work, so a count of it left behind would refuse a load.
    std::vector<std::string> entries;
    for (int i = 0; i < 120000; ++i) {
        entries.push_back(dir_.Folder() + "missing/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) +
                          ".mp3");
    }
    const std::string big = List("big", entries);
    ASSERT_GT(std::filesystem::file_size(big), 4u << 20);
    const std::string small = List("small", {files_[0]});
    for (const std::string& text : {"PLAYLIST 02 LOAD " + big, "PLAYLIST  2 LOAD " + big, "PLAYLIST 2  LOAD " + big}) {
        EXPECT_EQ(Ask(port_, text).status, 200) << text;
    }
    instance_.WaitUntilIdle();
    EXPECT_EQ(PendingFileCommands(&instance_, 2), 0);
    EXPECT_EQ(Ran(big), 0u);
    for (int i = 0; i < 3; ++i) {
        const TAsked load = Ask(port_, "PLAYLIST 2 LOAD " + small);
        EXPECT_EQ(load.status, 200) << i;
        EXPECT_TRUE(load.result) << i;
    }
    instance_.WaitUntilIdle();
    EXPECT_EQ(Ran(small), 3u);
    EXPECT_EQ(PendingFileCommands(&instance_, 2), 0);
}

TEST_F(NetworkFileWorkTest, ADayListTheNextHoursLoadANewsBulletinAndTheStationsOwnLoadAreTaken) {
    Control(1);
    // The playlist is busy: its file thread waits for a slow share.
    const std::string clip = SlowClip(3000);
    ASSERT_EQ(Ask(port_, "PLAYLIST 2 ADDFILE " + clip).status, 200);
    // A day's list of 3 MiB, then the next hour's.
    std::vector<std::string> entries;
    for (int i = 0; i < 90000; ++i) {
        entries.push_back("/srv/music/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) + ".mp3");
    }
    const std::string day = List("day", entries);
    ASSERT_GT(std::filesystem::file_size(day), 3u << 20);
    const std::string hour = List("hour", {files_[0], files_[1]});
    EXPECT_TRUE(Ask(port_, "PLAYLIST 2 LOAD " + day).result);
    EXPECT_TRUE(Ask(port_, "PLAYLIST 2 LOAD " + hour).result);
    // 300 news clips, in texts of 150 (a text holds 200 commands at most).
    const std::string news = Tone("news", 200);
    for (int i = 0; i < 2; ++i) {
        const TAsked bulletin = Ask(port_, Commands(150, "PLAYLIST 2 INSERTFILE " + news));
        EXPECT_EQ(bulletin.status, 200) << i;
        EXPECT_TRUE(bulletin.result) << i;
    }
    // A network client fills what is left of its share.
    int refused = 0;
    for (int i = 0; i < 20 && refused == 0; ++i) {
        refused += Ask(port_, "PLAYLIST 2 LOAD " + hour).status == 503;
    }
    EXPECT_EQ(refused, 1);
    // A command item's load, as the controller hands it on, is still carried out.
    const std::string mine = List("mine", {files_[2]});
    controller_->ExecuteCommand("PLAYLIST 2 LOAD " + mine);
    for (const Clock::time_point begin = Clock::now(); Ran(mine) == 0 && Clock::now() - begin < 3min;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Logged("Too much file work"), 0u);
    EXPECT_EQ(Ran(mine), 1u);
    instance_.WaitUntilIdle();
    EXPECT_EQ(PendingFileCommands(&instance_, 2), 0);
}

} // namespace

} // namespace ondavera
