/*
 * Ask sends one command to the service over a fresh connection, reads until the service closes it,
 * and reads the outcome from the raw reply text. It blocks for the whole exchange and keeps
 * nothing between calls, so several client threads can use it at once.
 */
#pragma once

// A client of the program's command service on loopback, as a remote studio sends it commands.

#include "remote/network_remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ondavera {

// One request to the command service on loopback: its status, and whether it answered true.
struct TAnswer {
    // Stays 0 when the connection fails or no HTTP/1.1 status line comes back, which sets that
    // case apart from a refusal such as 503.
    int status = 0;
    bool result = false;
};

inline TAnswer Ask(int port, const std::string& command) {
    TAnswer answer;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return answer;
    }
    const std::string body = CommandServiceRequest(command);
    const std::string request = "POST /soap HTTP/1.1\r\nHost: studio\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string_view data(request);
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    if (reply.rfind("HTTP/1.1 ", 0) == 0) {
        // Nine characters are skipped and atoi stops at the next space: "HTTP/1.1 503 ..." gives
        // 503.
        answer.status = std::atoi(reply.c_str() + 9);
    }
    answer.result = reply.find("<Result>true</Result>") != std::string::npos;
    return answer;
}

} // namespace ondavera
