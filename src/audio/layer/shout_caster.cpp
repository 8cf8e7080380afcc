#include "audio/layer/shout_caster.h"

#include <shout/shout.h>
#include <thread>

namespace oa {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(10);
// Encoded data the library may hold for a slow server before the connection counts as lost.
constexpr ssize_t kMaxQueued = 2 * 1024 * 1024;

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { shout_init(); });
}

std::string libraryError(shout_t* s) {
    const char* e = shout_get_error(s);
    return e != nullptr ? e : "unknown error";
}
} // namespace

std::string headerSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    return out;
}

ShoutCaster::ShoutCaster() {
    initLibrary();
}

ShoutCaster::~ShoutCaster() {
    close();
}

Err ShoutCaster::open(const CastParams& p, const std::atomic<bool>& cancel, std::string& error) {
    std::lock_guard lock(mutex_);
    if (shout_ != nullptr) {
        return Err::Already;
    }
    shout_ = shout_new();
    if (shout_ == nullptr) {
        error = "out of memory";
        return Err::Mem;
    }
    const bool icy = p.mount.empty();
    const std::string mount = p.mount.empty() || p.mount.front() == '/' ? p.mount : "/" + p.mount;
    const bool ogg = p.contentType == "application/ogg";
    const std::string bitrate = std::to_string(p.kbps);
    int rc = SHOUTERR_SUCCESS;
    auto set = [&](int r) {
        if (rc == SHOUTERR_SUCCESS && r != SHOUTERR_SUCCESS) {
            rc = r;
        }
    };
    set(shout_set_host(shout_, headerSafe(p.host).c_str()));
    set(shout_set_port(shout_, static_cast<unsigned short>(p.port)));
    set(shout_set_protocol(shout_, icy ? SHOUT_PROTOCOL_ICY : SHOUT_PROTOCOL_HTTP));
    if (!icy) {
        set(shout_set_mount(shout_, headerSafe(mount).c_str()));
    }
    set(shout_set_user(shout_, "source"));
    set(shout_set_password(shout_, p.password.c_str()));
    set(shout_set_content_format(shout_, ogg ? SHOUT_FORMAT_OGG : SHOUT_FORMAT_MP3, SHOUT_USAGE_AUDIO, nullptr));
    set(shout_set_public(shout_, p.isPublic ? 1 : 0));
    set(shout_set_audio_info(shout_, SHOUT_AI_BITRATE, bitrate.c_str()));
    const std::pair<const char*, const std::string*> meta[] = {
        {SHOUT_META_NAME, &p.name},       {SHOUT_META_URL, &p.url}, {SHOUT_META_GENRE, &p.genre},
        {SHOUT_META_DESCRIPTION, &p.description}, {SHOUT_META_IRC, &p.irc}, {SHOUT_META_AIM, &p.aim},
        {SHOUT_META_ICQ, &p.icq}};
    for (const auto& [key, value] : meta) {
        if (!value->empty()) {
            set(shout_set_meta(shout_, key, headerSafe(*value).c_str()));
        }
    }
    // Non-blocking, so that the handshake can be given up on a timeout or a cancel.
    set(shout_set_nonblocking(shout_, 1));
    if (rc != SHOUTERR_SUCCESS) {
        error = libraryError(shout_);
        shout_free(shout_);
        shout_ = nullptr;
        return Err::IllegalParam;
    }
    const auto deadline = std::chrono::steady_clock::now() + p.timeout;
    rc = shout_open(shout_);
    while (rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) {
        if (cancel.load(std::memory_order_acquire)) {
            error = "cancelled";
            rc = SHOUTERR_NOCONNECT;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "timed out";
            rc = SHOUTERR_NOCONNECT;
            break;
        }
        std::this_thread::sleep_for(kPoll);
        rc = shout_get_connected(shout_);
        if (rc == SHOUTERR_CONNECTED) {
            rc = SHOUTERR_SUCCESS;
        }
    }
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_CONNECTED) {
        if (error.empty()) {
            error = libraryError(shout_);
        }
        // Closed before it is freed: a free alone leaves the socket of a handshake given up
        // half-way open, and the server holds the mount for it. libshout 2.4.6 then keeps a
        // little memory of the object; a socket a minute would run out far sooner.
        shout_close(shout_);
        shout_free(shout_);
        shout_ = nullptr;
        return rc == SHOUTERR_NOLOGIN ? Err::Init : Err::NoInternet;
    }
    connected_.store(true, std::memory_order_release);
    return Err::Ok;
}

Err ShoutCaster::send(const unsigned char* data, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (shout_ == nullptr || !connected_.load(std::memory_order_acquire)) {
        return Err::Ended;
    }
    const int rc = shout_send(shout_, data, bytes);
    if ((rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) || shout_queuelen(shout_) > kMaxQueued) {
        connected_.store(false, std::memory_order_release);
        return Err::Ended;
    }
    return Err::Ok;
}

Err ShoutCaster::setTitle(std::string_view utf8) {
    std::lock_guard lock(mutex_);
    if (shout_ == nullptr) {
        return Err::NotAvail;
    }
    shout_metadata_t* m = shout_metadata_new();
    if (m == nullptr) {
        return Err::Mem;
    }
    const std::string title(utf8);
    int rc = shout_metadata_add(m, "song", title.c_str());
    if (rc == SHOUTERR_SUCCESS) {
        rc = shout_set_metadata_utf8(shout_, m);
    }
    shout_metadata_free(m);
    return rc == SHOUTERR_SUCCESS ? Err::Ok : Err::Unknown;
}

void ShoutCaster::close() {
    std::lock_guard lock(mutex_);
    if (shout_ != nullptr) {
        shout_close(shout_);
        shout_free(shout_);
        shout_ = nullptr;
    }
    connected_.store(false, std::memory_order_release);
}

} // namespace oa
