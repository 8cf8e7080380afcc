#include "remote/network_server.h"

#include "core/instance/file_commands.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/platform/thread_name.h"
#include "remote/network_remote.h"
#include "remote/network_request.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>

namespace ondavera::command_service {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a request may take from its first wait to its last byte.
constexpr auto kRequestTime = std::chrono::seconds(10);
// After a refusal the rest of what the client sends is read and dropped for a moment, so the
// answer is not lost to a reset; never more than this.
constexpr std::size_t kDrainLimit = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);
// Each command of a text (the parts between ";") costs the message dispatcher a message per
// subscriber, and the dispatcher also carries the players' ends and starts: commands are
// handed over no faster than this, shared fairly between the clients, and wait here for their
// turn. Bursts of a few hundred pass at once.
constexpr int kCommandsPerSecond = 2000;
constexpr int kCommandBurst = static_cast<int>(kCommandsPerText);
// Commands that read a file run on their playlist's file thread: at most this many a second
// are handed over, bursts of a text's worth at once, and a text of more leaves a debt.
constexpr int kFileCommandsPerSecond = kCommandsPerSecond / static_cast<int>(kFileCommandCost);
constexpr int kFileBurst = static_cast<int>(kCommandsPerText);
// The most commands handed over whose messages the dispatcher has not delivered yet (half a
// second of the rate): past it, the dispatcher is behind and new requests are answered 503
// with nothing of them run.
constexpr std::uint64_t kWaitingCommands = kCommandsPerSecond / 2;
// Within one client (every process of this computer is one: TCP tells no peer's process) the
// connection that has had the least goes first, so that one process's many connections do not
// hold up another's text. What a connection had halves for each such while it rests: one back
// after a real rest goes ahead of those flooding meanwhile, yet connections that rest a second
// between texts do not start afresh each time ahead of another process's new connection.
constexpr auto kRestHalfLife = std::chrono::seconds(1);
// A connection just accepted may not have had its request's first bytes arrive yet: for this
// long it goes after the idle and the stalled ones when room is needed.
constexpr auto kFreshGrace = std::chrono::milliseconds(300);
// A client sends its body with its head, or right after: a request that has come no further
// for this long goes before the ones just accepted.
constexpr auto kStallTime = std::chrono::milliseconds(500);

std::string KeyOf(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return KeyOf(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    }
    if (address.is_v4()) {
        return address.to_v4().to_bytes()[0] == 127 ? "127.0.0.0/8" : address.to_string();
    }
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

// The client counted when one has to give way: IPv6 by its /48 (what one site is given), so
// that a client spread over many /64s holds all it holds.
std::string GiveWayKey(const asio::ip::address& address) {
    if (!address.is_v6() || address.to_v6().is_v4_mapped()) {
        return KeyOf(address);
    }
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 6, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/48";
}

} // namespace

std::string ClientKey(const std::string& address) {
    boost::system::error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    return ec ? std::string() : KeyOf(parsed);
}

// One connection: requests one after another, each read within kRequestTime of its wait's
// start; a refused request closes the connection after its answer.
class TCommandServer::TSession final : public std::enable_shared_from_this<TSession> {
public:
    enum class TPhase { Head, Body, Turn, Answer, Drain };

    TSession(TCommandServer& server, tcp::socket socket, std::string client, std::string group)
        : server_(server), socket_(std::move(socket)), client_(std::move(client)), group_(std::move(group)) {
        ++server_.open_;
        ++server_.clients_[client_].open;
        at_ = server_.sessions_.insert(server_.sessions_.end(), this);
    }
    ~TSession() {
        Close();
        server_.sessions_.erase(at_);
    }
    void Start() { Next(); }
    void Close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        --server_.open_;
        if (--server_.clients_[client_].open <= 0) {
            server_.clients_.erase(client_);
        }
        beast::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    bool Closed() const { return closed_; }
    // Waits for a request without a byte of it, or has answered its last: the first to go
    // when room is needed.
    bool Idle() const {
        return phase_ == TPhase::Drain || (phase_ == TPhase::Head && buffer_.size() == 0 && !parser_->got_some() &&
                                           !Sent());
    }
    // Bytes have come that the server has not read yet: a new connection's request is on its way.
    bool Sent() const {
        beast::error_code ec;
        return socket_.available(ec) > 0 && !ec;
    }
    // What goes first when room is needed: a connection that is done; then, of those that never
    // had a turn, an idle one, a request stalled halfway, one young and waiting for its next
    // bytes (paused partway, or just accepted with its first bytes maybe still on the way), one
    // whose bytes are coming in; then those kept alive between the requests they had served,
    // idle before sending.
    int Rank() const {
        if (phase_ == TPhase::Drain) {
            return 0;
        }
        if (turns_ > 0) {
            return Idle() ? kKeptRank : kKeptRank + 1;
        }
        if (Idle()) {
            return Clock::now() - since_ < kFreshGrace ? kFreshRank : 1;
        }
        if (Clock::now() - (phase_ == TPhase::Body ? headAt_ : since_) >= kStallTime) {
            return 2;
        }
        return buffer_.size() > 0 || Sent() ? kFreshRank + 1 : kPausedRank;
    }
    // The young ones waiting for their next bytes: paused partway, or just accepted.
    static constexpr int kPausedRank = 3;
    static constexpr int kFreshRank = 4;
    // Kept alive between requests it had served: at the limit it goes after every connection
    // that never had a turn.
    static constexpr int kKeptRank = 6;
    // Nothing of it has been read to the end: it may go to make room.
    bool Unread() const { return phase_ == TPhase::Head || phase_ == TPhase::Body || phase_ == TPhase::Drain; }
    const std::string& Client() const { return client_; }
    const std::string& Group() const { return group_; }
    // When the current request's wait began.
    Clock::time_point Since() const { return since_; }
    bool WaitsForTurn() const { return !closed_ && phase_ == TPhase::Turn; }
    // The commands this connection has had run, less what it rested off.
    double Served() const { return served_; }
    // A text that comes after a rest: what was served before has leaked away by the time rested.
    void NoteText() {
        if (served_ > 0) {
            const std::chrono::duration<double> rested = Clock::now() - answered_;
            served_ *= std::exp2(-rested / kRestHalfLife);
        }
    }

    // Its turn has come: the command runs now, unless the dispatcher or a playlist is behind.
    void TakeTurn() {
        // The file commands are counted here, where they are accepted: what is answered true runs.
        if (server_.Backlogged(call_.commands) || !AdmitFileCommands(server_.instance_, call_.fileCommands)) {
            return Busy();
        }
        phase_ = TPhase::Answer;
        served_ += static_cast<double>(call_.cost);
        ++turns_;
        const bool keepAlive = parser_->keep_alive();
        const bool result = TRemObjectsRemote::ExecuteCommand(call_.command);
        server_.HandedOver(call_.commands);
        response_ = Answer(call_, result);
        Send(keepAlive);
    }

private:
    void Arm(Clock::duration time) {
        timer_.expires_after(time);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->OnTime();
            }
        });
    }

    // A request past its time is answered 408 once something of it has come; a connection
    // that only waits, or an answer the client does not take, just ends.
    void OnTime() {
        switch (phase_) {
        case TPhase::Head:
            if (Idle()) {
                return Close();
            }
            [[fallthrough]];
        case TPhase::Body:
            late_ = true;
            {
                beast::error_code ignored;
                socket_.cancel(ignored);
            }
            return;
        case TPhase::Turn: return Refuse(408);
        default: return Close();
        }
    }

    void Next() {
        if (closed_ || server_.stopping_) {
            return Close();
        }
        parser_.emplace();
        phase_ = TPhase::Head;
        since_ = Clock::now();
        Arm(kRequestTime);
        http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec,
                                                                                         std::size_t n) {
            if (!ec && n > kHeadLimit) {
                return self->Refuse(431);
            }
            self->OnHead(ec);
        });
    }

    // The status that answers a failed read, or 0 when the connection just ends.
    int StatusOf(const beast::error_code& ec) const {
        if (late_) {
            return 408;
        }
        if (parser_->refusal) {
            return parser_->refusal;
        }
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec.category() != http::make_error_code(http::error::end_of_stream).category()) {
            return 0;
        }
        if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !parser_->is_header_done())) {
            return 431;
        }
        if (ec == http::error::body_limit) {
            return 413;
        }
        return 400;
    }

    void OnHead(const beast::error_code& ec) {
        if (ec) {
            return Fail(ec);
        }
        phase_ = TPhase::Body;
        headAt_ = Clock::now();
        if (!server_.digest_.empty() && !Authorized(server_.digest_, parser_->authorization)) {
            return Refuse(403);
        }
        const std::string& target = parser_->target;
        if (target != "/" && target != "/bin" && target != "/soap") {
            return Refuse(404);
        }
        if (parser_->method != http::verb::post) {
            return Refuse(405);
        }
        // A web page in a browser on this computer must not reach the service: what a page
        // can send without asking first carries an Origin or a type other than XML.
        if (parser_->fromBrowser || !parser_->xmlBody) {
            return Refuse(403);
        }
        if (!parser_->expectContinue) {
            return ReadBody();
        }
        static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(proceed.data(), proceed.size()),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  return self->Close();
                              }
                              self->ReadBody();
                          });
    }

    void ReadBody() {
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
    }

    void OnBody(const beast::error_code& ec) {
        if (ec) {
            return Fail(ec);
        }
        call_ = ReadCall(parser_->body);
        if (call_.status != 200) {
            response_ = Answer(call_, false);
            return Send(parser_->keep_alive());
        }
        if (server_.Backlogged(call_.commands) || server_.FileQueuesFull(call_.fileCommands)) {
            return Busy();
        }
        // The answer, too, must leave in time: a client that reads nothing holds no connection.
        Arm(kRequestTime);
        phase_ = TPhase::Turn;
        server_.Enqueue(shared_from_this(), TWaiting{{}, client_, call_.cost, call_.commands, call_.files, 0});
    }

    void Fail(const beast::error_code& ec) {
        const int status = StatusOf(ec);
        if (status == 0) {
            return Close();
        }
        Refuse(status);
    }

    void Busy() { Refuse(503); }

    void Refuse(int status) {
        phase_ = TPhase::Answer;
        response_ = {};
        response_.result(static_cast<unsigned>(status));
        if (status == 403) {
            response_.set(http::field::content_type, "text/plain");
            response_.body() = "Forbidden";
        } else if (status == 503) {
            response_.set(http::field::retry_after, "1");
        }
        if (status == 408 || status == 503) {
            Arm(kDrainTime);
        }
        Send(false);
    }

    void Send(bool keepAlive) {
        phase_ = TPhase::Answer;
        // In the request's own version: an HTTP/1.0 client is told that the connection stays.
        response_.version(parser_->version == 10 ? 10 : 11);
        response_.keep_alive(keepAlive);
        response_.prepare_payload();
        http::async_write(socket_, response_,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  return self->Close();
                              }
                              if (keepAlive) {
                                  self->answered_ = Clock::now();
                                  return self->Next();
                              }
                              self->Drain();
                          });
    }

    // Reads and drops what the client still sends for a moment, so that closing does not
    // reset the connection before the client has the answer.
    void Drain() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        phase_ = TPhase::Drain;
        since_ = Clock::now();
        drained_ = buffer_.size();
        Arm(kDrainTime);
        DrainMore();
    }
    void DrainMore() {
        if (drained_ >= kDrainLimit || closed_) {
            return Close();
        }
        socket_.async_read_some(asio::buffer(drain_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) {
                                        return self->Close();
                                    }
                                    self->drained_ += n;
                                    self->DrainMore();
                                });
    }

    TCommandServer& server_;
    tcp::socket socket_;
    const std::string client_;
    const std::string group_;
    std::list<TSession*>::iterator at_;
    asio::steady_timer timer_{socket_.get_executor()};
    beast::flat_buffer buffer_{kHeadLimit + kCommandServiceBodyLimit};
    std::optional<TRequestParser> parser_;
    TCall call_;
    http::response<http::string_body> response_;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
    double served_ = 0;
    std::uint64_t turns_ = 0;
    Clock::time_point answered_;
    Clock::time_point since_;
    // When the current request's head had come in whole.
    Clock::time_point headAt_;
    TPhase phase_ = TPhase::Head;
    bool late_ = false;
    bool closed_ = false;
};

TCommandServer::TCommandServer(std::string digest, IInstanceData* instance)
    : digest_(std::move(digest)), instance_(instance), tokens_(kCommandBurst), fileTokens_(kFileBurst) {
    dispatcher_ = instance ? instance->GetMessageDispatcher() : nullptr;
    if (dispatcher_) {
        probe_ = std::make_unique<TSyncMessageQueue>(instance, nullptr, "NetworkRemote");
        probeHandle_ = probe_->GetHandle();
        probe_->SetHandler([this](const Ref<IBaseMessage>& message) {
            const auto handed = static_cast<std::uint64_t>(message->GetData(0).AsInt64());
            if (message->GetData(1).AsInt64() == 1) {
                return PostProbe(handed, 2);
            }
            delivered_.store(handed, std::memory_order_release);
            asio::post(io_, [this] {
                probing_ = false;
                Probe();
                Pump();
            });
        });
    }
}

TCommandServer::~TCommandServer() {
    // No probe is delivered from here on; one being delivered has returned.
    if (probe_) {
        probe_->Close();
    }
    if (thread_.joinable()) {
        asio::post(io_, [this] {
            stopping_ = true;
            beast::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
            pump_.cancel();
            for (TSession* session : sessions_) {
                session->Close();
            }
        });
        // Returns once every connection's handlers have run out.
        thread_.join();
    }
}

int TCommandServer::Listen(const std::string& host, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    // "::" serves IPv4 clients too, as IPv4-mapped addresses.
    if (endpoint.protocol() == tcp::v6()) {
        acceptor_.set_option(asio::ip::v6_only(false));
    }
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    return acceptor_.local_endpoint().port();
}

void TCommandServer::Run() {
    Accept();
    thread_ = std::thread([this] {
        SetThreadName("NetworkRemote");
        io_.run();
    });
}

bool TCommandServer::Backlogged(std::size_t cost) const {
    return probe_ && handed_ - delivered_.load(std::memory_order_acquire) + cost > kWaitingCommands;
}

bool TCommandServer::FileQueuesFull(const std::vector<TFileCommand>& fileCommands) const {
    return !FileCommandsFit(instance_, fileCommands);
}

void TCommandServer::HandedOver(std::size_t cost) {
    handed_ += cost;
    Probe();
}

void TCommandServer::Probe() {
    if (!probing_ && probe_ && handed_ != delivered_.load(std::memory_order_acquire)) {
        probing_ = true;
        PostProbe(handed_, 1);
    }
}

void TCommandServer::PostProbe(std::uint64_t handed, int pass) {
    dispatcher_->PostMessage(probeHandle_,
                             MakeMessage("NETWORK_PROBE", TVariantArray{TVariant(static_cast<std::int64_t>(handed)),
                                                                        TVariant(static_cast<std::int64_t>(pass))}));
}

void TCommandServer::Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping_ || ec == asio::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](beast::error_code error) {
                if (!error && !stopping_) {
                    Accept();
                }
            });
            return;
        }
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        std::string client = ec ? std::string() : KeyOf(remote.address());
        if (!ec && Admit(client)) {
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<TSession>(*this, std::move(socket), std::move(client), GiveWayKey(remote.address()))
                ->Start();
        } else {
            socket.close(ec);
        }
        Accept();
    });
}

bool TCommandServer::Admit(const std::string& client) {
    int clients = 1;
    int holds = 0;
    for (const auto& [key, state] : clients_) {
        if (key == client) {
            holds = state.open;
        } else if (state.open > 0) {
            ++clients;
        }
    }
    const int share = std::max(kClientShare, kOpenConnections / clients);
    if (holds >= share) {
        return CloseOneOf(&client);
    }
    if (open_ >= kOpenConnections) {
        return CloseOneOf(nullptr);
    }
    return true;
}

bool TCommandServer::CloseOneOf(const std::string* client) {
    // Each connection's rank is read once: it asks the socket and the clock, and a flood of
    // connections makes this run at every accept.
    struct TCandidate {
        TSession* session;
        int rank;
        bool kept;
        bool young;
    };
    std::vector<TCandidate> open;
    open.reserve(sessions_.size());
    // What each group holds, of all its connections, of those kept alive or not, and of the
    // young ones paused or just accepted.
    std::map<std::string, int> groups;
    std::map<std::pair<bool, std::string>, int> tiers;
    std::map<std::pair<int, std::string>, int> young;
    for (TSession* session : sessions_) {
        if (!session->Closed()) {
            const int rank = session->Rank();
            const bool kept = rank >= TSession::kKeptRank;
            const bool waiting = rank == TSession::kPausedRank || rank == TSession::kFreshRank;
            open.push_back({session, rank, kept, waiting});
            ++groups[session->Group()];
            ++tiers[{kept, session->Group()}];
            if (waiting) {
                ++young[{rank, session->Group()}];
            }
        }
    }
    const int share = std::max(kClientShare, kOpenConnections / std::max(1, static_cast<int>(groups.size())));
    // Smallest first: a group past its share, the most first; then a connection that never had
    // a turn before one kept alive, whatever group holds it, as a churn spread over many groups
    // holds few in each; then the group holding the most of the same kind; of its connections the
    // first by rank, then the oldest. The young ones waiting for bytes, paused or just accepted,
    // are one rank, of which the kind the group holds more of goes first: a churn of connections
    // shows itself as many just accepted, beside which a request whose body follows its head
    // stays; a client holding requests halfway as many paused, beside which a connection whose
    // first bytes are late stays.
    const auto order = [&](const TCandidate& c) {
        const int holds = groups[c.session->Group()];
        const int rank = c.young ? TSession::kPausedRank : c.rank;
        return std::tuple(holds > share ? -holds : 0, c.kept, -tiers[{c.kept, c.session->Group()}], rank,
                          c.young ? -young[{c.rank, c.session->Group()}] : 0, c.session->Since());
    };
    const TCandidate* victim = nullptr;
    decltype(order(open.front())) first{};
    for (const TCandidate& c : open) {
        if (!c.session->Unread() || (client && c.session->Client() != *client)) {
            continue;
        }
        const auto key = order(c);
        if (!victim || key < first) {
            victim = &c;
            first = key;
        }
    }
    if (!victim) {
        return false;
    }
    victim->session->Close();
    return true;
}

void TCommandServer::Enqueue(const std::shared_ptr<TSession>& session, TWaiting waiting) {
    const bool waits =
        std::any_of(waiting_.begin(), waiting_.end(), [&](const TWaiting& w) { return w.client == waiting.client; });
    if (!waits) {
        TClient& state = clients_[waiting.client];
        state.start = std::max(state.finish, virtualTime_);
    }
    session->NoteText();
    waiting.session = session;
    waiting.arrival = ++arrivals_;
    waiting_.push_back(std::move(waiting));
    Pump();
}

bool TCommandServer::Ready(const TWaiting& waiting) const {
    return waiting.files == 0 ||
           fileTokens_ >= static_cast<double>(std::min<std::size_t>(waiting.files, kFileBurst));
}

std::vector<TCommandServer::TWaiting>::iterator TCommandServer::NextOf(const std::string& client) {
    auto best = waiting_.end();
    double bestServed = 0;
    for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
        if (w->client != client || !Ready(*w)) {
            continue;
        }
        const double served = w->session.lock()->Served();
        // Entries are in arrival order: an earlier one wins every tie.
        if (best == waiting_.end() || served < bestServed) {
            best = w;
            bestServed = served;
        }
    }
    return best;
}

void TCommandServer::Pump() {
    if (stopping_) {
        return;
    }
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min<double>(kCommandBurst, tokens_ + elapsed * kCommandsPerSecond);
    fileTokens_ = std::min<double>(kFileBurst, fileTokens_ + elapsed * kFileCommandsPerSecond);
    refilled_ = now;
    const auto wake = [this](double seconds) {
        pump_.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        pump_.async_wait([this](beast::error_code ec) {
            if (!ec) {
                Pump();
            }
        });
    };
    for (;;) {
        std::erase_if(waiting_, [](const TWaiting& w) {
            const std::shared_ptr<TSession> session = w.session.lock();
            return !session || !session->WaitsForTurn();
        });
        if (waiting_.empty()) {
            // Nobody waits: every client starts level again.
            virtualTime_ = 0;
            for (auto& [key, state] : clients_) {
                state.start = state.finish = 0;
            }
            return;
        }
        // Self-clocked fair queueing between clients: the lowest finish goes first.
        auto chosen = waiting_.end();
        std::uint64_t chosenFinish = 0;
        double fileWait = 0;
        for (const TWaiting& w : waiting_) {
            if (!Ready(w)) {
                const double needed = static_cast<double>(std::min<std::size_t>(w.files, kFileBurst));
                fileWait = fileWait == 0 ? needed - fileTokens_ : std::min(fileWait, needed - fileTokens_);
                continue;
            }
            if (chosen != waiting_.end() && chosen->client == w.client) {
                continue;
            }
            const auto next = NextOf(w.client);
            const std::uint64_t finish = clients_[w.client].start + next->cost;
            if (chosen == waiting_.end() || finish < chosenFinish ||
                (finish == chosenFinish && next->arrival < chosen->arrival)) {
                chosen = next;
                chosenFinish = finish;
            }
        }
        if (chosen == waiting_.end()) {
            return wake(fileWait / kFileCommandsPerSecond);
        }
        const double needed = static_cast<double>(std::min<std::size_t>(chosen->commands, kCommandBurst));
        if (tokens_ < needed) {
            return wake((needed - tokens_) / kCommandsPerSecond);
        }
        tokens_ -= static_cast<double>(chosen->commands);
        fileTokens_ -= static_cast<double>(chosen->files);
        virtualTime_ = chosenFinish;
        TClient& state = clients_[chosen->client];
        state.finish = chosenFinish;
        state.start = chosenFinish;
        const std::shared_ptr<TSession> session = chosen->session.lock();
        waiting_.erase(chosen);
        session->TakeTurn();
    }
}

} // namespace ondavera::command_service
