// A recorder client in a process of its own: the test's process plays into the server, this one
// records, so the two clients share nothing but the server's port buffers.
//
//   oa_jack_recorder <server> <frames> <file> <port>...
//
// Connects one input to each port, says "ready" on stdout, records <frames> frames and writes
// them as raw float samples, one input after the other. Exits 0 when done, 2 when the server
// cannot be used, 3 when the frames do not come in time, 4 when the server missed a cycle while
// it recorded (a late client's port buffers are read as they are, so the recording proves
// nothing).
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    std::vector<jack_port_t*> ports;
    std::vector<std::vector<float>> buffers;
    long frames = 0;
    std::atomic<long> recorded{0};
    // Set once every port is connected; a connection is heard from the next graph change on, so
    // the cycles right after are left out.
    std::atomic<bool> go{false};
    int settle = 2;
    std::atomic<long> after{0}; // cycles since the last frame came in
    std::atomic<int> xruns{0};
};

int process(jack_nframes_t n, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    if (!r->go.load(std::memory_order_acquire)) {
        return 0;
    }
    if (r->settle > 0) {
        --r->settle;
        return 0;
    }
    const long at = r->recorded.load(std::memory_order_relaxed);
    const long take = std::min<long>(n, r->frames - at);
    if (take <= 0) {
        r->after.fetch_add(1, std::memory_order_release);
        return 0;
    }
    for (std::size_t i = 0; i < r->ports.size(); ++i) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(r->ports[i], n));
        std::copy(in, in + take, r->buffers[i].begin() + at);
    }
    r->recorded.store(at + take, std::memory_order_release);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return 1;
    }
    const std::string server = argv[1];
    Recorder r;
    r.frames = std::atol(argv[2]);
    const std::string file = argv[3];
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client) {
        return 2;
    }
    for (int i = 4; i < argc; ++i) {
        const std::string name = "in_" + std::to_string(i - 3);
        r.ports.push_back(
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        r.buffers.emplace_back(static_cast<std::size_t>(r.frames), 0.0f);
    }
    jack_set_process_callback(client, process, &r);
    jack_set_xrun_callback(
        client,
        [](void* arg) {
            auto* rec = static_cast<Recorder*>(arg);
            if (rec->go.load(std::memory_order_acquire)) {
                rec->xruns.fetch_add(1, std::memory_order_relaxed);
            }
            return 0;
        },
        &r);
    if (jack_activate(client) != 0) {
        return 2;
    }
    for (int i = 4; i < argc; ++i) {
        if (jack_connect(client, argv[i], jack_port_name(r.ports[static_cast<std::size_t>(i - 4)])) != 0) {
            return 2;
        }
    }
    r.go.store(true, std::memory_order_release);
    std::printf("ready\n");
    std::fflush(stdout);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A missed cycle is told to every client a little later: a few more cycles are waited for.
    while (r.recorded.load(std::memory_order_acquire) < r.frames ||
           r.after.load(std::memory_order_acquire) < 3) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool clean = r.xruns.load(std::memory_order_relaxed) == 0;
    jack_deactivate(client);
    jack_client_close(client);
    if (!clean) {
        return 4;
    }
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        return 1;
    }
    for (const auto& b : r.buffers) {
        std::fwrite(b.data(), sizeof(float), b.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
