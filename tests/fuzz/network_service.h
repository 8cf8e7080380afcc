#pragma once
// The network command service as the program starts it (with a password, on a loopback port of
// its own) and one client's exchange with it. Inputs go through the socket, so the reader under
// test is always the service's own, with its bounds and its connection handling.

#include "core/text/md5.h"
#include "remote/network_remote.h"
#include "support/service_instance.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ondavera::fuzz {

// The password's basic authentication, user "studio", password "studio".
inline constexpr const char* kAuthorization = "Authorization: Basic c3R1ZGlvOnN0dWRpbw==\r\n";

// Whatever the client sent, the service closes the connection within its request and drain
// times once the client has stopped sending; far longer than that is a hang.
inline constexpr auto kHang = std::chrono::seconds(60);

struct TService {
    TService() : remote(MakeRef<TRemObjectsRemote>(&instance)) {
        remote->SetPort(0);
        remote->SetBindAddress("127.0.0.1");
        remote->SetPassword(MD5Text("studio", 6));
        remote->Start();
    }
    test::TServiceInstance instance;
    Ref<TRemObjectsRemote> remote;
};

inline int ServicePort() {
    // Kept to the end: torn down after the threads' own data at exit, the remote's stop would
    // find its lock bookkeeping gone.
    static TService* const service = new TService;
    static const int port = service->remote->GetListeningPort();
    if (port <= 0) {
        std::fprintf(stderr, "the network service did not start\n");
        __builtin_trap();
    }
    return port;
}

// Sends `request` as it is, ends the sending side and answers all the service sent back until
// it closed the connection.
inline std::string Exchange(std::string_view request) {
    const int port = ServicePort();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connecting to the network service");
        __builtin_trap();
    }
    // The service may refuse and close before it has read everything: the rest is not sent.
    for (std::string_view left = request; !left.empty();) {
        const ssize_t n = ::send(s, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(s, SHUT_WR);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd in{s, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) == 0) {
            std::fprintf(stderr, "the network service kept the connection open\n");
            __builtin_trap();
        }
        char buffer[16384];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    // Closed with a reset: millions of exchanges leave no connections waiting out their time.
    const linger reset{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(s);
    return answer;
}

// The status of each answer in `answer`, in order; what is not an HTTP/1.x answer traps.
inline std::vector<int> Statuses(const std::string& answer) {
    std::vector<int> statuses;
    std::size_t at = 0;
    while (at < answer.size()) {
        if (answer.compare(at, 9, "HTTP/1.1 ") != 0 && answer.compare(at, 9, "HTTP/1.0 ") != 0) {
            std::fprintf(stderr, "not an HTTP answer at %zu: %s\n", at, answer.c_str());
            __builtin_trap();
        }
        const int status = std::atoi(answer.c_str() + at + 9);
        statuses.push_back(status);
        const std::size_t end = answer.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            std::fprintf(stderr, "an answer's head never ends: %s\n", answer.c_str());
            __builtin_trap();
        }
        std::size_t length = 0;
        const std::size_t field = answer.find("Content-Length: ", at);
        if (field != std::string::npos && field < end) {
            length = static_cast<std::size_t>(std::atol(answer.c_str() + field + 16));
        }
        at = end + 4 + length;
    }
    return statuses;
}

} // namespace ondavera::fuzz
