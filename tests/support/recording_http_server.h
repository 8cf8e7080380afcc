#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace ondavera::test {

// An HTTP server on 127.0.0.1 (a free port) that records every request it receives and answers
// as told: 200, 401 with a Basic challenge (when the request lacks the expected credentials),
// 404, or never (held until the server is released or goes).
class TRecordingHttpServer {
public:
    enum class TAnswer { Ok, Challenge, NotFound, Never };
    struct TRequest {
        std::string method;
        std::string target; // path and query as sent
        std::string path;
        std::string authorization; // the header as sent, empty when none
        std::string body;
        std::string contentType;
    };

    TRecordingHttpServer();
    ~TRecordingHttpServer();
    TRecordingHttpServer(const TRecordingHttpServer&) = delete;
    TRecordingHttpServer& operator=(const TRecordingHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    void SetAnswer(TAnswer answer);
    // With TAnswer::Challenge: the credentials that pass ("user:password").
    void SetCredentials(const std::string& userAndPassword);
    // Answers the held requests (with 200) and holds no more.
    void Release();

    std::vector<TRequest> Requests();
    // Waits until `count` requests have arrived (at most a minute); false when they did not.
    bool WaitForRequests(std::size_t count);
    // Requests being held now.
    int Held();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    TAnswer answer_ = TAnswer::Ok;
    std::string expected_;
    bool released_ = false;
    int held_ = 0;
    std::vector<TRequest> requests_;
};

// Decodes a header "Basic <base64>" to "user:password"; empty when it is not one.
std::string DecodeBasicAuthorization(const std::string& header);

} // namespace ondavera::test
