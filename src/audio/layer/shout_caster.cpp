/*
 * Feeds encoded audio to a streaming server through libshout and sends title changes in separate
 * short HTTP requests. open() configures a handle, waits out the non-blocking handshake and then
 * starts the title thread; send() passes data on until it reports Err::Ended, and after a
 * successful open() only close() makes room for another. The handle is guarded by mutex_ and the
 * one-slot title mailbox by titleMutex_, so setting a title does not wait for the stream. open()
 * takes titleMutex_ inside mutex_, while close() takes them one after the other.
 */
#include "audio/layer/shout_caster.h"

extern "C" {
#include <libavutil/base64.h>
}
#include <shout/shout.h>

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace oa {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(10);
// Encoded data the library may hold for a slow server before the connection counts as lost.
constexpr ssize_t kMaxQueued = 2 * 1024 * 1024;

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { shout_init(); });
}

// Copies the text, so it stays valid after the handle is freed; callers must fetch it before
// shout_free().
std::string libraryError(shout_t* s) {
    const char* e = shout_get_error(s);
    return e != nullptr ? e : "unknown error";
}

// Works on bytes, so UTF-8 needs no decoding: "é" (C3 A9) becomes "%C3%A9" and a blank "%20". The
// unsigned char keeps the shift below from indexing the table with a negative number.
std::string urlEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The buffer size includes the terminating zero: 10 input bytes need 16 characters, so 17 bytes
// are reserved and the last is dropped.
std::string base64(std::string_view text) {
    std::string out(AV_BASE64_SIZE(text.size()), '\0');
    av_base64_encode(out.data(), static_cast<int>(out.size()),
                     reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
    out.pop_back(); // the terminating zero
    return out;
}

// Waits until `fd` is ready for `events`, in short slices so that a cancel is seen soon; false
// on the deadline, a cancel or an error.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& cancel) {
    while (!cancel.load(std::memory_order_acquire)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // With 250 ms left the slices are 100, 100 and 50 ms, so a cancel is noticed within about
        // 100 ms. An interrupted poll just goes round again with the time recomputed.
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        // Also true when poll reports an error or hang-up on the socket, so the caller must still
        // check the result of its next call.
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}
} // namespace

// Replaces one character by one, so "a\r\nb" becomes "a", two blanks, "b". Zero bytes go too,
// because they would end the text early where it is passed on as a C string.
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
    // "live" becomes "/live", while an empty mount stays empty because that is what selects ICY,
    // here and again in sendTitle().
    const std::string mount = p.mount.empty() || p.mount.front() == '/' ? p.mount : "/" + p.mount;
    const bool ogg = p.contentType == "application/ogg";
    const std::string bitrate = std::to_string(p.kbps);
    int rc = SHOUTERR_SUCCESS;
    // Keeps the first failure and lets the later setters run, so a single check after the last one
    // covers them all.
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
    // Ends on success, on a library error, or on a cancel or timeout, which set their own text and
    // a generic failure code. Both are looked at once per kPoll, before the state is polled again.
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
        // Keeps "cancelled" or "timed out" from the loop above; the library knows nothing of
        // either.
        if (error.empty()) {
            error = libraryError(shout_);
        }
        // Closed before it is freed: a free alone leaves the socket of a handshake given up
        // half-way open, and the server holds the mount for it. libshout 2.4.6 then keeps a
        // little memory of the object; a socket a minute would run out far sooner.
        shout_close(shout_);
        shout_free(shout_);
        shout_ = nullptr;
        // Only a refused login maps to Err::Init; a cancel and a timeout count as Err::NoInternet,
        // like other connection failures.
        return rc == SHOUTERR_NOLOGIN ? Err::Init : Err::NoInternet;
    }
    connected_.store(true, std::memory_order_release);
    {
        std::lock_guard titles(titleMutex_);
        titleParams_ = p;
        // The host is written into the request as it stands, so it is cleaned here. The password
        // stays raw because sendTitle() encodes it for either protocol.
        titleParams_.host = headerSafe(p.host);
        titleParams_.mount = headerSafe(mount);
        titleStop_ = false;
        // Clears what an earlier close() left set; otherwise the new thread's waits would give up
        // at once.
        titleCancel_.store(false, std::memory_order_release);
        pendingTitle_.reset();
        titleThread_ = std::thread([this] { titleLoop(); });
        pthread_setname_np(titleThread_.native_handle(), "oa-cast-title");
    }
    return Err::Ok;
}

Err ShoutCaster::send(const unsigned char* data, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (shout_ == nullptr || !connected_.load(std::memory_order_acquire)) {
        return Err::Ended;
    }
    const int rc = shout_send(shout_, data, bytes);
    // Busy is no failure in non-blocking mode, as the library queues what the socket would not
    // take. The queue limit catches a server that stopped reading: at 128 kbit/s, or 16000 bytes a
    // second, 2 MiB is about 131 seconds of audio.
    if ((rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) || shout_queuelen(shout_) > kMaxQueued) {
        connected_.store(false, std::memory_order_release);
        return Err::Ended;
    }
    return Err::Ok;
}

Err ShoutCaster::setTitle(std::string_view utf8) {
    std::lock_guard lock(titleMutex_);
    // Depends on the title thread, not on connected_: refused before a successful open() and once
    // close() has begun.
    if (!titleThread_.joinable() || titleStop_) {
        return Err::NotAvail;
    }
    pendingTitle_ = std::string(utf8);
    titleWake_.notify_one();
    return Err::Ok;
}

void ShoutCaster::titleLoop() {
    std::unique_lock lock(titleMutex_);
    for (;;) {
        titleWake_.wait(lock, [&] { return titleStop_ || pendingTitle_.has_value(); });
        // Checked before the title, so a stop drops a pending update instead of sending it.
        if (titleStop_) {
            return;
        }
        const std::string title = std::move(*pendingTitle_);
        // A moved-from optional still has a value; without the reset the wait would return at
        // once, again and again, with a leftover title.
        pendingTitle_.reset();
        // Released during network traffic, so setTitle() can refill the slot and close() can raise
        // the stop meanwhile.
        lock.unlock();
        sendTitle(title);
        lock.lock();
    }
}

// One metadata update as the server's administration page takes it: Icecast's
// "/admin/metadata" with the source's credentials, or Shoutcast's "/admin.cgi", whose protocol
// carries the password in the address. Nothing waits on its outcome.
void ShoutCaster::sendTitle(const std::string& title) {
    const CastParams& p = titleParams_; // set before this thread started, then left alone
    // One deadline shared by the waits for connecting, sending and the reply, not a fresh timeout
    // for each.
    const auto deadline = std::chrono::steady_clock::now() + p.timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(p.host.c_str(), std::to_string(p.port).c_str(), &hints, &found) != 0) {
        return;
    }
    int fd = -1;
    // Tries the resolved addresses in turn and keeps the first that connects; a failed one resets
    // fd to -1, which moves the loop on.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A non-blocking connect normally reports EINPROGRESS. Becoming writable only means that
        // the attempt has finished, so SO_ERROR tells whether it succeeded.
        if ((::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) ||
            !waitReady(fd, POLLOUT, deadline, titleCancel_) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return;
    }
    const bool icy = p.mount.empty();
    std::string request =
        icy ? "GET /admin.cgi?mode=updinfo&pass=" + urlEncode(p.password) + "&song=" + urlEncode(title)
            : "GET /admin/metadata?mode=updinfo&mount=" + urlEncode(p.mount) + "&song=" + urlEncode(title) +
                  "&charset=UTF-8";
    request += " HTTP/1.0\r\nHost: " + p.host + ":" + std::to_string(p.port) +
               "\r\nUser-Agent: Ondavera (Mozilla compatible)\r\n";
    if (!icy) {
        request += "Authorization: Basic " + base64("source:" + p.password) + "\r\n";
    }
    request += "\r\n";
    bool ok = true;
    for (std::size_t sent = 0; ok && sent < request.size();) {
        // May take only part of the request, hence the offset. MSG_NOSIGNAL turns a connection
        // closed by the server into an error instead of a SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ok = waitReady(fd, POLLOUT, deadline, titleCancel_);
        } else {
            ok = false;
        }
    }
    std::fill(request.begin(), request.end(), '\0');
    // Held open until the server answers (its status line), so that it is not cut short.
    std::string reply;
    // Stops at the first line break, after about 1 KiB without one, or when the server closes; the
    // reply's content is not examined.
    while (ok && reply.find('\n') == std::string::npos && reply.size() < 1024) {
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ok = waitReady(fd, POLLIN, deadline, titleCancel_);
        } else {
            break;
        }
    }
    ::close(fd);
}

void ShoutCaster::close() {
    std::thread titles;
    {
        std::lock_guard lock(titleMutex_);
        titleStop_ = true;
        titleCancel_.store(true, std::memory_order_release);
        pendingTitle_.reset();
        // Moved out so that the join happens without titleMutex_, which the thread needs to take
        // again before it can see the stop.
        titles = std::move(titleThread_);
    }
    titleWake_.notify_all();
    if (titles.joinable()) {
        titles.join();
    }
    // Only after the join, since sendTitle() reads these parameters without a lock.
    titleParams_.password.clear();
    std::lock_guard lock(mutex_);
    // Null after a failed open() or an earlier close(), so calling this repeatedly, as the
    // destructor may, does nothing more.
    if (shout_ != nullptr) {
        shout_close(shout_);
        shout_free(shout_);
        shout_ = nullptr;
    }
    connected_.store(false, std::memory_order_release);
}

} // namespace oa
