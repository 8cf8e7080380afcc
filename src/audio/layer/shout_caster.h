#pragma once

#include "audio/layer/error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

typedef struct shout shout_t;

namespace oa {

// Where and how a stream is sent. An empty mount speaks the Shoutcast (ICY) protocol, any other
// the Icecast (HTTP) one.
struct CastParams {
    std::string host;
    int port = 8000;
    std::string mount;
    std::string password;
    std::string contentType; // "audio/mpeg" or "application/ogg"
    std::string name, url, genre, description, irc, aim, icq;
    int kbps = 128;
    bool isPublic = false;
    std::chrono::milliseconds timeout{10000};
};

// Text that goes into a header line: line breaks become blanks, so no setting can add a header
// of its own.
std::string headerSafe(std::string_view text);

// The source connection to a streaming server, over libshout. The password goes to the server
// only; error texts are the library's own and never hold it.
class ShoutCaster {
public:
    ShoutCaster();
    ~ShoutCaster();
    ShoutCaster(const ShoutCaster&) = delete;
    ShoutCaster& operator=(const ShoutCaster&) = delete;

    // Connects and logs in. Gives up after the timeout, or soon after `cancel` turns true.
    // On failure `error` holds the reason.
    Err open(const CastParams& params, const std::atomic<bool>& cancel, std::string& error);
    // Sends encoded data; Err::Ended once the connection is lost.
    Err send(const unsigned char* data, std::size_t bytes);
    // The title listeners see (metadata update). Returns at once: the update goes on its own
    // connection from its own thread, bounded by the connection's timeout, so a server that
    // never answers holds up neither the caller nor the stream. Titles set while one is on its
    // way are sent as the latest of them.
    Err setTitle(std::string_view utf8);
    bool connected() const { return connected_.load(std::memory_order_acquire); }
    void close();

private:
    void titleLoop();
    void sendTitle(const std::string& title);

    mutable std::mutex mutex_;
    shout_t* shout_ = nullptr;
    std::atomic<bool> connected_{false};

    // Title updates (guarded by titleMutex_).
    std::mutex titleMutex_;
    std::condition_variable titleWake_;
    CastParams titleParams_;
    std::optional<std::string> pendingTitle_;
    bool titleStop_ = false;
    std::atomic<bool> titleCancel_{false};
    std::thread titleThread_;
};

} // namespace oa
