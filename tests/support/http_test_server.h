#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondavera::test {

// A small HTTP server on 127.0.0.1 (a free port) that serves one body as an endless stream: the
// body is sent over and over, the first `burstBytes` at once and the rest at `bytesPerSecond`.
// The ICY variant answers a client that asks for metadata with "icy-metaint" and puts the current
// title into the stream every `metaInt` bytes. Connections can be dropped and refused on command.
// Every thread ends in the destructor.
class THttpTestServer {
public:
    struct TOptions {
        std::string body;
        int bytesPerSecond = 16000;
        int burstBytes = 32000;
        std::string contentType = "audio/mpeg";
        int metaInt = 0;                       // 0: no ICY metadata
        std::vector<std::string> extraHeaders; // header lines as sent, e.g. "icy-name:Radio One"
        // Served once as a file, with its length and byte ranges ("Range: bytes=N-"), instead
        // of over and over.
        bool file = false;
        // Where in the body a stream starts: a listener joins mid-frame.
        std::size_t startAt = 0;
    };

    explicit THttpTestServer(TOptions options);
    ~THttpTestServer();
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/stream") const;
    // Requests answered so far, and connections open now.
    int Connections() const { return connections_.load(); }
    int Open() const { return open_.load(); }
    // The request lines and headers of the last request.
    std::string LastRequest() const;
    // Requests that asked for a byte range.
    int RangeRequests() const { return ranges_.load(); }
    // Metadata blocks sent from now on carry this title.
    void SetTitle(const std::string& title);
    // Closes every open connection.
    void DropAll();
    // While on, a connection is closed before anything is sent (the server is "down").
    void SetRefusing(bool refusing) { refusing_.store(refusing); }
    // While on, a connection is accepted and never answered (a hung server).
    void SetHanging(bool hanging) { hanging_.store(hanging); }
    // Changes the body served to connections made from now on.
    void SetBody(std::string body);

private:
    void Accept();
    void Serve(int fd);

    TOptions options_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<bool> hanging_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> open_{0};
    std::atomic<int> ranges_{0};
    std::atomic<std::uint32_t> dropGen_{0};
    mutable std::mutex mutex_;
    std::string title_;
    std::string lastRequest_;
    std::string body_;
    std::vector<std::thread> threads_; // guarded by mutex_
    std::thread acceptor_;
};

} // namespace ondavera::test
