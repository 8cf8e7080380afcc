/*
 * Carries commands between machines over SOAP, in both directions. For incoming ones,
 * TRemObjectsRemote opens a TCommandServer in DoStart and sets the command hook, through which the
 * static ExecuteCommand reaches RemoteCommand of the hooked remote. For outgoing ones,
 * TRemObjectsModule gets the remote controller's messages, ProcessMessage queues those that
 * ParseRPCCommand accepts, and the CallLoop thread hands them one by one to CallService, which
 * posts them with libcurl. hookMutex guards the hook and callsMutex_ the queue. EndCalls has to
 * run before the module is destroyed, because it joins that thread.
 */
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
#include "remote/network_request.h"
#include "remote/network_server.h"
#include "remote/remote_form_hooks.h"

#include "core/platform/thread_name.h"

#include <curl/curl.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace ondavera {

namespace {

// All 32 bits set: the setters below pass it, so none of them singles out one kind of change.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

// The command hook: the network remote started last. Weak, so that a request in flight
// never keeps a remote alive; the target pointer is used only while the reference holds.
std::mutex hookMutex;
TRemObjectsRemote* hookTarget = nullptr;
WeakRef<IRemote> hookRef;

// Changes pointer and weak reference under one lock, so that ExecuteCommand never pairs the
// pointer of one remote with the reference of another. Null clears both.
void SetHook(TRemObjectsRemote* target) {
    std::lock_guard lock(hookMutex);
    hookTarget = target;
    hookRef = target ? WeakRef<IRemote>(static_cast<IRemote*>(target)) : WeakRef<IRemote>();
}

// Strict base64 ("base64:" settings): the lenient reader would skip what it cannot read and
// turn a damaged password into none.
bool IsBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    // For "QUI=" the last other character is at 2, so padding is 4 - 2 - 1 = 1. For "====" nothing
    // is found and min takes 3: padding is 0 and the '=' signs then fail the alphabet test. For
    // empty text the unsigned arithmetic wraps round to 0, so it counts as valid.
    const std::size_t padding = text.size() - std::min(text.find_last_not_of('='), text.size() - 1) - 1;
    if (padding > 2) {
        return false;
    }
    text.remove_suffix(padding);
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

} // namespace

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

// Clearing the damaged mark lets DoStart run again and makes DoSaveConfig write the new value
// instead of the kept damaged text.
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

// Shows the configured port, not the one in use: with Port 0 the caption says 0 even while
// GetListeningPort reports the port the system chose.
std::string TRemObjectsRemote::GetCaption() {
    return Format(Translate("%s (Port %d)"), RemoteDescription(), static_cast<int>(GetPort()));
}

// DoStart fills in the server's port before it stores the server in server_, so a server found
// here already has its real port.
int TRemObjectsRemote::GetListeningPort() {
    ReadScope read(*this);
    return server_ ? server_->port : 0;
}

bool TRemObjectsRemote::ExecuteCommand(const std::string& Command) {
    // Keeps the remote alive until RemoteCommand has returned, even if its last other owner lets
    // go meanwhile.
    Ref<IRemote> keep;
    TRemObjectsRemote* target = nullptr;
    {
        // The lock covers the lookup only. Held during RemoteCommand, it would deadlock as soon as
        // a command started or stopped a network remote, since both go through SetHook.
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
    // Has to come before the test for an empty password: DoLoadConfig leaves password_ empty when
    // the stored one is damaged, and the remote would otherwise start as if none had been set.
    if (passwordDamaged_) {
        throw EOndavera(Translate("The stored password cannot be read; set it again"));
    }
    // Sets up libxml2's global state on this thread before the server runs; repeated calls do
    // nothing.
    xmlInitParser();
    // Without a password anyone who reaches the port could run commands: only this machine
    // may, until a password is set.
    const bool open = password_.empty();
    const std::string host = open ? "127.0.0.1" : bindAddress_.empty() ? "0.0.0.0" : bindAddress_;
    auto server = std::make_unique<command_service::TCommandServer>(password_, Instance());
    int port = 0;
    try {
        // The result can differ from port_, which may be 0; the warning below and GetListeningPort
        // use the result. If listening fails, the local server is destroyed and server_ stays
        // null.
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
    // Set before Run, so that a command arriving at once already finds its target.
    SetHook(this);
    server->port = port;
    server->Run();
    server_ = std::move(server);
}

void TRemObjectsRemote::DoStop() {
    // Cleared before the server goes, so that a request still being served gets false from
    // ExecuteCommand rather than reaching a remote that is stopping.
    SetHook(nullptr);
    server_.reset();
}

void TRemObjectsRemote::DoLoadConfig(const std::string& Section) {
    TBaseRemote::DoLoadConfig(Section);
    Ref<IConfiguration> config = Instance()->GetConfig();
    // Read as 32 bits and checked before narrowing: 70000 cast straight to 16 bits would silently
    // become port 4464.
    const std::int32_t port = config->ReadInteger(ccRemote, Section, "Port", 9300);
    if (port < 0 || port > 65535) {
        throw ERangeError();
    }
    port_ = static_cast<std::uint16_t>(port);
    // The raw text is read first because only it shows damage. "base64:QUI" leaves three
    // characters after the seven of the prefix, not a multiple of four, so it is marked damaged;
    // text without the prefix goes to ReadPassword unchecked.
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
    // The command is escaped because it stands inside an XML element, where a '<' or '&' of its
    // own would break the envelope.
    std::string operation = "<NS1:ExecuteCommand xmlns:NS1=\"";
    operation.append(kCommandServiceNamespace).append("\"><Command>").append(command_service::EscapeXML(command));
    operation.append("</Command></NS1:ExecuteCommand>");
    return command_service::Envelope(operation);
}

namespace {

// Owns the handle, so it must not be copied: two copies would free the same one.
struct TCurlURL {
    CURLU* url = curl_url();
    ~TCurlURL() { curl_url_cleanup(url); }
    // The part, URL-decoded; empty when absent.
    std::string Get(CURLUPart part, unsigned flags = 0) {
        char* text = nullptr;
        std::string value;
        // Without CURLU_URLDECODE in flags the part keeps its percent escapes, as a whole URL
        // must. The text belongs to libcurl's allocator, hence the copy and curl_free, which
        // accepts null.
        if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text) {
            value = text;
        }
        curl_free(text);
        return value;
    }
};

// Owns the easy handle and the header list. libcurl does not copy the list, so it has to last
// until the transfer is over; here both end together.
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
    // The full count is returned even when bytes were dropped; with a smaller one libcurl would
    // end the transfer with a write error.
    return n;
}

} // namespace

namespace {

// libcurl calls this during the transfer; a result other than 0 makes curl_easy_perform fail,
// which CallService turns into an exception.
int AbortWhenEnding(void* ending, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return ending && static_cast<const std::atomic<bool>*>(ending)->load() ? 1 : 0;
}

// The URL as shown in the log: without its credentials.
std::string AddressOf(const std::string& URL) {
    TCurlURL url;
    // Also fails when curl_url could not allocate a handle.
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
    // Callers of ExecuteCommandRPC and the module's own thread may get here together, and
    // libcurl's global setup must run just once, before the first easy handle.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    TCurlURL url;
    if (curl_url_set(url.url, CURLUPART_URL, URL.c_str(), 0) != CURLUE_OK) {
        throw EOndavera(Translate("Invalid RPC address"));
    }
    // Credentials are taken out before they are removed from the URL, and decoded because they are
    // sent as plain values: "%40" in a password becomes "@".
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
    std::string action = "SOAPAction: \"";
    action.append(kCommandServiceNamespace).append("#ExecuteCommand\"");
    call.headers = curl_slist_append(call.headers, action.c_str());
    curl_easy_setopt(call.curl, CURLOPT_URL, address.c_str());
    // The URL comes from command text, so other schemes libcurl may know, such as file, are
    // refused.
    curl_easy_setopt(call.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Timeouts must not rely on signals, because calls run on a thread of a larger program.
    curl_easy_setopt(call.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(call.curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(call.curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(call.curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(call.curl, CURLOPT_HTTPHEADER, call.headers);
    curl_easy_setopt(call.curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body has to live until the transfer ends. The
    // size is set apart, so the length is not taken from a terminating zero.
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
        // Progress callbacks are off by default; without this line AbortWhenEnding would never be
        // called.
        curl_easy_setopt(call.curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode result = curl_easy_perform(call.curl);
    if (result != CURLE_OK) {
        throw EOndavera(Format("%s: %s", address, error[0] ? std::string(error) : curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(call.curl, CURLINFO_RESPONSE_CODE, &status);
    // By default libcurl reports success for any HTTP status and follows no redirect, so a 401 or
    // 302 is caught only here.
    if (status != 200) {
        throw EOndavera(FormatTr("%s answered HTTP status %d", address, static_cast<int>(status)));
    }
}

} // namespace

void ExecuteCommandRPC(const std::string& URL, const std::string& Command) {
    CallService(URL, Command, nullptr);
}

bool ParseRPCCommand(const std::string& text, std::string& url, std::string& command) {
    // The cast matters: isspace is undefined for negative values, which a plain char holding a
    // non-ASCII byte can have.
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
    // A blank must follow the URL, so "RPC host" alone is refused, while "RPC host " is accepted
    // with an empty command.
    if (i == urlStart || i >= n) {
        return false;
    }
    // Line breaks count as blanks here, so the command may start on the next line. "RPC host PLAY
    // 1\nSTOP" gives the URL "host" and the command "PLAY 1"; the second line is left out.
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

// Covers a module destroyed without Finalize: destroying a thread that is still joinable would end
// the program. After Finalize this finds an empty queue and no thread.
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
    // Set before the thread starts, because CallLoop reads it without a lock.
    dispatcher_ = instance ? instance->GetMessageDispatcher().get() : nullptr;
    // A second Initialize keeps the running thread. ending_ is never reset, so after EndCalls no
    // new thread starts and ProcessMessage drops further calls.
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
    // Unsubscribes before the thread ends. The controller is held weakly, so one that is already
    // gone is simply skipped.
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
        // Set under the lock, so that CallLoop cannot miss it between testing its condition and
        // going to sleep, and ProcessMessage cannot queue a call after the queue is emptied.
        ending_.store(true);
        // Takes back the work of waiting calls only. With three waiting and one in flight it
        // subtracts 3, and CallLoop subtracts the last 1 itself.
        if (dispatcher_ && !calls_.empty()) {
            dispatcher_->AddWork(-static_cast<int>(calls_.size()));
        }
        calls_.clear();
    }
    callsChanged_.notify_all();
    // A thread cannot join itself, so the join is left out when the calls' thread itself gets
    // here.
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
            // Tested before the queue, so that ending wins over calls still waiting.
            if (ending_.load()) {
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // Runs without the lock, as a call may take 10 seconds and ProcessMessage needs the lock
        // to queue more. A failure is logged and the loop goes on with the next call.
        try {
            CallService(call.url, call.command, &ending_);
        } catch (const std::exception& e) {
            IInstanceData* instance = ModuleInstance();
            Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr;
            if (logger) {
                logger->SystemLog(lcError, FormatTr("Error executing RPC call: %s", std::string(e.what())));
            }
        }
        // Reached after success and failure alike, to balance the AddWork(1) made when the call
        // was queued.
        if (dispatcher_) {
            dispatcher_->AddWork(-1);
        }
    }
}

void TRemObjectsModule::ProcessMessage(const Ref<IBaseMessage>& message) {
    TBaseModule::ProcessMessage(message);
    // The order matters: the count is checked before item 0 is read, and its type before As takes
    // it as a string.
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
        // The call in flight has already left the queue, so 32 can wait besides it. Adding the
        // work under the same lock keeps CallLoop from subtracting it first.
        if (calls_.size() < kRPCQueuedCalls) {
            calls_.push_back(std::move(call));
            refusing_ = false;
            // Waiting for idle sees a call until it has been made.
            if (dispatcher_) {
                dispatcher_->AddWork(1);
            }
        } else {
            // True for the first refusal in a row only; the next call accepted resets refusing_.
            // The refused call was not moved from, so its URL is still there for the log.
            tell = !refusing_;
            refusing_ = true;
        }
    }
    if (!tell) {
        callsChanged_.notify_one();
        return;
    }
    // Logged after the lock is released, so that the logger never holds up CallLoop.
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
