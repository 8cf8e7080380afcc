// Command texts through the network remote's SOAP service to "EXECUTE" on loopback.
// 1. One client sends requests one after another on a kept connection: requests per second
//    and the latency per request (goal: at least 1,000 requests/s).
// 2. Floods of FLOOD_SECONDS each; meanwhile a probe posts a command every 5 ms and notes how
//    long the dispatcher took to deliver it (goal: p99 at most 20 ms under each): 16 clients,
//    each on a kept connection, send one-command requests as fast as they are answered; 16
//    send texts of 200 commands beside 32 sending texts of 30,000 (the fan-out); the one-command
//    flood while another client opens 3,000 connections a second (the churn), the same churn
//    spread over 200 loopback addresses, and the flood while 64 connections hold their bodies
//    back (the hold); the answer p99 of the flooding clients too. The one-command flood then
//    runs against a server that answers nothing but a fixed reply, for comparison.
// 3. One request's time while 100 slow clients hold connections without finishing their heads.
// 4. Two playlists on the null output in real time, playlist 1 playing tones under automation,
//    the same probe meanwhile (goal: p99 at most 20 ms under each): playlist 2 loads one tone
//    and 20,000 missing files and plays them under automation, a command for its players every
//    20 ms and its stop half way (the time the stop took); four clients send LOADs of a
//    50,000-entry list to playlist 2 for FLOOD_SECONDS (the answers true and 503, and the loads
//    the system log shows carried out once the flood ended).
// 5. Playlist 1 then plays 4 s tones from a share, each starting the next 3.5 s in, with every
//    look-up on the share 20 ms late: "PLAYLIST 1 CHECK" over its 500 items; then playlist 2
//    loads a list of the 500 files while a client adds one of them to playlist 1 every second.
//    During each the same probe, and the lateness of the on-air transitions (goal: each within
//    one block of the null output).
// REQUESTS (argument 1, 1000) and FLOOD_SECONDS (10) change the counts; ONLY=playlists runs
// parts 4 and 5 alone, ONLY=slowshare part 5.
#include "audio/audio_fixtures.h"
#include "audio/devices/output_host.h"
#include "audio/layer/null_output.h"
#include "core/instance/file_commands.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "core/platform/slow_paths.h"
#include "core/object/message_queue.h"
#include "core/settings/ini_configuration.h"
#include "execute_probe.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "remote/network_remote.h"
#include "remote/remote_controller.h"
#include "support/service_instance.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;
using bench::Percentile;
using bench::TExecuteProbe;

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A client on one kept connection: raw requests, answers read to their end.
class TClient {
public:
    // From the loopback address `from` when given (another client machine, as far as the
    // address tells).
    explicit TClient(int port, const std::string& from = "") {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        int yes = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    // The server closed the connection, or it failed.
    bool Ended() const {
        char byte;
        return socket_ < 0 || ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    ~TClient() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    bool Send(const std::string& data) {
        return socket_ >= 0 && ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // The answer's status; 0 when the connection failed.
    int Post(const std::string& request) {
        if (!Send(request)) {
            return 0;
        }
        std::size_t head;
        while ((head = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Read()) {
                return 0;
            }
        }
        const std::size_t at = buffer_.find("Content-Length: ");
        const std::size_t length = at < head ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
        while (buffer_.size() < head + 4 + length) {
            if (!Read()) {
                return 0;
            }
        }
        const int status = std::atoi(buffer_.c_str() + 9);
        answer_ = buffer_.substr(head + 4, length);
        buffer_.erase(0, head + 4 + length);
        return status;
    }
    // The body of the last answer.
    const std::string& Answer() const { return answer_; }

private:
    bool Read() {
        char chunk[4096];
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int socket_ = -1;
    std::string buffer_;
    std::string answer_;
};

// The comparison: an HTTP server on the same library that reads each request and answers a
// fixed reply, doing nothing else.
class TFixedReplyServer {
public:
    TFixedReplyServer() {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TFixedReplyServer() {
        io_.stop();
        thread_.join();
    }
    int Port() const { return port_; }

private:
    struct TConnection : std::enable_shared_from_this<TConnection> {
        explicit TConnection(tcp::socket s) : socket(std::move(s)) {}
        void Next() {
            request = {};
            http::async_read(socket, buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    return;
                }
                self->response = {};
                self->response.version(11);
                self->response.set(http::field::content_type, "text/xml; charset=utf-8");
                self->response.body() = "<Result>true</Result>";
                self->response.keep_alive(self->request.keep_alive());
                self->response.prepare_payload();
                http::async_write(self->socket, self->response, [self](beast::error_code error, std::size_t) {
                    if (!error) {
                        self->Next();
                    }
                });
            });
        }
        tcp::socket socket;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
    };
    void Accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                return;
            }
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<TConnection>(std::move(socket))->Next();
            Accept();
        });
    }
    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
    int port_ = 0;
};

// Notes how long each "PROBE <ns>" command took from its posting to its delivery on the
// dispatcher's thread.
class TDelayProbe final : public TInstanceObject {
public:
    using TInstanceObject::TInstanceObject;
    std::vector<double> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(delays_, {});
    }

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override {
        return std::make_unique<TSyncMessageQueue>(Instance(), this);
    }
    void ProcessMessage(const Ref<IBaseMessage>& message) override {
        if (message->GetMessageType() != "EXECUTE") {
            return;
        }
        const std::string& text = message->GetData(0).As<std::string>();
        if (text.rfind("PROBE ", 0) == 0) {
            const Clock::time_point posted{Clock::duration{std::stoll(text.substr(6))}};
            std::lock_guard lock(mutex_);
            delays_.push_back(Ms(Clock::now() - posted));
        }
    }

private:
    std::mutex mutex_;
    std::vector<double> delays_;
};

std::string Request(const std::string& command) {
    const std::string body = CommandServiceRequest(command);
    return "POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Commands(int n, const std::string& command) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += (i ? ";" : "") + command;
    }
    return text;
}

struct TFloodResult {
    double requestsPerSecond = 0;
    double commandsPerSecond = 0;
    double refusedPerSecond = 0;
    double delayP99 = 0;
    double delayMax = 0;
    double answerP99 = 0;
    // Kept connections the service closed under a flooding client (to make room for another
    // connection of its own client) a second; the client opens a new one.
    double lostPerSecond = 0;
    bool failed = false;
};

// What else goes on during a flood: a client opening connections at a rate (each held until
// 200 newer ones are open), from one loopback address or spread over 200; clients holding
// connections whose heads came and whose bodies never do, reopened as soon as one closes.
struct TBeside {
    int churn = 0;
    bool churnSpread = false;
    int held = 0;
};

// A group of flooding clients: each posts `request` (of `commands` commands) as fast as it
// is answered, on a new connection after a refusal.
struct TLoad {
    int clients;
    std::string request;
    int commands;
};

// `loads` for `seconds`, while another client opens `churn` connections a second (each held
// until 200 newer ones are open) and a probe posts a command every 5 ms.
TFloodResult Flood(int port, IRemoteController& controller, TDelayProbe& probe, double seconds,
                   const std::vector<TLoad>& loads, const TBeside& beside = {}) {
    const int churn = beside.churn;
    std::mutex answersMutex;
    std::vector<double> answers;
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::atomic<long> commands{0};
    std::atomic<long> refused{0};
    std::atomic<long> lost{0};
    std::vector<std::thread> clients;
    probe.Take();
    const Clock::time_point begin = Clock::now();
    for (const TLoad& load : loads) {
        for (int i = 0; i < load.clients; ++i) {
            clients.emplace_back([&] {
                auto client = std::make_unique<TClient>(port);
                while (!stop) {
                    const Clock::time_point sent = Clock::now();
                    const int status = client->Post(load.request);
                    if (status == 200) {
                        {
                            std::lock_guard lock(answersMutex);
                            answers.push_back(Ms(Clock::now() - sent));
                        }
                        ++answered;
                        commands += load.commands;
                        continue;
                    }
                    if (status == 0) {
                        ++lost;
                    }
                    refused += status != 0;
                    client = std::make_unique<TClient>(port);
                }
            });
        }
    }
    std::thread churner;
    if (churn > 0) {
        churner = std::thread([&] {
            std::vector<std::unique_ptr<TClient>> ring(200);
            std::size_t at = 0;
            Clock::time_point next = Clock::now();
            while (!stop) {
                ring[at] = std::make_unique<TClient>(
                    port, beside.churnSpread ? "127.0.0." + std::to_string(2 + at) : std::string());
                at = (at + 1) % ring.size();
                next += std::chrono::nanoseconds(1000000000 / churn);
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::thread holder;
    if (beside.held > 0) {
        holder = std::thread([&] {
            const std::string head = "POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml\r\n"
                                     "Content-Length: 400\r\n\r\n";
            std::vector<std::unique_ptr<TClient>> held;
            for (int i = 0; i < beside.held; ++i) {
                held.push_back(std::make_unique<TClient>(port, "127.0.0.9"));
                held.back()->Send(head);
            }
            while (!stop) {
                for (auto& client : held) {
                    if (client->Ended()) {
                        client = std::make_unique<TClient>(port, "127.0.0.9");
                        client->Send(head);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
        controller.ExecuteCommand("PROBE " + std::to_string(Clock::now().time_since_epoch().count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    if (churner.joinable()) {
        churner.join();
    }
    if (holder.joinable()) {
        holder.join();
    }
    TFloodResult result;
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    result.requestsPerSecond = answered / took;
    result.commandsPerSecond = commands / took;
    result.refusedPerSecond = refused / took;
    result.lostPerSecond = lost / took;
    const std::vector<double> delays = probe.Take();
    result.failed = answered == 0 || delays.empty();
    if (!delays.empty()) {
        result.delayP99 = Percentile(delays, 0.99);
        result.delayMax = *std::max_element(delays.begin(), delays.end());
    }
    if (!answers.empty()) {
        result.answerP99 = Percentile(answers, 0.99);
    }
    return result;
}

void Print(const char* name, const TFloodResult& r) {
    std::printf("%s_requests_per_s: %.0f\n", name, r.requestsPerSecond);
    std::printf("%s_commands_per_s: %.0f\n", name, r.commandsPerSecond);
    std::printf("%s_refused_per_s: %.0f\n", name, r.refusedPerSecond);
    std::printf("%s_dispatcher_delay_p99_ms: %.3f\n", name, r.delayP99);
    std::printf("%s_dispatcher_delay_max_ms: %.3f\n", name, r.delayMax);
    std::printf("%s_answer_p99_ms: %.3f\n", name, r.answerP99);
    std::printf("%s_lost_per_s: %.0f\n", name, r.lostPerSecond);
}

// Posts a "PROBE" command every 5 ms through `controller` while it lives.
class TProbeLoop {
public:
    explicit TProbeLoop(IRemoteController& controller) : thread_([this, &controller] {
        while (!stop_) {
            controller.ExecuteCommand("PROBE " + std::to_string(Clock::now().time_since_epoch().count()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }) {}
    ~TProbeLoop() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct TAnswers {
    long trues = 0;
    long busy = 0;
    long other = 0;
    void Count(TClient& client, int status) {
        if (status == 200 && client.Answer().find("<Result>true</Result>") != std::string::npos) {
            ++trues;
        } else if (status == 503) {
            ++busy;
        } else {
            ++other;
        }
    }
};

void PrintDelays(const char* name, const std::vector<double>& delays) {
    std::printf("%s_dispatcher_delay_p99_ms: %.3f\n", name, delays.empty() ? -1.0 : Percentile(delays, 0.99));
    std::printf("%s_dispatcher_delay_max_ms: %.3f\n", name,
                delays.empty() ? -1.0 : *std::max_element(delays.begin(), delays.end()));
}

inline constexpr TTimeValue kStartNext{35000000};
// One period of the null output at the playlists' rate.
inline constexpr TTimeValue kBlock{static_cast<std::int64_t>(oa::NullConfig{}.periodFrames) * 10000000 / 44100};

// The on-air transitions of a playlist whose items start the next one kStartNext in, read
// while two items sound together: the older one's position less the newer one's is when the
// newer one started; its distance from kStartNext is the transition's lateness. Taken twice:
// at the first reading of the newer item as playing (its start, as the program's tests take
// it), and at the first reading after its position moved on (when it was heard).
class TTransitions {
public:
    explicit TTransitions(TPlaybackControl& control) : thread_([this, &control] {
        IPlaylistItem* heard = nullptr;
        // The newer item of the run of readings that showed it at its very start, up to the
        // last reading: a player that has just ended an item may show the next one, loaded
        // but not started, as playing at its start for a moment, a run that breaks off.
        IPlaylistItem* atStart = nullptr;
        double startLate = 0;
        while (!stop_) {
            TPlayerControl& p0 = *control.GetPlayer(0);
            TPlayerControl& p1 = *control.GetPlayer(1);
            IPlaylistItem* shownAtStart = nullptr;
            if (p0.GetState() == psPlaying && p1.GetState() == psPlaying) {
                const TTimeValue a = p0.GetPosition();
                const TTimeValue b = p1.GetPosition();
                Ref<IPlaylistItem> newer = (a < b ? p0 : p1).GetItem();
                const TTimeValue at = std::min(a, b);
                const double late = std::chrono::duration<double, std::milli>((a < b ? b - a : a - b) - kStartNext).count();
                // Read early in the newer item's play, with both still where they were.
                if (newer && newer.get() != heard && at < TTimeValue{3000000} && p0.GetPosition() == a &&
                    p1.GetPosition() == b && p0.GetState() == psPlaying && p1.GetState() == psPlaying) {
                    if (at == TTimeValue{0}) {
                        shownAtStart = newer.get();
                        if (atStart != newer.get()) {
                            startLate = late;
                        }
                    } else {
                        heard = newer.get();
                        heardLateness_.push_back(late);
                        if (atStart == newer.get()) {
                            startLateness_.push_back(startLate);
                        }
                    }
                }
            }
            atStart = shownAtStart;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~TTransitions() { Stop(); }
    void Print(const std::string& name) {
        Stop();
        const double block = std::chrono::duration<double, std::milli>(kBlock).count();
        std::printf("%s_transitions: %zu (one block %.1f ms)\n", name.c_str(), heardLateness_.size(), block);
        for (const auto& [what, lateness] : {std::pair{"started", &startLateness_}, std::pair{"heard", &heardLateness_}}) {
            double worst = 0;
            int within = 0;
            for (double late : *lateness) {
                worst = std::max(worst, std::abs(late));
                within += std::abs(late) <= block;
            }
            std::printf("%s_transitions_%s_within_one_block: %d of %zu\n%s_transition_%s_lateness_max_ms: %.1f\n",
                        name.c_str(), what, within, lateness->size(), name.c_str(), what, worst);
        }
    }

private:
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::atomic<bool> stop_{false};
    std::vector<double> startLateness_;
    std::vector<double> heardLateness_;
    std::thread thread_;
};

// Two playlists on the null output in real time with the network service, playlist 1 playing
// 3 s tones under automation throughout.
class TPlaylists {
public:
    static constexpr int kRate = 44100;

    TPlaylists() {
        InstallPlaylistModel();
        RegisterCoreClasses(instance_.Factory());
        audio_.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", kRate);
        output_ = audio_.LoadModule(std::make_unique<TNullOutputHost>());
        output_->InitDevice(1, 0);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int playlist = 0; playlist < 2; ++playlist) {
            for (int player = 0; player < 2; ++player) {
                audio_.Assignment()->SetDevice(ptOrdinaryPlayer, playlist, player, -1, false, devices->GetItem(0));
            }
        }
        instance_.SetLogger(Ref<ILogger>(MakeRef<TLogger>(&instance_)));
        controller_ = Ref<IRemoteController>(MakeRef<TRemoteController>(&instance_));
        instance_.SetRemoteController(controller_);
        delays_ = MakeRef<TDelayProbe>(&instance_);
        delays_->MessageQueue()->Subscribe(controller_.get());
        remote_ = MakeRef<TRemObjectsRemote>(&instance_);
        remote_->SetPort(0);
        controller_->Add(Ref<IInterface>(remote_));
        controller_->SetEnabled(true);
        port_ = remote_->GetListeningPort();
        for (int i = 0; i < 2; ++i) {
            controls_.push_back(MakeRef<TPlaybackControl>(&instance_, i));
        }
        const std::string tone = Tone("tone", 3000);
        for (int i = 0; i < 60; ++i) {
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance_));
            item->SetFilename(tone);
            controls_[0]->Add(Ref<IInterface>(item));
        }
        controls_[0]->SetAutomation(true);
        instance_.WaitUntilIdle();
        controls_[0]->AutomationPlay();
    }
    ~TPlaylists() {
        for (auto& control : controls_) {
            Idle(*control);
        }
        for (auto& control : controls_) {
            control->EndFileCommands();
            control->MessageQueue()->Close();
        }
        instance_.WaitUntilIdle();
        JoinActionRuns(&instance_);
        controller_->Finalize();
        instance_.WaitUntilIdle();
        delays_ = nullptr;
        remote_ = nullptr;
        instance_.SetRemoteController(nullptr);
        instance_.SetLogger(nullptr);
        output_->ReleaseDevice(1);
    }
    bool Started() const { return port_ > 0 && remote_->GetStarted(); }

    // Playlist 2 loads a tone and 20,000 missing files and plays them under automation, its
    // players sent a command every 20 ms, its automation stopped half way through `seconds`.
    int Missing(double seconds) {
        std::vector<std::string> entries{Tone("first", 8000)};
        for (int i = 0; i < 20000; ++i) {
            entries.push_back(dir_.Folder() + "gone/Song " + std::to_string(i) + ".mp3");
        }
        const std::string list = List("missing", entries);
        TAnswers answers;
        TClient client(port_);
        bool skipping = false;
        double stopMs = -1;
        std::vector<double> delays;
        {
            delays_->Take();
            TProbeLoop probe(*controller_);
            const Clock::time_point begin = Clock::now();
            answers.Count(client, client.Post(Request("PLAYLIST 2 LOAD " + list + ";AUTOMATION 2 ON;AUTOMATION 2 PLAY")));
            bool stopped = false;
            while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
                if (!stopped && Clock::now() - begin >= std::chrono::duration<double>(seconds / 2)) {
                    stopped = true;
                    skipping = controls_[1]->GetAutomationPlaying();
                    const Clock::time_point sent = Clock::now();
                    answers.Count(client, client.Post(Request("AUTOMATION 2 STOP")));
                    while (controls_[1]->GetAutomationPlaying() && Clock::now() - sent < std::chrono::minutes(1)) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    stopMs = Ms(Clock::now() - sent);
                }
                answers.Count(client, client.Post(Request("PLAYER 2-2 NOTHING")));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            delays = delays_->Take();
        }
        std::printf("missing_20000_entries: %d\n", controls_[1]->GetCount());
        std::printf("missing_20000_playing_when_stopped: %d\n", skipping ? 1 : 0);
        std::printf("missing_20000_stop_ms: %.1f\n", stopMs);
        PrintDelays("missing_20000", delays);
        std::printf("missing_20000_answers_true: %ld\nmissing_20000_answers_503: %ld\nmissing_20000_answers_other: %ld\n",
                    answers.trues, answers.busy, answers.other);
        Idle(*controls_[1]);
        return delays.empty() ? 1 : 0;
    }

    // Four clients send LOADs of a 50,000-entry list to playlist 2 for `seconds`; then the
    // loads answered true run to their end.
    int LoadFlood(double seconds) {
        std::vector<std::string> entries;
        for (int i = 0; i < 50000; ++i) {
            entries.push_back("/srv/music/Artist " + std::to_string(i % 977) + "/Song " + std::to_string(i) + ".mp3");
        }
        std::vector<std::string> lists;
        for (int c = 0; c < 4; ++c) {
            lists.push_back(List("flood" + std::to_string(c), entries));
        }
        std::vector<TAnswers> answers(4);
        std::vector<double> flooded;
        std::vector<double> drained;
        long loaded = 0;
        long trues = 0;
        double drainMs = 0;
        {
            delays_->Take();
            TProbeLoop probe(*controller_);
            std::atomic<bool> stop{false};
            std::vector<std::thread> clients;
            for (std::size_t c = 0; c < 4; ++c) {
                clients.emplace_back([&, c] {
                    auto client = std::make_unique<TClient>(port_);
                    const std::string request = Request("PLAYLIST 2 LOAD " + lists[c]);
                    while (!stop) {
                        const int status = client->Post(request);
                        answers[c].Count(*client, status);
                        if (status == 503) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        if (status != 200) {
                            client = std::make_unique<TClient>(port_);
                        }
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            stop = true;
            for (std::thread& t : clients) {
                t.join();
            }
            flooded = delays_->Take();
            for (const TAnswers& a : answers) {
                trues += a.trues;
            }
            const Clock::time_point ended = Clock::now();
            while ((loaded = Loaded(lists)) < trues && PendingFileCommands(&instance_, 2) > 0 &&
                   Clock::now() - ended < std::chrono::minutes(5)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            drainMs = Ms(Clock::now() - ended);
            drained = delays_->Take();
        }
        long busy = 0;
        long other = 0;
        for (const TAnswers& a : answers) {
            busy += a.busy;
            other += a.other;
        }
        std::printf("load_flood_clients: 4\nload_flood_entries: 50000\n");
        std::printf("load_flood_answers_true: %ld\nload_flood_answers_503: %ld\nload_flood_answers_other: %ld\n", trues,
                    busy, other);
        std::printf("load_flood_loaded: %ld\nload_flood_drain_ms: %.0f\n", loaded, drainMs);
        PrintDelays("load_flood", flooded);
        PrintDelays("load_flood_drain", drained);
        Idle(*controls_[1]);
        return flooded.empty() || loaded != trues ? 1 : 0;
    }

    // Playlist 1 plays `count` 4 s tones from the share folder under automation, each starting
    // the next 3.5 s in; then, with every look-up on the share `slowMs` late: (a) "PLAYLIST 1
    // CHECK" over the list, (b) playlist 2 loads a list of `count` files on the share while a
    // client adds one of them to playlist 1 every second ("ADDFILE"). Each for at least
    // `seconds` and until it is done: the dispatcher's delay and the on-air transitions'
    // lateness meanwhile (goal: each within one block of the null output).
    int SlowShare(double seconds, int count, int slowMs) {
        Idle(*controls_[0]);
        const std::string share = dir_.Folder() + "share/";
        std::filesystem::create_directories(share);
        const std::string tone = Tone("share/tone", 4000);
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(share + "Song " + std::to_string(i) + ".wav");
            std::filesystem::create_hard_link(tone, files.back());
        }
        for (const std::string& file : files) {
            Ref<IPlaylistItem> item = instance_.GetFactory()->CreatePlaylistItemFromFile(file, {});
            Query<IFilePlaylistItem>(item)->SetCuePosition(ptStartNext, kStartNext);
            controls_[0]->Add(Ref<IInterface>(item));
        }
        const std::string list = List("share_list", files);
        controls_[0]->SetAutomation(true);
        instance_.WaitUntilIdle();
        controls_[0]->AutomationPlay();
        std::this_thread::sleep_for(std::chrono::seconds(1));

        const std::string slow = share + "=" + std::to_string(slowMs);
        const std::string name = "slow_share_" + std::to_string(count) + "_" + std::to_string(slowMs) + "ms_";
        TAnswers answers;
        // A connection of its own a request: a kept one may be closed while the check runs.
        const auto post = [&](const std::string& command) {
            TClient client(port_);
            answers.Count(client, client.Post(Request(command)));
        };
        int failed = 0;
        // The same play with nothing else going on, for comparison.
        {
            TTransitions transitions(*controls_[0]);
            delays_->Take();
            TProbeLoop probe(*controller_);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const std::vector<double> delays = delays_->Take();
            PrintDelays("slow_share_quiet", delays);
            transitions.Print("slow_share_quiet");
        }
        // (a) The on-air playlist's check.
        {
            const std::size_t checked = Logged("No errors found.") + Logged("Some items caused errors.");
            TTransitions transitions(*controls_[0]);
            delays_->Take();
            TProbeLoop probe(*controller_);
            SetSlowPaths(slow);
            const Clock::time_point begin = Clock::now();
            post("PLAYLIST 1 CHECK");
            double checkMs = -1;
            while (Clock::now() - begin < std::chrono::minutes(5)) {
                if (checkMs < 0 && Logged("No errors found.") + Logged("Some items caused errors.") > checked) {
                    checkMs = Ms(Clock::now() - begin);
                }
                if (checkMs >= 0 && Clock::now() - begin >= std::chrono::duration<double>(seconds)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            SetSlowPaths("");
            const std::vector<double> delays = delays_->Take();
            std::printf("%scheck_ms: %.0f\n%scheck_errors_found: %zu\n", name.c_str(), checkMs, name.c_str(),
                        Logged("Some items caused errors."));
            PrintDelays((name + "check").c_str(), delays);
            transitions.Print(name + "check");
            failed += checkMs < 0 || delays.empty();
        }
        // (b) A list of files on the share loaded into playlist 2, files on it added to playlist 1.
        {
            TTransitions transitions(*controls_[0]);
            delays_->Take();
            TProbeLoop probe(*controller_);
            SetSlowPaths(slow);
            const Clock::time_point begin = Clock::now();
            post("PLAYLIST 2 LOAD " + list);
            double loadMs = -1;
            int added = 0;
            Clock::time_point nextAdd = begin;
            while (Clock::now() - begin < std::chrono::minutes(5)) {
                if (loadMs < 0 && Logged("Loaded " + list) > 0) {
                    loadMs = Ms(Clock::now() - begin);
                }
                if (loadMs >= 0 && Clock::now() - begin >= std::chrono::duration<double>(seconds)) {
                    break;
                }
                if (Clock::now() >= nextAdd) {
                    nextAdd += std::chrono::seconds(1);
                    const std::string& file = files[static_cast<std::size_t>(added++) % files.size()];
                    post("PLAYLIST 1 ADDFILE " + file);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const std::vector<double> delays = delays_->Take();
            // What was sent is carried out before the figures are read.
            const Clock::time_point ended = Clock::now();
            while (PendingFileCommands(&instance_, 1) > 0 && Clock::now() - ended < std::chrono::minutes(1)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            SetSlowPaths("");
            std::size_t addedLogged = 0;
            for (const std::string& file : files) {
                addedLogged += Logged("Added " + file);
            }
            std::printf("%sload_ms: %.0f\n%sload_items: %d\n%saddfile_sent: %d\n%saddfile_added: %zu\n", name.c_str(),
                        loadMs, name.c_str(), controls_[1]->GetCount(), name.c_str(), added, name.c_str(), addedLogged);
            PrintDelays((name + "load_addfile").c_str(), delays);
            transitions.Print(name + "load_addfile");
            failed += loadMs < 0 || delays.empty();
        }
        std::printf("%sanswers_true: %ld\n%sanswers_503: %ld\n%sanswers_other: %ld\n", name.c_str(), answers.trues,
                    name.c_str(), answers.busy, name.c_str(), answers.other);
        Idle(*controls_[1]);
        Idle(*controls_[0]);
        return failed;
    }

private:
    std::string Tone(const std::string& name, int ms) {
        const std::string file = dir_.Folder() + name + ".wav";
        test::WriteMonoSineWav16(file, kRate, std::int64_t{kRate} * ms / 1000, 440.0, 0.25);
        return file;
    }
    // An M3U list of `files` in the folder, by `name`.
    std::string List(const std::string& name, const std::vector<std::string>& files) {
        std::string text = "#EXTM3U\r\n";
        for (const std::string& f : files) {
            text.append(f).append("\r\n");
        }
        const std::string path = dir_.Folder() + name + ".m3u";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // How many lines of the system log read `text`.
    std::size_t Logged(const std::string& text) {
        std::size_t n = 0;
        Ref<ILogEntryList> entries = instance_.GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            n += entries->GetItem(i)->GetMessage() == text;
        }
        return n;
    }
    long Loaded(const std::vector<std::string>& lists) {
        long n = 0;
        Ref<ILogEntryList> entries = instance_.GetLogger()->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            const std::string text = entries->GetItem(i)->GetMessage();
            n += std::count_if(lists.begin(), lists.end(), [&](const std::string& l) { return text == "Loaded " + l; });
        }
        return n;
    }
    // Automation off, players stopped, the list emptied.
    void Idle(TPlaybackControl& control) {
        control.SetAutomation(false);
        control.AutomationStop();
        instance_.WaitUntilIdle();
        for (int p = 0; p < 2; ++p) {
            control.GetPlayer(p)->DoStop();
            control.GetPlayer(p)->DoClose();
        }
        instance_.WaitUntilIdle();
        control.Clear();
        instance_.WaitUntilIdle();
    }

    test::TTempDir dir_;
    test::TAudioInstance audio_;
    test::TServiceInstance& instance_ = audio_.Instance();
    Ref<TBassAudioModule> output_;
    Ref<IRemoteController> controller_;
    Ref<TDelayProbe> delays_;
    Ref<TRemObjectsRemote> remote_;
    std::vector<Ref<TPlaybackControl>> controls_;
    int port_ = 0;
};

int RunPlaylists(double floodSeconds) {
    TPlaylists playlists;
    if (!playlists.Started()) {
        std::fprintf(stderr, "the remote did not start\n");
        return 1;
    }
    const char* only = std::getenv("ONLY");
    const bool slowOnly = only && std::string(only) == "slowshare";
    const int missing = slowOnly ? 0 : playlists.Missing(floodSeconds);
    const int flood = slowOnly ? 0 : playlists.LoadFlood(floodSeconds);
    const int slow = playlists.SlowShare(floodSeconds, 500, 20);
    if (missing != 0 || flood != 0 || slow != 0) {
        std::fprintf(stderr, "a playlist case failed\n");
        return 1;
    }
    return 0;
}

int Run(int requests, double floodSeconds) {
    if (const char* only = std::getenv("ONLY"); only && (std::string(only) == "playlists" || std::string(only) == "slowshare")) {
        return RunPlaylists(floodSeconds);
    }
    test::TTempDir dir;
    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    Ref<IRemoteController> controller(MakeRef<TRemoteController>(&instance));
    instance.SetRemoteController(controller);

    auto probe = MakeRef<TExecuteProbe>(&instance, std::chrono::minutes(3));
    probe->MessageQueue()->Subscribe(controller.get());
    auto delays = MakeRef<TDelayProbe>(&instance);
    delays->MessageQueue()->Subscribe(controller.get());
    auto remote = MakeRef<TRemObjectsRemote>(&instance);
    remote->SetPort(0);
    controller->Add(Ref<IInterface>(remote));
    controller->SetEnabled(true);
    const int port = remote->GetListeningPort();
    if (!remote->GetStarted() || port <= 0) {
        std::fprintf(stderr, "the remote did not start\n");
        return 1;
    }

    const std::string request = Request("PLAYLIST 1 NEXT");
    TClient client(port);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    const Clock::time_point begin = Clock::now();
    for (std::size_t sent = 1; sent <= static_cast<std::size_t>(requests); ++sent) {
        const Clock::time_point t0 = Clock::now();
        if (client.Post(request) != 200 || !probe->WaitFor(sent)) {
            std::fprintf(stderr, "request %zu failed\n", sent);
            return 1;
        }
        latencies.push_back(Ms(Clock::now() - t0));
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("requests: %d\n", requests);
    std::printf("requests_per_s: %.0f\n", requests / total);
    std::printf("median_ms: %.3f\n", Percentile(latencies, 0.5));
    std::printf("p99_ms: %.3f\n", Percentile(latencies, 0.99));
    std::printf("max_ms: %.3f\n", *std::max_element(latencies.begin(), latencies.end()));

    const std::vector<TLoad> onePart{{16, request, 1}};
    const TFloodResult service = Flood(port, *controller, *delays, floodSeconds, onePart);
    // Texts of as many commands as one may hold, beside texts of 30,000 that are refused.
    const std::vector<TLoad> fanOut{{16, Request(Commands(200, "PLAYLIST 1 NEXT")), 200}, {32, Request(Commands(30000, "N")), 30000}};
    const TFloodResult fanned = Flood(port, *controller, *delays, floodSeconds, fanOut);
    // 3,000 connections a second beside the one-part flood.
    const TFloodResult churned = Flood(port, *controller, *delays, floodSeconds, onePart, {3000});
    // The same churn spread over 200 loopback addresses, and 64 connections holding their
    // bodies back, each beside the one-part flood.
    const TFloodResult spread = Flood(port, *controller, *delays, floodSeconds, onePart, {3000, true});
    const TFloodResult held = Flood(port, *controller, *delays, floodSeconds, onePart, {0, false, 64});
    TFixedReplyServer fixed;
    const TFloodResult baseline = Flood(fixed.Port(), *controller, *delays, floodSeconds, onePart);
    if (service.failed || fanned.failed || churned.failed || spread.failed || held.failed || baseline.failed) {
        std::fprintf(stderr, "the flood failed\n");
        return 1;
    }
    std::printf("flood_clients: 16\n");
    std::printf("flood_seconds: %.0f\n", floodSeconds);
    Print("flood", service);
    Print("fan_out", fanned);
    Print("churn", churned);
    Print("churn_spread", spread);
    Print("hold", held);
    Print("fixed_reply", baseline);

    // 100 clients that connect, start their heads and stall.
    std::vector<std::unique_ptr<TClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<TClient>(port));
        slow.back()->Send("POST /soap HTTP/1.1\r\nHost: x\r\n");
    }
    const Clock::time_point t0 = Clock::now();
    TClient fresh(port);
    if (fresh.Post(request) != 200) {
        std::fprintf(stderr, "the request among slow clients failed\n");
        return 1;
    }
    std::printf("request_among_slow_clients_ms: %.1f\n", Ms(Clock::now() - t0));
    slow.clear();

    controller->Finalize();
    instance.WaitUntilIdle();
    probe = nullptr;
    delays = nullptr;
    remote = nullptr;
    instance.SetRemoteController(nullptr);
    controller = nullptr;
    return RunPlaylists(floodSeconds);
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    const char* flood = std::getenv("FLOOD_SECONDS");
    return ondavera::Run(argc > 1 ? std::atoi(argv[1]) : 1000, flood ? std::atof(flood) : 10.0);
}
