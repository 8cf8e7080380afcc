#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ondavera {

// A TCP client connection to one host and port: a connect bounded by a time-out on the clock
// service, writes in one piece, reads of whatever has arrived, and a status text on every
// change. Connect, Disconnect, Write and ReadAvailable are serialised by the caller;
// WaitReadable may run beside them on another thread.
class TTcpClient {
public:
    enum class TStatus { Resolving, Connecting, Connected, Disconnecting, Disconnected };
    // Called on the thread that causes the change, possibly under the caller's lock.
    using TStatusEvent = std::function<void(TStatus status, const std::string& text)>;

    TTcpClient();
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Any thread; a change takes effect at the next connect.
    std::string GetHost() const;
    void SetHost(const std::string& host);
    int GetPort() const;
    void SetPort(int port);
    // Set before the client is used, cleared before it goes.
    void SetOnStatus(TStatusEvent event);

    // Connects, raising the reason of a failure. `wanted` is asked again whenever Interrupt()
    // wakes the attempt; a false answer gives it up at once.
    void Connect(std::chrono::nanoseconds timeout, const std::function<bool()>& wanted);
    // Any thread: wakes a connect attempt in progress.
    void Interrupt();
    void Disconnect();
    bool Connected() const;
    // Writes every byte or raises; a connection found broken is closed first.
    void Write(const std::string& bytes);
    // The bytes that have arrived, without waiting; a connection the peer closed is closed.
    std::string ReadAvailable();
    // Waits until the connection has something to read or has ended, or `wakeFd` (an
    // eventfd) is signalled; without a connection only for the latter. Drains `wakeFd`.
    void WaitReadable(int wakeFd);

private:
    struct TSocket;
    void Status(TStatus status, const std::string& text);
    // The connection is gone: closes it and reports once.
    void Drop();

    mutable std::mutex mutex_;
    std::string host_;
    int port_ = 0;
    TStatusEvent onStatus_;
    // Shared with a waiting reader, so the descriptor stays valid until it lets go.
    std::shared_ptr<TSocket> socket_;
    int interruptFd_ = -1;
};

} // namespace ondavera
