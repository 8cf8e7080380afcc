#pragma once

#include "core/instance/module.h"
#include "core/object/interface_id.h"
#include "remote/base_remote.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ondavera {

class IMessageDispatcher;
class TModuleRegistry;

namespace command_service {
class TCommandServer;
}

class IRemObjectsRemote : public virtual IInterface {
public:
    virtual std::uint16_t GetPort() = 0;
    virtual void SetPort(std::uint16_t Value) = 0;
    // The stored password digest: 32 hexadecimal digits of the MD5 of the password, or empty.
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& Value) = 0;
    // The local address the server listens on; empty for every address.
    virtual std::string GetBindAddress() = 0;
    virtual void SetBindAddress(const std::string& Value) = 0;
};
ONDAVERA_INTERFACE(IRemObjectsRemote, "{1665AD9B-DFE5-438A-860F-C3D15956E9C7}")

// The most one request's body, and the command text in it, may hold.
inline constexpr std::size_t kCommandServiceBodyLimit = 64 * 1024;

// The namespace of the service's SOAP messages.
inline constexpr const char* kCommandServiceNamespace = "urn:Ondavera-OndaveraCommandService";

// The network remote: an HTTP server offering "OndaveraCommandService" with its one operation
// "ExecuteCommand", as a SOAP 1.1 envelope POSTed to "/", "/bin" or "/soap". Each command that
// arrives is fired through the command hook, which names the network remote started last.
// Without a password it listens on 127.0.0.1 only; with one, on BindAddress (every address
// when empty) and only requests with that password in their basic authentication are served.
class TRemObjectsRemote final : public TBaseRemote, public virtual IRemObjectsRemote {
public:
    ONDAVERA_REMOTE_CLASS("Network", "Network/SOAP")
    explicit TRemObjectsRemote(IInstanceData* instance);
    ~TRemObjectsRemote() override;

    std::uint16_t GetPort() override;
    void SetPort(std::uint16_t Value) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& Value) override;
    std::string GetBindAddress() override;
    void SetBindAddress(const std::string& Value) override;
    // "%s (Port %d)".
    std::string GetCaption() override;

    // The port the server listens on while started (Port, or the one the system chose for
    // Port 0); 0 while stopped.
    int GetListeningPort();

    // The service operation: hands Command to the started network remote. False when none is
    // started or the hand-over failed; true says nothing about what acted on it. Any thread.
    static bool ExecuteCommand(const std::string& Command);

protected:
    void DoStart() override;
    void DoStop() override;
    void DoLoadConfig(const std::string& Section) override;
    void DoSaveConfig(const std::string& Section) override;

private:
    std::uint16_t port_ = 9300;
    std::string password_;
    std::string bindAddress_;
    // The stored password could not be read: the remote does not start rather than start open.
    std::atomic<bool> passwordDamaged_{false};
    std::string damagedPassword_;
    std::unique_ptr<command_service::TCommandServer> server_;
};

// The SOAP request of "ExecuteCommand" carrying `command`.
std::string CommandServiceRequest(const std::string& command);

// Sends Command to the command service at URL (its full address, for example
// "http://studio2:9300/bin") and waits for the answer, 5 s at most for the connection and
// 10 s for the whole call. Credentials in the URL are sent as basic authentication. Transport
// errors and refusals raise EOndavera; its text never shows the password. The service's
// Boolean answer is not reported.
void ExecuteCommandRPC(const std::string& URL, const std::string& Command);

// The most "RPC" calls that wait for their turn; those beyond are not made, and the system
// log says so.
inline constexpr std::size_t kRPCQueuedCalls = 32;

// Module "RemObjects": registers the network remote and forwards "RPC <url> <command>"
// commands of the remote controller to another machine's service, one after another on a
// thread of its own, so a slow peer never holds up the program's messages.
class TRemObjectsModule final : public TBaseModule {
public:
    using TBaseModule::TBaseModule;
    static std::string GetClassDescription();
    std::string GetID() override { return "RemObjects"; }
    std::string GetDescription() override { return GetClassDescription(); }
    void Initialize() override;
    void Finalize() override;

protected:
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void BeforeDestruction() override;

private:
    struct TCall {
        std::string url;
        std::string command;
    };
    void CallLoop();
    // Ends the calls' thread; a call in flight gives up at once.
    void EndCalls();

    WeakRef<IRemoteController> controller_;
    // Set when the module ends: a call in flight gives up at once.
    std::atomic<bool> ending_{false};
    std::mutex callsMutex_;
    std::condition_variable callsChanged_;
    std::deque<TCall> calls_;
    // Counts the waiting calls as work, as a queue's messages are; outlives the module.
    IMessageDispatcher* dispatcher_ = nullptr;
    // Calls were refused since the last one was made: the log has said so once.
    bool refusing_ = false;
    std::thread caller_;
};

// The most "RPC" parts one command text runs; the controller drops the others.
inline constexpr int kRPCCallsPerCommand = 16;

// Splits "RPC <url> <command>": "RPC" in capitals, blanks, a URL without blanks, blanks and
// the rest of the line. False for any other text.
bool ParseRPCCommand(const std::string& text, std::string& url, std::string& command);

void RegisterRemObjectsModule(TModuleRegistry& registry);

} // namespace ondavera
