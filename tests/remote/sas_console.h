#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ondavera::test {

// A studio console played by the test on a byte stream (a pty's device side or an accepted
// TCP connection): it parses the frames the program sends, acknowledges them, answers source
// selections with the faders it was given, and sends whatever the test makes it send. It
// follows the same protocol description as the program, so it proves the two agree, not that
// a real console would.
class TSASConsole {
public:
    struct TFrame {
        std::uint8_t command;
        std::string data;
        bool operator==(const TFrame&) const = default;
        friend void PrintTo(const TFrame& frame, std::ostream* out);
    };

    // `fd` stays the caller's; `owned` closes it with the console.
    explicit TSASConsole(int fd, bool owned = false, std::map<std::string, int> faders = {});
    ~TSASConsole();
    TSASConsole(const TSASConsole&) = delete;
    TSASConsole& operator=(const TSASConsole&) = delete;

    // The console puts the source on this fader when asked to select it (0: cannot select).
    void Assign(const std::string& name, int fader);
    void SendFrame(std::uint8_t command, const std::string& data);
    void SendRaw(const std::string& bytes);

    // Every frame so far, once `count` have arrived (a minute at most, as a hang detector).
    std::vector<TFrame> WaitFrames(std::size_t count);
    std::vector<TFrame> Frames() const;
    // Forgets the frames and replies so far.
    void Clear();
    // The ACK and NAK bytes received, in order, once `count` have arrived.
    std::string WaitReplies(std::size_t count);
    // Frames whose checksum did not add up.
    int BadFrames() const;
    // True once the program closed the stream (waits a minute at most).
    bool WaitClosed();
    bool Closed() const;

private:
    void Run();
    void Parse();

    int fd_;
    bool owned_;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    std::vector<TFrame> frames_;
    std::string replies_;
    std::map<std::string, int> faders_;
    int badFrames_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// A console listening on 127.0.0.1 at a port of its own.
class TSASConsoleServer {
public:
    TSASConsoleServer();
    ~TSASConsoleServer();
    int Port() const { return port_; }
    // Every console accepted from now on puts the source on this fader.
    void Assign(const std::string& name, int fader) { faders_[name] = fader; }
    // Waits for the program to connect (a minute at most).
    TSASConsole& Accept();
    // Closes the console's side of the current connection.
    void Hangup();
    TSASConsole* Console() { return console_.get(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::map<std::string, int> faders_;
    std::unique_ptr<TSASConsole> console_;
};

// A frame as the wire carries it.
std::string SASBytes(std::uint8_t command, const std::string& data);
// Bytes from numbers.
std::string Bytes(std::initializer_list<int> values);

} // namespace ondavera::test
