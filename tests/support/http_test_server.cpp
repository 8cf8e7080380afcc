#include "support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondavera::test {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);

// Sends everything, or fails on a closed connection or a stop; waits at most a tick at a time.
bool SendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop) {
    while (size > 0) {
        if (stop.load()) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) {
            continue;
        }
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

THttpTestServer::THttpTestServer(TOptions options) : options_(std::move(options)), body_(options_.body) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 16) != 0) {
        throw std::runtime_error("test server: cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

THttpTestServer::~THttpTestServer() {
    stop_.store(true);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    close(listen_);
}

std::string THttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string THttpTestServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

void THttpTestServer::SetTitle(const std::string& title) {
    std::lock_guard lock(mutex_);
    title_ = title;
}

void THttpTestServer::SetBody(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
}

void THttpTestServer::DropAll() {
    dropGen_.fetch_add(1);
}

void THttpTestServer::Accept() {
    while (!stop_.load()) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) {
            continue;
        }
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (refusing_.load()) {
            close(fd);
            continue;
        }
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void THttpTestServer::Serve(int fd) {
    ++open_;
    const std::uint32_t gen = dropGen_.load();
    const auto dropped = [&] { return dropGen_.load() != gen || stop_.load(); };
    std::string request;
    char buf[1024];
    // The request, bounded in size and time.
    for (int i = 0; i < 250 && request.find("\r\n\r\n") == std::string::npos && request.size() < 16384; ++i) {
        if (dropped()) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) {
            continue;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string body;
    {
        std::lock_guard lock(mutex_);
        lastRequest_ = request;
        body = body_;
    }
    ++connections_;
    const bool icy = options_.metaInt > 0 && Lower(request).find("icy-metadata: 1") != std::string::npos;
    std::size_t at = body.empty() ? 0 : options_.startAt % body.size();
    std::string status = "200 OK";
    std::string lengths;
    if (options_.file) {
        const std::string lower = Lower(request);
        const std::size_t range = lower.find("\r\nrange: bytes=");
        if (range != std::string::npos) {
            ++ranges_;
            at = std::min<std::size_t>(std::strtoull(lower.c_str() + range + 15, nullptr, 10), body.size());
            status = "206 Partial Content";
            lengths = "Content-Range: bytes " + std::to_string(at) + "-" + std::to_string(body.size() - 1) + "/" +
                      std::to_string(body.size()) + "\r\n";
        }
        lengths += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size() - at) + "\r\n";
    }
    std::string head = std::string(options_.file ? "HTTP/1.1 " : "HTTP/1.0 ") + status + "\r\nContent-Type: " + options_.contentType + "\r\n" + lengths;
    if (options_.file) {
        head += "Connection: close\r\n";
    }
    for (const auto& h : options_.extraHeaders) {
        head += h + "\r\n";
    }
    if (icy) {
        head += "icy-metaint: " + std::to_string(options_.metaInt) + "\r\n";
    }
    head += "\r\n";
    // Hung: answers nothing, but notices when the client gives up.
    bool gone = false;
    while (hanging_.load() && !dropped() && !gone) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kTick.count())) > 0) {
            gone = recv(fd, buf, sizeof buf, 0) <= 0;
        }
    }
    bool ok = !gone && !dropped() && !body.empty() && SendAll(fd, head.data(), head.size(), stop_);
    int untilMeta = options_.metaInt;
    std::string sentTitle;
    bool firstMeta = true;
    std::int64_t budget = options_.burstBytes;
    auto next = std::chrono::steady_clock::now();
    while (ok && !dropped()) {
        if (budget <= 0) {
            next += kTick;
            std::this_thread::sleep_until(next);
            budget += options_.bytesPerSecond / 50;
            continue;
        }
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(budget), body.size() - at);
        if (icy) {
            n = std::min<std::size_t>(n, static_cast<std::size_t>(untilMeta));
        }
        ok = SendAll(fd, body.data() + at, n, stop_);
        budget -= static_cast<std::int64_t>(n);
        if (options_.file && at + n >= body.size()) {
            break;
        }
        at = (at + n) % body.size();
        if (icy && (untilMeta -= static_cast<int>(n)) == 0) {
            untilMeta = options_.metaInt;
            std::string title;
            {
                std::lock_guard lock(mutex_);
                title = title_;
            }
            std::string block(1, '\0');
            if (firstMeta || title != sentTitle) {
                std::string text = "StreamTitle='" + title + "';StreamUrl='';";
                const std::size_t blocks = (text.size() + 15) / 16;
                text.resize(blocks * 16, '\0');
                block = std::string(1, static_cast<char>(blocks)) + text;
                sentTitle = title;
                firstMeta = false;
            }
            ok = ok && SendAll(fd, block.data(), block.size(), stop_);
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
    --open_;
}

} // namespace ondavera::test
