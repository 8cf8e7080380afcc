#include "remote/network_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message.h"
#include "core/object/message_dispatcher.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "core/text/format.h"
#include "core/text/md5.h"
#include "core/text/command_words.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "remote/remote_form_hooks.h"

#include "core/platform/thread_name.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace ondavera {

namespace {

constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;
constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// The command hook: the network remote started last. Weak, so that a request in flight
// never keeps a remote alive; the target pointer is used only while the reference holds.
std::mutex hookMutex;
TRemObjectsRemote* hookTarget = nullptr;
WeakRef<IRemote> hookRef;

void SetHook(TRemObjectsRemote* target) {
    std::lock_guard lock(hookMutex);
    hookTarget = target;
    hookRef = target ? WeakRef<IRemote>(static_cast<IRemote*>(target)) : WeakRef<IRemote>();
}

std::string Envelope(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
           kEnvelopeNamespace + "\"><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

std::string EscapeXML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw carriage return would reach the service as a line feed.
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

bool IsElement(xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* Child(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
        if (IsElement(n, name)) {
            return n;
        }
    }
    return nullptr;
}

enum class TParsed { Command, DocumentType, Other };

// Stops the parser at a document type declaration, before its internal subset is read: no
// entity it declares is ever expanded.
void StopAtDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

// The "Command" of an "ExecuteCommand" request. Nothing is loaded from the network.
TParsed ParseRequest(const std::string& body, std::string& command) {
    if (body.empty()) {
        return TParsed::Other;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        return TParsed::Other;
    }
    context->sax->internalSubset = &StopAtDocumentType;
    xmlDocPtr doc = xmlCtxtReadMemory(context, body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Only the hook above stops the parser.
    const bool documentType = context->errNo == XML_ERR_USER_STOP;
    xmlFreeParserCtxt(context);
    if (documentType || !doc) {
        xmlFreeDoc(doc);
        return documentType ? TParsed::DocumentType : TParsed::Other;
    }
    TParsed parsed = TParsed::Other;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (IsElement(root, "Envelope")) {
        xmlNode* call = Child(Child(root, "Body"), "ExecuteCommand");
        if (xmlNode* parameter = Child(call, "Command")) {
            xmlChar* text = xmlNodeGetContent(parameter);
            command = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            parsed = TParsed::Command;
        }
    }
    xmlFreeDoc(doc);
    return parsed;
}

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool SameDigest(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        diff |= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])) ^
                                           std::tolower(static_cast<unsigned char>(b[i])));
    }
    return diff == 0;
}

// Basic authentication: the MD5 of the sent password against the stored digest; the user
// name is not part of the stored setting and is ignored.
bool Authorized(const std::string& digest, const std::string& header) {
    if (header.size() < 6 || LowerCase(header.substr(0, 6)) != "basic ") {
        return false;
    }
    std::string credentials;
    try {
        credentials = DecodeBase64(header.substr(6));
    } catch (const std::exception&) {
        return false;
    }
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string password = credentials.substr(colon + 1);
    return SameDigest(MD5Text(password.data(), password.size()), digest);
}

// Strict base64 ("base64:" settings): the lenient reader would skip what it cannot read and
// turn a damaged password into none.
bool IsBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    const std::size_t padding = text.size() - std::min(text.find_last_not_of('='), text.size() - 1) - 1;
    if (padding > 2) {
        return false;
    }
    text.remove_suffix(padding);
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Bounds that hold before a request is authenticated: what one head may hold, how long a
// request may take from its first wait to its last byte, how many connections are open.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
constexpr int kHeaderLines = 100;
constexpr int kOpenConnections = 64;
constexpr auto kRequestTime = std::chrono::seconds(10);
// After a refusal the rest of what the client sends is read and dropped for a moment, so the
// answer is not lost to a reset; never more than this.
constexpr std::size_t kDrainLimit = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);
// Each command of a text (the parts between ";") costs the message dispatcher a message per
// subscriber, and the dispatcher also carries the players' ends and starts: commands are
// handed over no faster than this, shared fairly between the clients' addresses, and wait
// here for their turn. Bursts of a few hundred pass at once.
constexpr int kCommandsPerSecond = 2000;
constexpr int kCommandBurst = 200;
// The most commands one text may hold; a longer text is refused whole.
constexpr std::size_t kCommandsPerText = kCommandBurst;
// The most commands handed over whose messages the dispatcher has not delivered yet (half a
// second of the rate): past it, the dispatcher is behind and new requests are answered 503
// with nothing of them run.
constexpr std::uint64_t kWaitingCommands = kCommandsPerSecond / 2;

// "text/xml", "application/xml", "application/soap+xml" and other "+xml" types.
bool IsXMLType(beast::string_view value) {
    std::string type = LowerCase(Trim(std::string(value.substr(0, value.find(';')))));
    return type == "text/xml" || type == "application/xml" ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0 && type.find('/') != std::string::npos);
}

// Keeps of a request only what the service needs and refuses, field by field, what it does
// not take: more than one length, any transfer coding, any content coding but identity,
// HTTP/1.1 without exactly one Host. The body is stored as it comes, never decoded.
class TRequestParser final : public http::basic_parser<true> {
public:
    TRequestParser() {
        header_limit(kHeadLimit);
        body_limit(kCommandServiceBodyLimit);
    }
    http::verb method = http::verb::unknown;
    int version = 11;
    std::string target;
    std::string authorization;
    std::string body;
    bool expectContinue = false;
    // Sent by a browser on behalf of a page: an Origin, or a fetch from another site.
    bool fromBrowser = false;
    // One Content-Type, of an XML type.
    bool xmlBody = false;
    // The status of a refusal decided while parsing; 0 when none.
    int refusal = 0;

private:
    void Refuse(int status, beast::error_code& ec) {
        refusal = status;
        ec = http::error::bad_value;
    }
    void on_request_impl(http::verb verb, beast::string_view, beast::string_view requestTarget, int httpVersion,
                         beast::error_code&) override {
        method = verb;
        version = httpVersion;
        target.assign(requestTarget.data(), requestTarget.size());
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = http::error::bad_value; }
    void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                       beast::error_code& ec) override {
        if (++fields_ > kHeaderLines) {
            return Refuse(431, ec);
        }
        switch (name) {
        case http::field::content_length:
            if (++lengths_ > 1 || value.empty() || value.find_first_not_of("0123456789") != beast::string_view::npos) {
                return Refuse(400, ec);
            }
            break;
        case http::field::transfer_encoding: return Refuse(501, ec);
        case http::field::content_encoding:
            if (!beast::iequals(value, "identity")) {
                return Refuse(415, ec);
            }
            break;
        case http::field::authorization: authorization.assign(value.data(), value.size()); break;
        case http::field::expect: expectContinue = beast::iequals(value, "100-continue"); break;
        case http::field::host: ++hosts_; break;
        case http::field::origin: fromBrowser = true; break;
        case http::field::content_type: xmlBody = ++types_ == 1 && IsXMLType(value); break;
        default:
            if (beast::iequals(nameText, "Sec-Fetch-Site") && !beast::iequals(value, "same-origin") &&
                !beast::iequals(value, "none")) {
                fromBrowser = true;
            }
            break;
        }
    }
    void on_header_impl(beast::error_code& ec) override {
        if (hosts_ > 1 || (version >= 11 && hosts_ == 0)) {
            return Refuse(400, ec);
        }
        if (method == http::verb::post && lengths_ == 0) {
            Refuse(411, ec);
        }
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
        if (length) {
            body.reserve(static_cast<std::size_t>(*length));
        }
    }
    std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
        body.append(data.data(), data.size());
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override { Refuse(501, ec); }
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
        Refuse(501, ec);
        return 0;
    }
    void on_finish_impl(beast::error_code&) override {}

    int fields_ = 0;
    int lengths_ = 0;
    int hosts_ = 0;
    int types_ = 0;
};

std::string Fault(const std::string& text) {
    return Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>" + EscapeXML(text) +
                    "</faultstring></SOAP-ENV:Fault>");
}

// What a request whose body has been read asks for: a command of `cost` turns, or a refusal.
struct TCall {
    int status = 200;
    std::string fault;
    std::string command;
    std::size_t cost = 1;
};

TCall ReadCall(const std::string& body) {
    TCall call;
    const TParsed parsed = ParseRequest(body, call.command);
    if (parsed == TParsed::DocumentType) {
        call.status = 400;
        call.fault = "Document type declarations are not accepted";
    } else if (parsed != TParsed::Command || call.command.size() > kCommandServiceBodyLimit) {
        call.status = 400;
        call.fault = "Not an ExecuteCommand request";
    } else {
        // As the controller will split it, after the client's leading line feed.
        const std::string_view text = std::string_view(call.command).substr(call.command.starts_with('\n') ? 1 : 0);
        const std::size_t commands = SplitCommands(text).size();
        if (commands > kCommandsPerText) {
            call.status = 400;
            call.fault = Format("A command text may hold at most %d commands", static_cast<int>(kCommandsPerText));
        }
        call.cost = std::max<std::size_t>(commands, 1);
    }
    return call;
}

http::response<http::string_body> Answer(const TCall& call, bool result) {
    http::response<http::string_body> response;
    response.result(static_cast<unsigned>(call.status));
    response.body() = call.status != 200 ? Fault(call.fault)
                                         : Envelope(std::string("<NS1:ExecuteCommandResponse xmlns:NS1=\"") +
                                                    kCommandServiceNamespace + "\"><Result>" +
                                                    (result ? "true" : "false") + "</Result></NS1:ExecuteCommandResponse>");
    response.set(http::field::content_type, "text/xml; charset=utf-8");
    return response;
}

} // namespace

// The HTTP server: one thread runs every connection, since each request only posts a
// message. All members are touched on that thread only, but for the constructor and the
// destructor (before it starts, after it ended) and `delivered_`.
class TRemObjectsRemote::TServer {
public:
    TServer(std::string digest, IInstanceData* instance);
    int port = 0;
    ~TServer();

    // The port listened on. Raises boost::system::system_error.
    int Listen(const std::string& host, std::uint16_t port) {
        const tcp::endpoint endpoint(asio::ip::make_address(host), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        return acceptor_.local_endpoint().port();
    }

    void Run() {
        Accept();
        thread_ = std::thread([this] {
            SetThreadName("NetworkRemote");
            io_.run();
        });
    }

private:
    class TSession;
    struct TWaiting {
        std::weak_ptr<TSession> session;
        std::size_t cost;
    };

    void Accept();
    // Makes room for a new connection from `peer` by closing one that has not sent a complete
    // head: of the address holding the most connections, the oldest. False when `peer` itself
    // holds the most and has none such: the new connection is the one to go.
    bool MakeRoom(const std::string& peer);
    // Queues a request for its turn of `cost` commands, behind its address's earlier ones.
    void Enqueue(const std::shared_ptr<TSession>& session, const std::string& peer, std::size_t cost);
    // Gives the turns that are due.
    void Pump();
    // The dispatcher is too far behind to take `cost` more commands.
    bool Backlogged(std::size_t cost) const {
        return probe_ && handed_ - delivered_.load(std::memory_order_acquire) + cost > kWaitingCommands;
    }
    void HandedOver(std::size_t cost) {
        handed_ += cost;
        Probe();
    }
    // Learns when what was handed over has been delivered: a message of its own through the
    // dispatcher's thread, posted again from its delivery so that it queues behind the
    // commands' own messages, which the controller posts as it reads a text.
    void Probe();
    void PostProbe(std::uint64_t handed, int pass);

    const std::string digest_;
    // Declared first, so it goes last: the sessions' handlers are freed with it.
    std::list<TSession*> sessions_;
    // Open connections per peer address.
    std::map<std::string, int> peers_;
    int open_ = 0;
    bool stopping_ = false;
    // Fair queueing: each request waits with the tag where its address's share of the rate
    // would finish it; the lowest tag goes first once the bucket holds its cost.
    std::map<std::pair<std::uint64_t, std::uint64_t>, TWaiting> waiting_;
    std::map<std::string, std::uint64_t> finish_;
    std::uint64_t virtualTime_ = 0;
    std::uint64_t arrivals_ = 0;
    double tokens_ = kCommandBurst;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
    std::uint64_t handed_ = 0;
    std::atomic<std::uint64_t> delivered_{0};
    bool probing_ = false;
    Ref<IMessageDispatcher> dispatcher_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    asio::steady_timer retry_{io_};
    asio::steady_timer pump_{io_};
    std::unique_ptr<TSyncMessageQueue> probe_;
    TMessageHandle probeHandle_{};
    std::thread thread_;
};

// One connection: requests one after another, each read within kRequestTime of its wait's
// start; a refused request closes the connection after its answer.
class TRemObjectsRemote::TServer::TSession final : public std::enable_shared_from_this<TSession> {
public:
    enum class TPhase { Head, Body, Turn, Answer, Drain };

    TSession(TServer& server, tcp::socket socket, std::string peer)
        : server_(server), socket_(std::move(socket)), peer_(std::move(peer)) {
        ++server_.open_;
        ++server_.peers_[peer_];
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
        if (--server_.peers_[peer_] == 0) {
            server_.peers_.erase(peer_);
        }
        beast::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    bool Closed() const { return closed_; }
    // Nothing of a request is read past its head: the connection may go to make room.
    bool Headless() const { return phase_ == TPhase::Head || phase_ == TPhase::Drain; }
    const std::string& Peer() const { return peer_; }
    // When the current request's wait began.
    std::chrono::steady_clock::time_point Since() const { return since_; }
    bool WaitsForTurn() const { return !closed_ && phase_ == TPhase::Turn; }

    // Its turn has come: the command runs now, unless the dispatcher is behind.
    void TakeTurn() {
        if (server_.Backlogged(call_.cost)) {
            return Busy();
        }
        phase_ = TPhase::Answer;
        const bool keepAlive = parser_->keep_alive();
        const bool result = TRemObjectsRemote::ExecuteCommand(call_.command);
        server_.HandedOver(call_.cost);
        response_ = Answer(call_, result);
        Send(keepAlive);
    }

private:
    void Arm(std::chrono::steady_clock::duration time) {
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
            if (buffer_.size() == 0) {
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
        since_ = std::chrono::steady_clock::now();
        Arm(kRequestTime);
        http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec,
                                                                                         std::size_t n) {
            // The parser's own bound leaves the request line out: the head as a whole is held
            // to it here.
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
        if (server_.Backlogged(call_.cost)) {
            return Busy();
        }
        // The answer, too, must leave in time: a client that reads nothing holds no connection.
        Arm(kRequestTime);
        phase_ = TPhase::Turn;
        server_.Enqueue(shared_from_this(), peer_, call_.cost);
    }

    void Fail(const beast::error_code& ec) {
        const int status = StatusOf(ec);
        if (status == 0) {
            return Close();
        }
        Refuse(status);
    }

    void Busy() {
        Refuse(503);
    }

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
        since_ = std::chrono::steady_clock::now();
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

    TServer& server_;
    tcp::socket socket_;
    const std::string peer_;
    std::list<TSession*>::iterator at_;
    asio::steady_timer timer_{socket_.get_executor()};
    beast::flat_buffer buffer_{kHeadLimit + kCommandServiceBodyLimit};
    std::optional<TRequestParser> parser_;
    TCall call_;
    http::response<http::string_body> response_;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
    std::chrono::steady_clock::time_point since_;
    TPhase phase_ = TPhase::Head;
    bool late_ = false;
    bool closed_ = false;
};

TRemObjectsRemote::TServer::TServer(std::string digest, IInstanceData* instance) : digest_(std::move(digest)) {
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

TRemObjectsRemote::TServer::~TServer() {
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

void TRemObjectsRemote::TServer::Probe() {
    if (!probing_ && probe_ && handed_ != delivered_.load(std::memory_order_acquire)) {
        probing_ = true;
        PostProbe(handed_, 1);
    }
}

void TRemObjectsRemote::TServer::PostProbe(std::uint64_t handed, int pass) {
    dispatcher_->PostMessage(probeHandle_,
                             MakeMessage("NETWORK_PROBE", TVariantArray{TVariant(static_cast<std::int64_t>(handed)),
                                                                        TVariant(static_cast<std::int64_t>(pass))}));
}

void TRemObjectsRemote::TServer::Accept() {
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
        std::string peer = ec ? std::string() : remote.address().to_string();
        if (!ec && (open_ < kOpenConnections || MakeRoom(peer))) {
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<TSession>(*this, std::move(socket), std::move(peer))->Start();
        } else {
            socket.close(ec);
        }
        Accept();
    });
}

bool TRemObjectsRemote::TServer::MakeRoom(const std::string& peer) {
    TSession* victim = nullptr;
    int victimHolds = 0;
    for (TSession* session : sessions_) {
        if (session->Closed() || !session->Headless()) {
            continue;
        }
        const bool own = session->Peer() == peer;
        const int holds = peers_[session->Peer()] + (own ? 1 : 0);
        const bool victimOwn = victim && victim->Peer() == peer;
        // The address holding most; at a tie the newcomer's own; then the oldest.
        if (!victim || holds > victimHolds || (holds == victimHolds && own && !victimOwn) ||
            (holds == victimHolds && own == victimOwn && session->Since() < victim->Since())) {
            victim = session;
            victimHolds = holds;
        }
    }
    const int mine = peers_[peer] + 1;
    if (peers_[peer] == 0) {
        peers_.erase(peer);
    }
    if (!victim || mine > victimHolds) {
        return false;
    }
    victim->Close();
    return true;
}

void TRemObjectsRemote::TServer::Enqueue(const std::shared_ptr<TSession>& session, const std::string& peer,
                                         std::size_t cost) {
    std::uint64_t& finish = finish_[peer];
    finish = std::max(finish, virtualTime_) + cost;
    waiting_.emplace(std::make_pair(finish, ++arrivals_), TWaiting{session, cost});
    Pump();
}

void TRemObjectsRemote::TServer::Pump() {
    if (stopping_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    tokens_ = std::min<double>(kCommandBurst,
                               tokens_ + std::chrono::duration<double>(now - refilled_).count() * kCommandsPerSecond);
    refilled_ = now;
    while (!waiting_.empty()) {
        const auto first = waiting_.begin();
        const std::shared_ptr<TSession> session = first->second.session.lock();
        const std::size_t cost = first->second.cost;
        if (!session || !session->WaitsForTurn()) {
            waiting_.erase(first);
            continue;
        }
        if (tokens_ < static_cast<double>(cost)) {
            pump_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>((static_cast<double>(cost) - tokens_) / kCommandsPerSecond)));
            pump_.async_wait([this](beast::error_code ec) {
                if (!ec) {
                    Pump();
                }
            });
            return;
        }
        tokens_ -= static_cast<double>(cost);
        virtualTime_ = first->first.first;
        waiting_.erase(first);
        session->TakeTurn();
    }
    // Nobody waits: every address starts level again.
    finish_.clear();
}

TRemObjectsRemote::TRemObjectsRemote(IInstanceData* instance) : TBaseRemote(instance) {}

TRemObjectsRemote::~TRemObjectsRemote() = default;

std::uint16_t TRemObjectsRemote::GetPort() {
    return GetLockedWord(port_);
}

void TRemObjectsRemote::SetPort(std::uint16_t Value) {
    SetLockedWord(port_, Value, kAllChanged);
}

std::string TRemObjectsRemote::GetPassword() {
    return GetLockedString(password_);
}

void TRemObjectsRemote::SetPassword(const std::string& Value) {
    SetLockedString(password_, Value, kAllChanged);
    passwordDamaged_ = false;
}

std::string TRemObjectsRemote::GetBindAddress() {
    return GetLockedString(bindAddress_);
}

void TRemObjectsRemote::SetBindAddress(const std::string& Value) {
    SetLockedString(bindAddress_, Value, kAllChanged);
}

std::string TRemObjectsRemote::GetCaption() {
    return Format(Translate("%s (Port %d)"), RemoteDescription(), static_cast<int>(GetPort()));
}

int TRemObjectsRemote::GetListeningPort() {
    ReadScope read(*this);
    return server_ ? server_->port : 0;
}

bool TRemObjectsRemote::ExecuteCommand(const std::string& Command) {
    Ref<IRemote> keep;
    TRemObjectsRemote* target = nullptr;
    {
        std::lock_guard lock(hookMutex);
        keep = hookRef.Lock();
        target = keep ? hookTarget : nullptr;
    }
    if (!target) {
        return false;
    }
    // One leading line feed is the client's; the controller trims whatever else surrounds it.
    const std::string text = !Command.empty() && Command[0] == '\n' ? Command.substr(1) : Command;
    try {
        target->RemoteCommand(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TRemObjectsRemote::DoStart() {
    // A server left over from a failed start is replaced.
    server_.reset();
    if (passwordDamaged_) {
        throw EOndavera(Translate("The stored password cannot be read; set it again"));
    }
    xmlInitParser();
    // Without a password anyone who reaches the port could run commands: only this machine
    // may, until a password is set.
    const bool open = password_.empty();
    const std::string host = open ? "127.0.0.1" : bindAddress_.empty() ? "0.0.0.0" : bindAddress_;
    auto server = std::make_unique<TServer>(password_, Instance());
    int port = 0;
    try {
        port = server->Listen(host, port_);
    } catch (const boost::system::system_error& e) {
        throw EOndavera(FormatTr("Cannot listen on %s port %d: %s", host, static_cast<int>(port_), e.code().message()));
    }
    if (open) {
        Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
        if (logger) {
            logger->SystemLog(lcWarning,
                              FormatTr("Network remote on port %d accepts commands without a password, from this "
                                       "computer only; to accept commands from the network, set a password "
                                       "(\"BindAddress\" then chooses the address)",
                                       port));
        }
    }
    SetHook(this);
    server->port = port;
    server->Run();
    server_ = std::move(server);
}

void TRemObjectsRemote::DoStop() {
    SetHook(nullptr);
    server_.reset();
}

void TRemObjectsRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    const std::int32_t port = config->ReadInteger(ccRemote, Section, "Port", 9300);
    if (port < 0 || port > 65535) {
        throw ERangeError();
    }
    port_ = static_cast<std::uint16_t>(port);
    const std::string stored = config->ReadString(ccRemote, Section, "Password", "");
    passwordDamaged_ = stored.starts_with("base64:") && !IsBase64(std::string_view(stored).substr(7));
    damagedPassword_ = passwordDamaged_ ? stored : std::string();
    password_ = passwordDamaged_ ? std::string() : config->ReadPassword(ccRemote, Section, "Password", "");
    bindAddress_ = config->ReadString(ccRemote, Section, "BindAddress", "");
}

void TRemObjectsRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteInteger(ccRemote, Section, "Port", port_);
    // A damaged password stays as it was, so that saving never turns it into none.
    if (passwordDamaged_) {
        config->WriteString(ccRemote, Section, "Password", damagedPassword_);
    } else {
        config->WritePassword(ccRemote, Section, "Password", password_);
    }
    if (!bindAddress_.empty()) {
        config->WriteString(ccRemote, Section, "BindAddress", bindAddress_);
    }
}

// ---- client

std::string CommandServiceRequest(const std::string& command) {
    return Envelope(std::string("<NS1:ExecuteCommand xmlns:NS1=\"") + kCommandServiceNamespace + "\"><Command>" +
                    EscapeXML(command) + "</Command></NS1:ExecuteCommand>");
}

namespace {

struct TCurlURL {
    CURLU* url = curl_url();
    ~TCurlURL() { curl_url_cleanup(url); }
    // The part, URL-decoded; empty when absent.
    std::string Get(CURLUPart part, unsigned flags = 0) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text) {
            value = text;
        }
        curl_free(text);
        return value;
    }
};

struct TCurl {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~TCurl() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

std::size_t CollectAnswer(char* data, std::size_t size, std::size_t count, void* target) {
    auto* answer = static_cast<std::string*>(target);
    const std::size_t n = size * count;
    // The answer is not used; what comes beyond the service's own limit is dropped.
    if (answer->size() < kCommandServiceBodyLimit) {
        answer->append(data, std::min(n, kCommandServiceBodyLimit - answer->size()));
    }
    return n;
}

} // namespace

namespace {

int AbortWhenEnding(void* ending, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return ending && static_cast<const std::atomic<bool>*>(ending)->load() ? 1 : 0;
}

// The URL as shown in the log: without its credentials.
std::string AddressOf(const std::string& URL) {
    TCurlURL url;
    if (curl_url_set(url.url, CURLUPART_URL, URL.c_str(), 0) != CURLUE_OK) {
        return Translate("an invalid address");
    }
    curl_url_set(url.url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url.url, CURLUPART_PASSWORD, nullptr, 0);
    return url.Get(CURLUPART_URL);
}

// The call of ExecuteCommandRPC; gives up as soon as `ending` (may be null) is set.
void CallService(const std::string& URL, const std::string& Command, const std::atomic<bool>* ending) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    TCurlURL url;
    if (curl_url_set(url.url, CURLUPART_URL, URL.c_str(), 0) != CURLUE_OK) {
        throw EOndavera(Translate("Invalid RPC address"));
    }
    const std::string user = url.Get(CURLUPART_USER, CURLU_URLDECODE);
    const std::string password = url.Get(CURLUPART_PASSWORD, CURLU_URLDECODE);
    curl_url_set(url.url, CURLUPART_USER, nullptr, 0);
    curl_url_set(url.url, CURLUPART_PASSWORD, nullptr, 0);
    // The address as shown in errors: without the credentials.
    const std::string address = url.Get(CURLUPART_URL);

    TCurl call;
    if (!call.curl) {
        throw EOndavera(Translate("Cannot create an HTTP client"));
    }
    const std::string body = CommandServiceRequest(Command);
    std::string answer;
    char error[CURL_ERROR_SIZE] = {};
    call.headers = curl_slist_append(call.headers, "Content-Type: text/xml; charset=utf-8");
    call.headers = curl_slist_append(
        call.headers, (std::string("SOAPAction: \"") + kCommandServiceNamespace + "#ExecuteCommand\"").c_str());
    curl_easy_setopt(call.curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(call.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(call.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(call.curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(call.curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(call.curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(call.curl, CURLOPT_HTTPHEADER, call.headers);
    curl_easy_setopt(call.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(call.curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(call.curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(call.curl, CURLOPT_WRITEFUNCTION, &CollectAnswer);
    curl_easy_setopt(call.curl, CURLOPT_WRITEDATA, &answer);
    if (!user.empty() || !password.empty()) {
        curl_easy_setopt(call.curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(call.curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(call.curl, CURLOPT_PASSWORD, password.c_str());
    }
    if (ending) {
        curl_easy_setopt(call.curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenEnding);
        curl_easy_setopt(call.curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(ending));
        curl_easy_setopt(call.curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode result = curl_easy_perform(call.curl);
    if (result != CURLE_OK) {
        throw EOndavera(Format("%s: %s", address, error[0] ? std::string(error) : curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(call.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        throw EOndavera(FormatTr("%s answered HTTP status %d", address, static_cast<int>(status)));
    }
}

} // namespace

void ExecuteCommandRPC(const std::string& URL, const std::string& Command) {
    CallService(URL, Command, nullptr);
}

bool ParseRPCCommand(const std::string& text, std::string& url, std::string& command) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (text.compare(0, 3, "RPC") != 0) {
        return false;
    }
    std::size_t i = 3;
    const std::size_t n = text.size();
    if (i >= n || !blank(text[i])) {
        return false;
    }
    while (i < n && blank(text[i])) {
        ++i;
    }
    const std::size_t urlStart = i;
    while (i < n && !blank(text[i])) {
        ++i;
    }
    if (i == urlStart || i >= n) {
        return false;
    }
    while (i < n && blank(text[i])) {
        ++i;
    }
    // The rest of that line.
    const std::size_t end = text.find_first_of("\r\n", i);
    url = text.substr(urlStart, text.find_first_of(" \t\r\n\f\v", urlStart) - urlStart);
    command = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    return true;
}

// ---- module

std::string TRemObjectsModule::GetClassDescription() {
    return Translate("RemObjects/SOAP Connectivity");
}

std::unique_ptr<TMessageQueue> TRemObjectsModule::CreateMessageQueue() {
    // The commands are only sorted here, on the dispatcher; the calls to other machines wait
    // for their answers on a thread of their own. Without an owner to pin, a delivery never
    // holds the module's last reference.
    return std::make_unique<TSyncMessageQueue>(Instance(), nullptr, ClassName());
}

void TRemObjectsModule::BeforeDestruction() {
    EndCalls();
    TBaseModule::BeforeDestruction();
}

void TRemObjectsModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TRemObjectsRemote>());
        RegisterRemoteForms(GetID(), *factory);
    }
    dispatcher_ = instance ? instance->GetMessageDispatcher().get() : nullptr;
    if (!caller_.joinable() && !ending_.load()) {
        caller_ = std::thread([this] {
            SetThreadName("RPC calls");
            CallLoop();
        });
    }
    if (Ref<IRemoteController> controller = instance ? instance->GetRemoteController() : nullptr) {
        MessageQueue()->Subscribe(controller.get());
        controller_ = WeakRef<IRemoteController>(controller);
    }
}

void TRemObjectsModule::Finalize() {
    if (Ref<IRemoteController> controller = controller_.Lock()) {
        MessageQueue()->Unsubscribe(controller.get());
    }
    controller_ = WeakRef<IRemoteController>();
    EndCalls();
    TBaseModule::Finalize();
}

void TRemObjectsModule::EndCalls() {
    {
        std::lock_guard lock(callsMutex_);
        ending_.store(true);
        if (dispatcher_ && !calls_.empty()) {
            dispatcher_->AddWork(-static_cast<int>(calls_.size()));
        }
        calls_.clear();
    }
    callsChanged_.notify_all();
    if (caller_.joinable() && caller_.get_id() != std::this_thread::get_id()) {
        caller_.join();
    }
}

void TRemObjectsModule::CallLoop() {
    for (;;) {
        TCall call;
        {
            std::unique_lock lock(callsMutex_);
            callsChanged_.wait(lock, [this] { return ending_.load() || !calls_.empty(); });
            if (ending_.load()) {
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        try {
            CallService(call.url, call.command, &ending_);
        } catch (const std::exception& e) {
            IInstanceData* instance = ModuleInstance();
            Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
            if (logger) {
                logger->SystemLog(lcError, FormatTr("Error executing RPC call: %s", std::string(e.what())));
            }
        }
        if (dispatcher_) {
            dispatcher_->AddWork(-1);
        }
    }
}

void TRemObjectsModule::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseModule::ProcessMessage(message);
    if (message->GetMessageType() != "EXECUTE" || message->GetDataCount() < 1 ||
        !message->GetData(0).Is<std::string>()) {
        return;
    }
    TCall call;
    if (!ParseRPCCommand(message->GetData(0).As<std::string>(), call.url, call.command)) {
        return;
    }
    bool tell = false;
    {
        std::lock_guard lock(callsMutex_);
        if (ending_.load()) {
            return;
        }
        if (calls_.size() < kRPCQueuedCalls) {
            calls_.push_back(std::move(call));
            refusing_ = false;
            // Waiting for idle sees a call until it has been made.
            if (dispatcher_) {
                dispatcher_->AddWork(1);
            }
        } else {
            tell = !refusing_;
            refusing_ = true;
        }
    }
    if (!tell) {
        callsChanged_.notify_one();
        return;
    }
    IInstanceData* instance = ModuleInstance();
    Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcError, FormatTr("%d RPC calls are waiting already; the call to %s and those after it "
                                            "are not made until one is done",
                                            static_cast<int>(kRPCQueuedCalls), AddressOf(call.url)));
    }
}

void RegisterRemObjectsModule(TModuleRegistry& registry) {
    registry.Register("RemObjects",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TRemObjectsModule>(instance)); });
}

} // namespace ondavera
