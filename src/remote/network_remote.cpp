#include "remote/network_remote.h"

#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/settings/configuration.h"
#include "core/settings/ini_configuration.h"
#include "core/text/format.h"
#include "core/text/md5.h"
#include "core/text/range_errors.h"
#include "core/text/text.h"
#include "remote/remote_form_hooks.h"

#include <curl/curl.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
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

// The "Command" of an "ExecuteCommand" request; false for any other body. The document's
// DTD, entities and network references are neither loaded nor expanded.
bool ParseRequest(const std::string& body, std::string& command) {
    if (body.empty()) {
        return false;
    }
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        return false;
    }
    bool found = false;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (IsElement(root, "Envelope")) {
        xmlNode* call = Child(Child(root, "Body"), "ExecuteCommand");
        if (xmlNode* parameter = Child(call, "Command")) {
            xmlChar* text = xmlNodeGetContent(parameter);
            command = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            found = true;
        }
    }
    xmlFreeDoc(doc);
    return found;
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
bool Authorized(const std::string& digest, const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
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

// Runs on the headers, before the body is read: a refused request leaves its body unread and
// the connection is closed after the answer.
httplib::Server::HandlerResponse Admit(const std::string& digest, const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string length = request.get_header_value("Content-Length");
    const bool tooLong = !length.empty() && (length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos ||
                                             std::stoull(length) > kCommandServiceBodyLimit);
    if (tooLong) {
        response.status = 413;
    } else if (!digest.empty() && !Authorized(digest, request)) {
        response.status = 403;
        response.set_content("Forbidden", "text/plain");
    } else {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
}

void Serve(const httplib::Request& request, httplib::Response& response) {
    std::string command;
    if (!ParseRequest(request.body, command)) {
        response.status = 400;
        response.set_content(Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
                                      "<faultstring>Not an ExecuteCommand request</faultstring></SOAP-ENV:Fault>"),
                             "text/xml; charset=utf-8");
        return;
    }
    const bool result = TRemObjectsRemote::ExecuteCommand(command);
    response.set_content(Envelope(std::string("<NS1:ExecuteCommandResponse xmlns:NS1=\"") + kCommandServiceNamespace +
                                  "\"><Result>" + (result ? "true" : "false") +
                                  "</Result></NS1:ExecuteCommandResponse>"),
                         "text/xml; charset=utf-8");
}

} // namespace

class TRemObjectsRemote::TServer {
public:
    httplib::Server http;
    std::thread thread;
    std::atomic<bool> ended{false};
    int port = 0;
};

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
    xmlInitParser();
    auto server = std::make_unique<TServer>();
    httplib::Server& http = server->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kCommandServiceConnections); };
    // A chunked body is cut here; one with a longer Content-Length is refused by Admit.
    http.set_payload_max_length(kCommandServiceBodyLimit);
    http.set_read_timeout(kCommandServiceReadSeconds, 0);
    http.set_write_timeout(kCommandServiceReadSeconds, 0);
    // Answers are small: without this, each waits for the client's delayed acknowledgement.
    http.set_tcp_nodelay(true);
    // The library's default shares the port (SO_REUSEPORT), so a second server would take
    // half of the first one's requests; only the address is reused after a restart.
    http.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string digest = password_;
    http.set_pre_routing_handler([digest](const httplib::Request& request, httplib::Response& response) {
        return Admit(digest, request, response);
    });
    const auto handler = [](const httplib::Request& request, httplib::Response& response) { Serve(request, response); };
    http.Post("/", handler);
    http.Post("/bin", handler);
    http.Post("/soap", handler);

    const std::string host = bindAddress_.empty() ? "0.0.0.0" : bindAddress_;
    if (port_ == 0) {
        server->port = http.bind_to_any_port(host);
    } else {
        server->port = http.bind_to_port(host, port_) ? port_ : -1;
    }
    if (server->port <= 0) {
        throw EOndavera(FormatTr("Cannot listen on %s port %d: %s", host, static_cast<int>(port_),
                                 std::string(std::strerror(errno))));
    }
    if (password_.empty()) {
        Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
        if (logger) {
            logger->SystemLog(lcWarning, FormatTr("Network remote on port %d accepts commands without a password",
                                                  server->port));
        }
    }
    SetHook(this);
    TServer* running = server.get();
    server->thread = std::thread([running] {
        running->http.listen_after_bind();
        running->ended.store(true, std::memory_order_release);
    });
    // A stop before the server runs would not reach it, and joining it would then wait forever.
    while (!running->http.is_running() && !running->ended.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    server_ = std::move(server);
}

void TRemObjectsRemote::DoStop() {
    SetHook(nullptr);
    if (server_) {
        server_->http.stop();
        if (server_->thread.joinable()) {
            server_->thread.join();
        }
        server_.reset();
    }
}

void TRemObjectsRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    const std::int32_t port = config->ReadInteger(ccRemote, Section, "Port", 9300);
    if (port < 0 || port > 65535) {
        throw ERangeError();
    }
    port_ = static_cast<std::uint16_t>(port);
    password_ = config->ReadPassword(ccRemote, Section, "Password", "");
    bindAddress_ = config->ReadString(ccRemote, Section, "BindAddress", "");
}

void TRemObjectsRemote::DoSaveConfig(const std::string& Section) {
    TBaseRemote::DoSaveConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    config->WriteInteger(ccRemote, Section, "Port", port_);
    config->WritePassword(ccRemote, Section, "Password", password_);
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

void ExecuteCommandRPC(const std::string& URL, const std::string& Command) {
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
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TRemObjectsModule::Initialize() {
    TBaseModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
    if (factory) {
        factory->RegisterClass(FactoryCategory::IRemote, TInstanceObject::GetFactoryClass<TRemObjectsRemote>());
        RegisterRemoteForms(GetID(), *factory);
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
    TBaseModule::Finalize();
}

void TRemObjectsModule::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseModule::ProcessMessage(message);
    if (message->GetMessageType() != "EXECUTE" || message->GetDataCount() < 1 ||
        !message->GetData(0).Is<std::string>()) {
        return;
    }
    std::string url;
    std::string command;
    if (!ParseRPCCommand(message->GetData(0).As<std::string>(), url, command)) {
        return;
    }
    try {
        ExecuteCommandRPC(url, command);
    } catch (const std::exception& e) {
        IInstanceData* instance = ModuleInstance();
        Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
        if (logger) {
            logger->SystemLog(lcError, FormatTr("Error executing RPC call: %s", std::string(e.what())));
        }
    }
}

void RegisterRemObjectsModule(TModuleRegistry& registry) {
    registry.Register("RemObjects",
                      [](IInstanceData* instance) { return Ref<IModule>(MakeRef<TRemObjectsModule>(instance)); });
}

} // namespace ondavera
