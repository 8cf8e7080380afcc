#pragma once

#include "audio/layer/types.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace oa::test {

// A jackd of its own for a test: the dummy driver (no sound card), 8 playback and 2 capture
// ports, under a server name nobody else uses; stopped by its process id. Waits for it are
// bounded, so a jackd that does not come up fails the test instead of hanging it.
class JackPeer {
public:
    // Without a name, one of its own.
    explicit JackPeer(int rate = 48000, int periodFrames = 256, int playbackPorts = 8, std::string name = {});
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    // The server answered a client.
    bool up() const { return up_; }
    const std::string& name() const { return name_; }
    // Ends the server (SIGTERM, SIGKILL when it lingers) and waits for it.
    void stop();

private:
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// A client on a server that records what reaches its inputs into memory, up to a capacity
// allocated up front (the process callback must not allocate).
class JackRecorder {
public:
    JackRecorder(const std::string& server, int inputs, Frames capacity);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ok() const { return client_ != nullptr; }
    // Connects `source` (a full port name) to input `input`.
    bool connect(const std::string& source, int input);
    // Recording starts with the first cycle after this call.
    void record();
    // Waits, bounded, until `frames` frames are recorded; false when they never come.
    bool waitFor(Frames frames) const;
    // After waitFor: the samples of one input.
    std::vector<float> samples(int input) const;
    // Whether a port of this name exists on the server.
    bool portExists(const std::string& name) const;

private:
    static int process(std::uint32_t frames, void* arg);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::unique_ptr<float[]>> buffers_;
    Frames capacity_;
    std::atomic<bool> recording_{false};
    std::atomic<Frames> recorded_{0};
};

} // namespace oa::test
