/*
 * Plays a studio console on a file descriptor, with a loopback listener that makes one from each
 * accepted connection. A thread per console reads the stream, cuts it into frames, acknowledges
 * the good ones and answers source selections from the fader table. The test's thread sends
 * through the same descriptor and waits on a condition variable for what the reader has stored.
 * One mutex guards the buffer, frames, replies, faders and flags. The destructor wakes and joins
 * the reader before the descriptors it polls are closed.
 */
#include "sas_console.h"

#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondavera::test {

namespace {

constexpr auto kHang = std::chrono::minutes(1);

// Builds STX, a length byte counting command and data, the command, the data and a checksum that
// brings command plus data to a multiple of 256. The length is left out of the sum: command 0x72
// without data gives 02 01 72 8E. Data may have at most 254 bytes, or the length byte wraps.
std::string Frame(std::uint8_t command, const std::string& data) {
    unsigned sum = command;
    for (const char c : data) {
        sum += static_cast<unsigned char>(c);
    }
    std::string frame{0x02, static_cast<char>(data.size() + 1), static_cast<char>(command)};
    frame += data;
    frame += static_cast<char>((256 - sum % 256) % 256);
    return frame;
}

} // namespace

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; bytes print
// as unsigned numbers, so 0xFA shows as 250.
void PrintTo(const TSASConsole::TFrame& frame, std::ostream* out) {
    *out << "{" << int(frame.command) << ":";
    for (const char c : frame.data) {
        *out << " " << int(static_cast<unsigned char>(c));
    }
    *out << "}";
}

std::string SASBytes(std::uint8_t command, const std::string& data) {
    return Frame(command, data);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

TSASConsole::TSASConsole(int fd, bool owned, std::map<std::string, int> faders)
    : fd_(fd), owned_(owned), faders_(std::move(faders)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "pipe2 failed";
    }
    // Started last, since Run polls the wake pipe and uses the other members at once.
    thread_ = std::thread([this] { Run(); });
}

TSASConsole::~TSASConsole() {
    // Run polls without a timeout, so this byte is what ends it on an idle stream. If the stream
    // closed earlier, the thread is already gone and the byte is simply left in the pipe.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (owned_) {
        ::close(fd_);
    }
}

void TSASConsole::Assign(const std::string& name, int fader) {
    std::lock_guard lock(mutex_);
    faders_[name] = fader;
}

void TSASConsole::SendFrame(std::uint8_t command, const std::string& data) {
    SendRaw(Frame(command, data));
}

void TSASConsole::SendRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A pty is no socket: send fails there with ENOTSOCK and write takes over. On a socket,
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
        // test program.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        const ssize_t m =
            n < 0 && errno == ENOTSOCK ? ::write(fd_, bytes.data() + done, bytes.size() - done) : n;
        if (m > 0) {
            done += static_cast<std::size_t>(m);
            continue;
        }
        pollfd out{fd_, POLLOUT, 0};
        if (::poll(&out, 1, 60'000) <= 0) {
            ADD_FAILURE() << "console write stalled";
            return;
        }
    }
}

void TSASConsole::Run() {
    char chunk[4096];
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            std::lock_guard lock(mutex_);
            buffer_.append(chunk, static_cast<std::size_t>(n));
            // The lock is held until the answers are written, so a test that sees a frame knows
            // its ACK was already attempted.
            Parse();
            changed_.notify_all();
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Reached at end of file or on a read error other than EAGAIN and EINTR. The thread
            // ends here, and nothing more is acknowledged.
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
            return;
        }
    }
}

// Under the lock.
void TSASConsole::Parse() {
    while (!buffer_.empty()) {
        const char first = buffer_[0];
        if (first == 0x06 || first == 0x15) {
            replies_ += first;
            buffer_.erase(0, 1);
            continue;
        }
        // Noise is dropped a byte at a time until the next STX.
        if (first != 0x02) {
            buffer_.erase(0, 1);
            continue;
        }
        if (buffer_.size() < 2) {
            return;
        }
        const std::size_t length = static_cast<unsigned char>(buffer_[1]);
        // The three extra bytes are STX, the length itself and the checksum: 02 03 21 02 01 DC has
        // length 3 and six bytes. An incomplete frame stays buffered for the next read.
        if (buffer_.size() < length + 3) {
            return;
        }
        const auto command = static_cast<std::uint8_t>(buffer_[2]);
        // With a length of 0 the count wraps and data takes the rest of the buffer. The frame
        // rebuilt below then has at least four bytes against three, so it counts as bad.
        const std::string data = buffer_.substr(3, length - 1);
        const std::string frame = buffer_.substr(0, length + 3);
        buffer_.erase(0, length + 3);
        if (Frame(command, data) != frame) {
            ++badFrames_;
            continue;
        }
        frames_.push_back({command, data});
        // The console's own answers.
        std::string answer = "\x06";
        // A selection carries the name padded to eight characters. The lookup drops the padding
        // but the answer repeats it: "CD1     " on fader 5 comes back with 5 as a ninth data byte.
        // A name missing from the table gets the ACK alone.
        if (command == 7 && data.size() == 8) {
            std::string name = data;
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            const auto it = faders_.find(name);
            if (it != faders_.end()) {
                answer += Frame(8, data + static_cast<char>(it->second));
            }
        }
        const ssize_t sent = ::send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK) {
            [[maybe_unused]] const ssize_t n = ::write(fd_, answer.data(), answer.size());
        }
    }
}

std::vector<TSASConsole::TFrame> TSASConsole::WaitFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout records a failure but still returns the frames so far, so callers must not assume
    // `count` elements.
    if (!changed_.wait_for(lock, kHang, [&] { return frames_.size() >= count; })) {
        ADD_FAILURE() << "the console received " << frames_.size() << " of " << count << " frames";
    }
    return frames_;
}

std::vector<TSASConsole::TFrame> TSASConsole::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// Later waits count from zero again; bad frames, buffered bytes and the closed flag are kept.
void TSASConsole::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    replies_.clear();
}

std::string TSASConsole::WaitReplies(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kHang, [&] { return replies_.size() >= count; })) {
        ADD_FAILURE() << "the console received " << replies_.size() << " of " << count << " replies";
    }
    return replies_;
}

int TSASConsole::BadFrames() const {
    std::lock_guard lock(mutex_);
    return badFrames_;
}

bool TSASConsole::WaitClosed() {
    std::unique_lock lock(mutex_);
    // Unlike the other waits, a timeout adds no failure here; the caller must check the result.
    return changed_.wait_for(lock, kHang, [&] { return closed_; });
}

bool TSASConsole::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// ---- listener

TSASConsoleServer::TSASConsoleServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
    }
    // The address was bound with port 0, so the kernel picked a free port, which has to be read
    // back.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
}

TSASConsoleServer::~TSASConsoleServer() {
    console_.reset();
    ::close(listener_);
}

TSASConsole& TSASConsoleServer::Accept() {
    pollfd in{listener_, POLLIN, 0};
    if (::poll(&in, 1, 60'000) <= 0) {
        ADD_FAILURE() << "nobody connected";
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // The new console gets a copy of the faders, so later assignments on the server do not reach
    // it. A previous console is destroyed here, which invalidates references from earlier calls.
    console_ = std::make_unique<TSASConsole>(fd, true, faders_);
    return *console_;
}

void TSASConsoleServer::Hangup() {
    console_.reset();
}

} // namespace ondavera::test
