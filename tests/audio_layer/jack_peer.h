#pragma once

#include "audio/layer/types.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _jack_client jack_client_t;

namespace oa::test {

// A jackd of its own for a test: the dummy driver (no sound card), 8 playback and 2 capture
// ports, under a server name nobody else uses; stopped by its process id. Waits for it are
// bounded, so a jackd that does not come up fails the test instead of hanging it.
class JackPeer {
public:
    // Without a name, one of its own. A synchronous server waits for late clients instead of
    // running the next cycle without them (MIDI events of a skipped cycle would be lost).
    explicit JackPeer(int rate = 48000, int periodFrames = 256, int playbackPorts = 8, std::string name = {},
                      bool synchronous = false);
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    // The server answered a client.
    bool up() const { return up_; }
    const std::string& name() const { return name_; }
    // Ends the server (SIGTERM, SIGKILL when it lingers) and waits for it.
    void stop();

private:
    void giveTurn();

    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
    bool turn_ = false;
};

// Holds this process's turn among the test processes that run JACK servers: a test that stops
// its server and starts it again keeps the turn in between instead of queueing anew behind
// every other process's servers.
class JackTurn {
public:
    JackTurn();
    ~JackTurn();
    JackTurn(const JackTurn&) = delete;
    JackTurn& operator=(const JackTurn&) = delete;
};

// A recorder client in a process of its own (so that nothing but the server stands between it
// and the client it records), connected to the given ports. Waits are bounded.
class JackRecorder {
public:
    // Starts recording `frames` frames; returns once the recorder is connected and recording,
    // or has failed.
    JackRecorder(const std::string& server, const std::vector<std::string>& ports, Frames frames);
    // Ends the recorder if it still runs.
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ready() const { return ready_; }
    enum class Outcome { Recorded, Missed, Failed };
    // Waits for the recording to end and reads it. Missed: the server missed a cycle meanwhile,
    // which leaves nothing to check.
    Outcome finish();
    // After finish: the samples of one port.
    const std::vector<float>& samples(int input) const { return data_[static_cast<std::size_t>(input)]; }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    bool ready_ = false;
    std::string file_;
    Frames frames_;
    std::size_t inputs_;
    std::vector<std::vector<float>> data_;
};

// A recording of the test ramp (left = ((f mod 20000) - 10000) / 32768, right = -left) and of a
// silent port. The ramp must go on frame after frame; a cycle the decoder could not fill in time
// is silence, and the ramp goes on after it where it stopped. A frame that breaks it fails the
// test. Answers the frames of the ramp found.
Frames expectRamp(const std::vector<float>& silent, const std::vector<float>& left,
                  const std::vector<float>& right);

// A client that only looks at the server's ports.
class JackProbe {
public:
    explicit JackProbe(const std::string& server);
    ~JackProbe();
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;
    bool ok() const { return client_ != nullptr; }
    bool portExists(const std::string& name) const;

private:
    jack_client_t* client_ = nullptr;
};

} // namespace oa::test
