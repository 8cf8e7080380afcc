/*
 * Runs a cpp-httplib server on a thread of its own while the test thread steers and inspects it.
 * One mutex guards the answer mode, the credentials, the release flag, the held count and the
 * request list, which handlers and test calls share. A handler records its request first, then
 * answers by the mode set at that moment. Waiting handlers and waiting tests share one condition
 * variable, so each waits on a predicate of its own.
 */
#include "support/recording_http_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace ondavera::test {

namespace {

// Three bytes become four digits of six bits each: "a:b" is 0x613A62, which splits into 24, 19,
// 41, 34 and gives "YTpi".
std::string Base64(const std::string& text) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // The loop leaves no, one or two bytes. Missing bytes count as zero bits and "=" fills the
    // group, so "a" gives "YQ==".
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace

std::string DecodeBasicAuthorization(const std::string& header) {
    static const std::string prefix = "Basic ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is case-sensitive.
    if (header.rfind(prefix, 0) != 0) {
        return {};
    }
    static constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : header.substr(prefix.size())) {
        const std::size_t v = digits.find(c);
        // The "=" padding is not among the digits, so it ends the decoding, as does any other
        // foreign character.
        if (v == std::string_view::npos) {
            break;
        }
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        // A byte is ready once eight bits are pending. "YT" brings 12 bits (24, 19): the top eight
        // give 97, "a", and four stay for the next digit. Older bits may overflow out of `bits`
        // harmlessly, since at most 12 are needed.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

TRecordingHttpServer::TRecordingHttpServer() : server_(std::make_unique<httplib::Server>()) {
    // One request per connection, so an idle client does not keep a connection open between
    // requests.
    server_->set_keep_alive_max_count(1);
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // A unique_lock, because the wait for TAnswer::Never must be able to unlock the mutex.
        std::unique_lock lock(mutex_);
        TRequest seen{request.method, request.target, request.path, request.get_header_value("Authorization"),
                      request.body, request.get_header_value("Content-Type")};
        requests_.push_back(seen);
        changed_.notify_all();
        switch (answer_) {
        case TAnswer::Ok:
            response.set_content("OK", "text/plain");
            return;
        case TAnswer::NotFound:
            response.status = 404;
            response.set_content("Not found", "text/plain");
            return;
        case TAnswer::Challenge:
            // Compares the encoded header as a whole. A request without the header yields an empty
            // string and so gets the challenge.
            if (seen.authorization == "Basic " + Base64(expected_)) {
                response.set_content("OK", "text/plain");
            } else {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            }
            return;
        case TAnswer::Never:
            ++held_;
            changed_.notify_all();
            // Waiting frees the mutex, so further requests, Held() and Release() can go on.
            // Nothing resets `released_`, so after Release() this returns at once.
            changed_.wait(lock, [&] { return released_; });
            --held_;
            response.set_content("late", "text/plain");
            return;
        }
    });
    // A POST is recorded like a GET but gets "OK" whatever answer is set.
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.target, request.path, request.get_header_value("Authorization"),
                             request.body, request.get_header_value("Content-Type")});
        changed_.notify_all();
        response.set_content("OK", "text/plain");
    });
    // Binding before the thread starts means the port is known when the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Bound already: connections wait in the backlog until the loop takes them.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        ended_.store(true, std::memory_order_release);
    });
    // A stop before the loop runs would not reach it, and joining would then wait for ever.
    while (!server_->is_running() && !ended_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TRecordingHttpServer::~TRecordingHttpServer() {
    // Held handlers must wake before the stop: the loop ends only after its workers do, and the
    // join would otherwise hang.
    Release();
    server_->stop();
    thread_.join();
}

std::string TRecordingHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TRecordingHttpServer::SetAnswer(TAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

void TRecordingHttpServer::SetCredentials(const std::string& userAndPassword) {
    std::lock_guard lock(mutex_);
    expected_ = userAndPassword;
}

void TRecordingHttpServer::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<TRecordingHttpServer::TRequest> TRecordingHttpServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TRecordingHttpServer::WaitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts everything since construction, not since the last call: after two requests, a wait
    // for one more must ask for 3.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return requests_.size() >= count; });
}

int TRecordingHttpServer::Held() {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace ondavera::test
