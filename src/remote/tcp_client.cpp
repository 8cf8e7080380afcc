/*
 * Holds one TCP connection and reports its progress through a status callback. Connect resolves
 * the host, waits for the connection within a deadline and then publishes the socket; Write,
 * ReadAvailable and WaitReadable each work on their own shared reference to it. Drop withdraws the
 * socket on a disconnect or a failure, and the descriptor closes once the last reference is gone.
 * mutex_ guards the host, port, callback and socket pointer and is released before network calls
 * and callbacks.
 */
#include "remote/tcp_client.h"

#include "core/object/exceptions.h"
#include "core/platform/clock.h"
#include "core/text/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondavera {

namespace {

// Connect attempts look at the clock this often, so a manual clock can end them too.
constexpr int kSliceMs = 100;
// A peer that takes nothing for this long counts as gone.
constexpr int kWriteStallMs = 10000;

// Reading an eventfd returns its counter and resets it to zero. The descriptor must be
// nonblocking, or the read after that would hang.
void Drain(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

std::string ErrorText(int error) {
    char buffer[256];
    // This form of strerror_r returns the text, which need not lie in buffer; the conversion to a
    // string copies it before buffer goes.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace

// Owns the descriptor and closes it once, hence no copies. Shared ownership keeps the number from
// being reused while another thread still polls or reads it.
struct TTcpClient::TSocket {
    explicit TSocket(int descriptor) : fd(descriptor) {}
    ~TSocket() { ::close(fd); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    const int fd;
};

TTcpClient::TTcpClient() : interruptFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TTcpClient::~TTcpClient() {
    ::close(interruptFd_);
}

std::string TTcpClient::GetHost() const {
    std::lock_guard lock(mutex_);
    return host_;
}

void TTcpClient::SetHost(const std::string& host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

int TTcpClient::GetPort() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void TTcpClient::SetPort(int port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

void TTcpClient::SetOnStatus(TStatusEvent event) {
    std::lock_guard lock(mutex_);
    onStatus_ = std::move(event);
}

// The callback is copied under the lock and called without it, so it may call back into the
// client, for example GetHost, without a deadlock.
void TTcpClient::Status(TStatus status, const std::string& text) {
    TStatusEvent event;
    {
        std::lock_guard lock(mutex_);
        event = onStatus_;
    }
    if (event) {
        event(status, text);
    }
}

bool TTcpClient::Connected() const {
    std::lock_guard lock(mutex_);
    return socket_ != nullptr;
}

// Wakes a Connect that is waiting, which then asks its wanted function whether to go on. The
// signal alone does not end the attempt.
void TTcpClient::Interrupt() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(interruptFd_, &one, sizeof one);
}

// Returns at once when already connected, and reports failure by throwing EOndavera. The time
// spent resolving counts towards the timeout, but the lookup itself is not cut short by it.
void TTcpClient::Connect(std::chrono::nanoseconds timeout, const std::function<bool()>& wanted) {
    if (Connected()) {
        return;
    }
    Drain(interruptFd_);
    // Fixed before the status texts go out, so whoever reads them knows the attempt's deadline.
    IClock& clock = GetClock();
    const auto deadline = clock.Monotonic() + timeout;
    const std::string host = GetHost();
    const int port = GetPort();
    Status(TStatus::Resolving, Format("Resolving hostname %s.", host));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        error != 0) {
        throw EOndavera(Format("Cannot resolve %s: %s", host, ::gai_strerror(error)));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    Status(TStatus::Connecting, Format("Connecting to %s.", host));

    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw EOndavera(ErrorText(errno));
    }
    // From here on the descriptor has an owner, so each throw below closes it.
    auto socket = std::make_shared<TSocket>(fd);
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            throw EOndavera(ErrorText(errno));
        }
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Monotonic());
            if (left.count() <= 0) {
                throw EOndavera("Connect timed out.");
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {interruptFd_, POLLIN, 0}};
            // With 250 ms left the waits are at most 100, 100 and 50 ms, and the deadline is
            // checked again before each.
            const int ready =
                ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), kSliceMs)));
            if (ready < 0 && errno != EINTR) {
                throw EOndavera(ErrorText(errno));
            }
            if (fds[1].revents != 0) {
                Drain(interruptFd_);
                if (!wanted()) {
                    throw EOndavera("Connect given up.");
                }
            }
            // Being ready says only that the attempt has ended; SO_ERROR tells whether it
            // succeeded.
            if (fds[0].revents != 0) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) {
                    throw EOndavera(ErrorText(error));
                }
                break;
            }
        }
    }
    // Sends small writes at once instead of holding them back to be merged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard lock(mutex_);
        socket_ = std::move(socket);
    }
    Status(TStatus::Connected, "Connected.");
}

// The swap hands the socket to one caller, so when a reader and a writer both fail on it,
// Disconnected is reported once.
void TTcpClient::Drop() {
    std::shared_ptr<TSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket.swap(socket_);
    }
    if (socket) {
        // Wakes a reader that waits on it; the descriptor closes when the last holder lets go.
        ::shutdown(socket->fd, SHUT_RDWR);
        Status(TStatus::Disconnected, "Disconnected.");
    }
}

void TTcpClient::Disconnect() {
    if (!Connected()) {
        return;
    }
    Status(TStatus::Disconnecting, "Disconnecting.");
    Drop();
}

// Repeats until the socket has taken all bytes; a stall or an error drops the connection and
// throws. No lock is held while sending, so callers on several threads must take turns themselves
// or their bytes may mix.
void TTcpClient::Write(const std::string& bytes) {
    std::shared_ptr<TSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) {
        throw EOndavera("Not connected.");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error code instead of a
        // signal that would end the process.
        const ssize_t n = ::send(socket->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd out{socket->fd, POLLOUT, 0};
            if (::poll(&out, 1, kWriteStallMs) > 0) {
                continue;
            }
            Drop();
            throw EOndavera("Write timed out.");
        }
        // Saved first, because the shutdown and the status callback in Drop may change errno.
        const int error = errno;
        Drop();
        throw EOndavera(ErrorText(error));
    }
}

// Collects what has arrived without waiting. Bytes read before the peer closed are still returned,
// and an empty result can mean either no data or no connection.
std::string TTcpClient::ReadAvailable() {
    std::shared_ptr<TSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    std::string data;
    if (!socket) {
        return data;
    }
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(socket->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // Closed by the peer, or broken.
        Drop();
        break;
    }
    return data;
}

void TTcpClient::WaitReadable(int wakeFd) {
    std::shared_ptr<TSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    // Waits without a time limit for data, a hang-up or a signal on wakeFd. Without a socket only
    // wakeFd is watched, so the caller has to signal it after a new connection.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket ? socket->fd : -1, POLLIN, 0}};
    while (::poll(fds, socket ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents != 0) {
        Drain(wakeFd);
    }
}

} // namespace ondavera
