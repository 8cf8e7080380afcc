#pragma once

#include "audio/layer/error.h"
#include "audio/layer/types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oa {

struct JackConfig {
    bool defaultServer = true;        // the server libjack finds by default, if one runs
    std::vector<std::string> servers; // further servers, by name
    std::string clientName = "Ondavera";
};

struct JackServerInfo {
    std::string name;                 // the server's name ("default" for the default one)
    std::vector<std::string> outputs; // short names of the physical playback ports, in order
    int rate = 0;
    int bufferFrames = 0;
};

// Render thread: reads up to n frames of a pair's mix (interleaved stereo, into `scratch`, which
// holds `capacity` frames) and spreads them over the pair's two port buffers. Whatever the read
// does not deliver is silence, so a port never plays what a previous cycle left in it. Answers
// the frames delivered; a failed read (negative) delivers none.
template <class Read>
Frames fillPortPair(Read&& read, float* scratch, Frames capacity, float* left, float* right, Frames n) {
    Frames got = read(scratch, std::min(n, capacity));
    got = std::clamp<Frames>(got, 0, std::min(n, capacity));
    for (Frames i = 0; i < got; ++i) {
        left[i] = scratch[2 * i];
        right[i] = scratch[2 * i + 1];
    }
    std::fill(left + got, left + n, 0.0f);
    std::fill(right + got, right + n, 0.0f);
    return got;
}

// The JACK servers as sound devices: device d is the d-th server that answered the last scan
// (the default server first, then the named ones), never started by us. A started device has our
// ports out_1 .. out_2P connected to its physical playback ports 1 .. 2P; pair p is out_{2p+1} and
// out_{2p+2}, and its stereo mixer is read in the process callback. The mixers are pulled at the
// server's pace, its rate is theirs. Port buffers and the read scratch are allocated when the
// device starts, because the process callback must not allocate.
class JackHost {
public:
    // Control thread.
    explicit JackHost(JackConfig config);
    // Control thread: stops and closes every device.
    ~JackHost();
    JackHost(const JackHost&) = delete;
    JackHost& operator=(const JackHost&) = delete;

    // Control thread: asks every configured server through a short-lived client; those that
    // answer become the devices, in order. Devices open or started stay as they are.
    std::vector<JackServerInfo> scan();
    // Any control thread.
    int count() const;

    // Control threads: a client on server d.
    Err open(int d);
    void close(int d);
    bool isOpen(int d) const;
    // Control threads, device open.
    Result<JackServerInfo> info(int d);

    // Control threads, device open: registers one port pair per mixer, connects them and runs
    // the process callback. Each mixer is stereo at the server's rate. On failure nothing of it
    // stays behind.
    Err start(int d, const std::vector<MixerPtr>& pairMixers);
    // Control threads: the process callback has ended and the ports are gone when this returns;
    // the mixers are let go.
    void stop(int d);
    bool isRunning(int d) const;
    // Control threads: the full names of our ports while the device runs, out_1 first.
    std::vector<std::string> portNames(int d) const;

    // Any thread.
    std::uint64_t xruns(int d) const;
    // Any thread: the server ended our client (it stopped or threw us out).
    bool lost(int d) const;
    // Any thread: libjack's version, "major.minor.micro.protocol" as numbers.
    static void version(int& major, int& minor, int& micro, int& protocol);

private:
    struct Device;
    struct Running;
    static int process(std::uint32_t frames, void* arg);
    Device* device(int d) const; // caller holds mutex_
    void stopLocked(Device& dev);

    JackConfig config_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> devices_;
};

} // namespace oa
