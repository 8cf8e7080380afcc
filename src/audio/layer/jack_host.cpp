/*
 * Offers each JACK server that answered a scan as an output device and plays stereo mixers through
 * it. Opening makes a client and hangs the callbacks on it; starting registers ports, attaches one
 * tap per mixer, publishes the whole set through an atomic pointer and only then activates the
 * client. From there the process callback pulls each mixer into a scratch buffer and splits it
 * over two port buffers. The calls on a device share one mutex that the callback does not take, so
 * teardown first deactivates the client and then frees what the callback was reading.
 */
#include "audio/layer/jack_host.h"

#include "audio/layer/mixer.h"
#include "audio/layer/output_device.h"
#include "audio/layer/render_guard.h"

#include <jack/jack.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

namespace oa {

namespace {

// The largest period a JACK server runs with; a longer cycle plays silence past it.
constexpr Frames kMaxCycleFrames = 8192;

// Installed as libjack's error and info handler, so its messages are dropped.
void quiet(const char*) {}

// One pair's mixer as an output of its own, read by the process callback. Its clock counts the
// frames the server took; they are heard once the server's playback latency has passed.
class PairTap final : public OutputDevice {
public:
    PairTap(int rate, Frames capacity) : OutputDevice(Format{rate, 2}, static_cast<int>(capacity)) {}

    // Render thread: up to n frames of the mix, interleaved.
    Frames read(float* out, Frames n) {
        n = std::min<Frames>(n, maxBlockFrames());
        const RenderReport report = renderBlock(out, n, false);
        if (report.starved > 0) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
        }
        advanceClock(n, false);
        return n;
    }

    // Render thread, after a cycle of `cycle` frames.
    void heard(Frames cycle, Frames latency) {
        // With 4096 frames rendered, a cycle of 1024 and a latency of 512, frame 2560 is the one
        // being heard. Early on the difference is negative and is held at 0.
        const Frames rendered = clock_->rendered.load(std::memory_order_relaxed);
        clock_->audible.store(std::max<Frames>(0, rendered - cycle - latency), std::memory_order_release);
    }
};

// An unset or empty variable both give "default". The result only labels the device: the default
// server is opened without a name, and libjack does its own lookup.
std::string defaultServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

// Answers null when no server is running, because JackNoStartServer keeps libjack from launching
// one. The server name is an extra argument that libjack reads only when JackServerName is set.
jack_client_t* openClient(const std::string& clientName, const std::string& server, bool byName) {
    jack_status_t status{};
    if (byName) {
        return jack_client_open(clientName.c_str(),
                                static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                server.c_str());
    }
    return jack_client_open(clientName.c_str(), JackNoStartServer, &status);
}

// The physical playback ports, full names, in the server's order.
std::vector<std::string> physicalOutputs(jack_client_t* client) {
    std::vector<std::string> names;
    // Playback ports take audio in, hence JackPortIsInput. The answer is null when nothing
    // matches; otherwise it is a null-terminated array that the caller frees with jack_free.
    const char** ports =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (ports) {
        for (const char** p = ports; *p; ++p) {
            names.emplace_back(*p);
        }
        jack_free(ports);
    }
    return names;
}

// Also replaces the caller's list of full port names, which connecting needs, while the returned
// info carries the short ones. A port that can no longer be looked up keeps its full name there.
JackServerInfo readInfo(jack_client_t* client, const std::string& name, std::vector<std::string>& physical) {
    JackServerInfo info;
    info.name = name;
    info.rate = static_cast<int>(jack_get_sample_rate(client));
    info.bufferFrames = static_cast<int>(jack_get_buffer_size(client));
    physical = physicalOutputs(client);
    for (const std::string& full : physical) {
        jack_port_t* port = jack_port_by_name(client, full.c_str());
        info.outputs.emplace_back(port ? jack_port_short_name(port) : full);
    }
    return info;
}

} // namespace

// Everything one start takes and one stop gives back. Index p ties the vectors together: taps[p]
// reads mixers[p] and plays on ports[2p] and ports[2p + 1]. The vectors do not change while the
// callback can see them; only the atomic latency may.
struct JackHost::Running {
    std::vector<jack_port_t*> ports;
    std::vector<std::unique_ptr<PairTap>> taps;
    std::vector<MixerPtr> mixers;
    std::unique_ptr<float[]> scratch;
    Frames capacity = 0;
    std::atomic<Frames> latency{0};
};

// libjack holds this object's address as the callback argument, so it must stay in place for as
// long as its client is open. `running` owns the started state, and `live` is the callback's view
// of the same object.
struct JackHost::Device {
    std::string name;
    bool byName = false;
    jack_client_t* client = nullptr;
    std::vector<std::string> physical;
    std::unique_ptr<Running> running;
    // What the process callback reads; set before the client is activated.
    std::atomic<const Running*> live{nullptr};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> xruns{0};
    std::atomic<bool> lost{false};
};

JackHost::JackHost(JackConfig config) : config_(std::move(config)) {
    // A server that is not running is an answer here, not an error worth printing.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
}

JackHost::~JackHost() {
    std::lock_guard lock(mutex_);
    for (auto& dev : devices_) {
        // Stopping comes first because unregistering the ports still needs the client.
        stopLocked(*dev);
        if (dev->client) {
            jack_client_close(dev->client);
            dev->client = nullptr;
        }
    }
}

std::vector<JackServerInfo> JackHost::scan() {
    std::lock_guard lock(mutex_);
    std::vector<JackServerInfo> infos;
    // One open client keeps the whole list: clearing it would free a Device that libjack's
    // callbacks point to.
    const bool busy = std::any_of(devices_.begin(), devices_.end(), [](const auto& d) { return d->client; });
    if (busy) {
        // A device in use keeps its number; the list is what the last scan found.
        for (auto& dev : devices_) {
            // Only the name is filled in here; the outputs are empty, and rate and buffer size are
            // 0.
            infos.push_back(JackServerInfo{dev->name, {}, 0, 0});
        }
        return infos;
    }
    devices_.clear();
    std::vector<std::pair<std::string, bool>> candidates;
    if (config_.defaultServer) {
        candidates.emplace_back(defaultServerName(), false);
    }
    for (const std::string& name : config_.servers) {
        candidates.emplace_back(name, true);
    }
    for (const auto& [name, byName] : candidates) {
        jack_client_t* client = openClient(config_.clientName, name, byName);
        // A server that does not answer takes no number: if the default one is down and two named
        // ones run, the first named one is device 0.
        if (!client) {
            continue;
        }
        auto dev = std::make_unique<Device>();
        dev->name = name;
        dev->byName = byName;
        infos.push_back(readInfo(client, name, dev->physical));
        jack_client_close(client);
        devices_.push_back(std::move(dev));
    }
    return infos;
}

int JackHost::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(devices_.size());
}

// The pointer holds only while the mutex does, since a later scan may clear the list.
JackHost::Device* JackHost::device(int d) const {
    if (d < 0 || d >= static_cast<int>(devices_.size())) {
        return nullptr;
    }
    return devices_[static_cast<std::size_t>(d)].get();
}

Err JackHost::open(int d) {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    if (!dev) {
        return Err::Device;
    }
    if (dev->client) {
        return Err::Already;
    }
    jack_client_t* client = openClient(config_.clientName, dev->name, dev->byName);
    if (!client) {
        return Err::Driver;
    }
    // Cleared before the shutdown callback is installed, so a loss of an earlier client is not
    // taken for one of this client.
    dev->lost.store(false, std::memory_order_relaxed);
    jack_on_info_shutdown(
        client,
        [](jack_status_t, const char*, void* arg) {
            static_cast<Device*>(arg)->lost.store(true, std::memory_order_release);
        },
        dev);
    jack_set_xrun_callback(
        client,
        [](void* arg) -> int {
            static_cast<Device*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        dev);
    // Nothing calls it yet: cycles begin when start activates the client.
    if (jack_set_process_callback(client, &JackHost::process, dev) != 0) {
        jack_client_close(client);
        return Err::Init;
    }
    // Stored last, so a failed open leaves the device closed.
    dev->client = client;
    return Err::Ok;
}

void JackHost::close(int d) {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    if (!dev || !dev->client) {
        return;
    }
    stopLocked(*dev);
    jack_client_close(dev->client);
    dev->client = nullptr;
}

bool JackHost::isOpen(int d) const {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    return dev && dev->client;
}

Result<JackServerInfo> JackHost::info(int d) {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    if (!dev) {
        return {Err::Device};
    }
    if (!dev->client) {
        return {Err::Init};
    }
    return readInfo(dev->client, dev->name, dev->physical);
}

Err JackHost::start(int d, const std::vector<MixerPtr>& pairMixers) {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    if (!dev) {
        return Err::Device;
    }
    if (!dev->client) {
        return Err::Init;
    }
    if (dev->running) {
        return Err::Already;
    }
    // The client of a server that has gone is still set, so the device has to be closed and opened
    // again, which clears the mark.
    if (dev->lost.load(std::memory_order_acquire)) {
        return Err::Driver;
    }
    // Read afresh, as ports may have come or gone since the scan. Three pairs need at least six of
    // them.
    dev->physical = physicalOutputs(dev->client);
    const std::size_t pairs = pairMixers.size();
    if (pairs == 0 || pairs * 2 > dev->physical.size()) {
        return Err::Speaker;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(dev->client));
    // All mixers are checked before anything is registered or attached, so these returns have
    // nothing to undo.
    for (const MixerPtr& m : pairMixers) {
        if (!m) {
            return Err::Handle;
        }
        if (m->format().channels != 2) {
            return Err::Format;
        }
        if (m->format().rate != rate) {
            return Err::Freq;
        }
    }

    auto run = std::make_unique<Running>();
    // The callback must not allocate, so the buffer leaves room for a period that grows later: at
    // 1024 frames the capacity is still 8192, which makes 16384 floats of scratch.
    run->capacity = std::max<Frames>(jack_get_buffer_size(dev->client), kMaxCycleFrames);
    run->scratch.reset(new float[static_cast<std::size_t>(run->capacity) * 2]());
    run->mixers = pairMixers;
    // Whatever was taken is given back in reverse when a step fails.
    auto rollback = [&](Err err) {
        for (std::size_t p = 0; p < run->taps.size(); ++p) {
            run->taps[p]->detach(run->mixers[p]);
        }
        for (jack_port_t* port : run->ports) {
            jack_port_unregister(dev->client, port);
        }
        return err;
    };
    for (std::size_t k = 0; k < pairs * 2; ++k) {
        const std::string portName = "out_" + std::to_string(k + 1);
        jack_port_t* port =
            jack_port_register(dev->client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!port) {
            return rollback(Err::Create);
        }
        run->ports.push_back(port);
    }
    for (std::size_t p = 0; p < pairs; ++p) {
        run->taps.push_back(std::make_unique<PairTap>(rate, run->capacity));
        if (const Err err = run->taps.back()->attach(pairMixers[p], 0); err != Err::Ok) {
            // The tap that failed to attach is dropped first, so the rollback detaches only those
            // that did.
            run->taps.pop_back();
            return rollback(err);
        }
    }
    // The release pairs with the acquire load in process, so the callback finds ports, taps and
    // scratch complete.
    dev->live.store(run.get(), std::memory_order_release);
    if (jack_activate(dev->client) != 0) {
        dev->live.store(nullptr, std::memory_order_release);
        return rollback(Err::Start);
    }
    // JACK connects ports only for an active client, so cycles may already run during this loop. A
    // connection that exists already (EEXIST) counts as made.
    for (std::size_t k = 0; k < run->ports.size(); ++k) {
        const int rc = jack_connect(dev->client, jack_port_name(run->ports[k]), dev->physical[k].c_str());
        if (rc != 0 && rc != EEXIST) {
            // The callback has to end before the rollback, which unregisters ports and detaches
            // taps it may be using.
            jack_deactivate(dev->client);
            dev->cycles.load(std::memory_order_acquire);
            dev->live.store(nullptr, std::memory_order_release);
            return rollback(Err::Start);
        }
    }
    // Measured once per start on the first physical port and used for every pair. Until it is
    // stored, or if the port is not found, the latency counts as 0.
    if (jack_port_t* first = jack_port_by_name(dev->client, dev->physical[0].c_str())) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(first, JackPlaybackLatency, &range);
        run->latency.store(range.max, std::memory_order_release);
    }
    // Only ownership moves; the object stays where `live` already points.
    dev->running = std::move(run);
    return Err::Ok;
}

void JackHost::stop(int d) {
    std::lock_guard lock(mutex_);
    if (Device* dev = device(d)) {
        stopLocked(*dev);
    }
}

// The caller holds mutex_. The client stays open, so the device can be started again, and a device
// that is not running is left as it is.
void JackHost::stopLocked(Device& dev) {
    if (!dev.running) {
        return;
    }
    // Returns once the process callback has ended for good; the last cycle's count orders its
    // reads before what is freed here.
    jack_deactivate(dev.client);
    dev.cycles.load(std::memory_order_acquire);
    dev.live.store(nullptr, std::memory_order_release);
    Running& run = *dev.running;
    for (jack_port_t* port : run.ports) {
        jack_port_unregister(dev.client, port);
    }
    for (std::size_t p = 0; p < run.taps.size(); ++p) {
        run.taps[p]->detach(run.mixers[p]);
    }
    dev.running.reset();
}

bool JackHost::isRunning(int d) const {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    return dev && dev->running;
}

std::vector<std::string> JackHost::portNames(int d) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    Device* dev = device(d);
    if (dev && dev->running) {
        for (jack_port_t* port : dev->running->ports) {
            names.emplace_back(jack_port_name(port));
        }
    }
    return names;
}

std::uint64_t JackHost::xruns(int d) const {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    return dev ? dev->xruns.load(std::memory_order_relaxed) : 0;
}

bool JackHost::lost(int d) const {
    std::lock_guard lock(mutex_);
    Device* dev = device(d);
    return dev && dev->lost.load(std::memory_order_acquire);
}

void JackHost::version(int& major, int& minor, int& micro, int& protocol) {
    jack_get_version(&major, &minor, &micro, &protocol);
}

// libjack calls this once per cycle with the Device as `arg`. It takes no mutex and learns what to
// play from `live` alone; with null there it only counts the cycle.
int JackHost::process(std::uint32_t frames, void* arg) {
    // Once its server has gone, libjack ends the client's thread by an asynchronous cancel at
    // the close. Landing inside the render (in a destructor, or in a sanitizer's runtime) that
    // would end the program; held off, it acts at the end of the cycle, where unwinding is safe.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    {
        RenderGuard guard;
        auto* dev = static_cast<Device*>(arg);
        const Running* run = dev->live.load(std::memory_order_acquire);
        if (run) {
            const auto n = static_cast<Frames>(frames);
            const Frames latency = run->latency.load(std::memory_order_acquire);
            for (std::size_t p = 0; p < run->taps.size(); ++p) {
                auto* left = static_cast<float*>(jack_port_get_buffer(run->ports[2 * p], frames));
                auto* right = static_cast<float*>(jack_port_get_buffer(run->ports[2 * p + 1], frames));
                PairTap* tap = run->taps[p].get();
                // A cycle of 10000 frames with a capacity of 8192 gets at most 8192 frames of the
                // mix and silence for the rest.
                fillPortPair([tap](float* dst, Frames k) { return tap->read(dst, k); }, run->scratch.get(),
                             run->capacity, left, right, n);
                tap->heard(n, latency);
            }
        }
        // Comes after the last use of `run`: the release pairs with the acquire load made after
        // deactivation, which orders this cycle's reads before the freeing.
        dev->cycles.fetch_add(1, std::memory_order_release);
    }
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

} // namespace oa
