#pragma once
// The server of the network command service: its connections, each client's share of them,
// and the turns in which the clients' command texts run. Every member is touched on the
// server's one thread only, but for the constructor and the destructor (before it starts,
// after it ended) and `delivered_`.

#include "core/instance/file_commands.h"
#include "core/object/message_queue.h"

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

class IInstanceData;
class IMessageDispatcher;

namespace command_service {

// Connections open at most, and the share of them any one client may hold while others want
// room; a client alone may hold them all.
inline constexpr int kOpenConnections = 64;
inline constexpr int kClientShare = kOpenConnections / 4;

// The client a connection from `address` belongs to: an IPv4 address, all of 127.0.0.0/8 as
// one (every process of this computer; its connections take turns between themselves), an
// IPv6 /64. Empty for text that is no address.
std::string ClientKey(const std::string& address);

class TCommandServer {
public:
    TCommandServer(std::string digest, IInstanceData* instance);
    ~TCommandServer();
    TCommandServer(const TCommandServer&) = delete;
    TCommandServer& operator=(const TCommandServer&) = delete;

    // The port listened on. Raises boost::system::system_error.
    int Listen(const std::string& host, std::uint16_t port);
    void Run();

    int port = 0;

private:
    class TSession;
    struct TClient {
        int open = 0;
        // Fair queueing between clients: where the client's next turn starts and its last one
        // ended, in commands of virtual time.
        std::uint64_t start = 0;
        std::uint64_t finish = 0;
    };
    struct TWaiting {
        std::weak_ptr<TSession> session;
        std::string client;
        // Its weight in the client's share; its commands, and those that read a file.
        std::size_t cost = 0;
        std::size_t commands = 0;
        std::size_t files = 0;
        std::uint64_t arrival = 0;
    };

    void Accept();
    // Whether a new connection of `client` may open, closing another one to make room where
    // the rules let it: past its share, one of its own; at the limit, one of a group past its
    // share, else one never served before one kept alive whatever group holds it (IPv6 counted
    // by /48). Idle connections go before ones that are sending a request; one whose request
    // has been read is never closed.
    bool Admit(const std::string& client);
    bool CloseOneOf(const std::string* client);
    // Queues a request for its turn.
    void Enqueue(const std::shared_ptr<TSession>& session, TWaiting waiting);
    // Gives the turns that are due.
    void Pump();
    // A text that reads files waits for the file work's own rate; others pass it meanwhile.
    bool Ready(const TWaiting& waiting) const;
    // Of one client's waiting texts that are ready, the one to go next.
    std::vector<TWaiting>::iterator NextOf(const std::string& client);
    // The playlists' queues of file commands cannot take those of `call`.
    bool FileQueuesFull(const std::vector<TFileCommand>& fileCommands) const;
    // The dispatcher is too far behind to take `cost` more commands.
    bool Backlogged(std::size_t cost) const;
    void HandedOver(std::size_t cost);
    // Learns when what was handed over has been delivered: a message of its own through the
    // dispatcher's thread, posted again from its delivery so that it queues behind the
    // commands' own messages, which the controller posts as it reads a text.
    void Probe();
    void PostProbe(std::uint64_t handed, int pass);

    const std::string digest_;
    IInstanceData* const instance_;
    // Declared first, so it goes last: the sessions' handlers are freed with it.
    std::list<TSession*> sessions_;
    std::map<std::string, TClient> clients_;
    int open_ = 0;
    bool stopping_ = false;
    // One text per connection at most, so never more than kOpenConnections.
    std::vector<TWaiting> waiting_;
    std::uint64_t virtualTime_ = 0;
    std::uint64_t arrivals_ = 0;
    double tokens_;
    double fileTokens_;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
    std::uint64_t handed_ = 0;
    std::atomic<std::uint64_t> delivered_{0};
    bool probing_ = false;
    Ref<IMessageDispatcher> dispatcher_;
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer retry_{io_};
    boost::asio::steady_timer pump_{io_};
    std::unique_ptr<TSyncMessageQueue> probe_;
    TMessageHandle probeHandle_{};
    std::thread thread_;
};

} // namespace command_service

} // namespace ondavera
