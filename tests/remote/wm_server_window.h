// The server program's window for the window-message client's tests: a datagram socket in
// the runtime folder the client looks in.
#pragma once

#include "remote/wm_client_remote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondavera::test {

// The server program's window.
class TServerWindow {
public:
    explicit TServerWindow(const std::string& name) {
        std::filesystem::create_directories(WindowMessageFolder());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = WindowMessageSocket(name).string();
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    }
    ~TServerWindow() { ::close(fd_); }
    // The next message posted to the window (a minute at most, as a hang detector).
    std::string Next() {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, 60'000) <= 0) {
            ADD_FAILURE() << "nothing posted to the server window";
            return {};
        }
        char buffer[512];
        client_ = {};
        socklen_t len = sizeof client_;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client_), &len);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    bool NothingPosted() {
        pollfd in{fd_, POLLIN, 0};
        return ::poll(&in, 1, 0) == 0;
    }
    // Posts to the window that sent the last message.
    void PostBack(const std::string& text) {
        ASSERT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_),
                  static_cast<ssize_t>(text.size()));
    }
    std::string ClientPath() const { return client_.sun_path; }

private:
    int fd_ = -1;
    sockaddr_un client_{};
};

} // namespace ondavera::test
