#include "audio_layer/jack_peer.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace oa::test {

namespace {

// Hang guards only; nothing depends on how long the server takes.
constexpr auto kStartPatience = std::chrono::seconds(15);
constexpr auto kStopPatience = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

jack_client_t* openOn(const std::string& server, const char* clientName) {
    jack_status_t status{};
    return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

JackPeer::JackPeer(int rate, int periodFrames, int playbackPorts, std::string name) : name_(std::move(name)) {
    // Asking a server that is not up yet is expected here.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    static std::atomic<int> serial{0};
    if (name_.empty()) {
        name_ = "oa-test-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    }
    const std::vector<std::string> args = {"jackd", "--no-realtime",
                                           "-n",    name_,
                                           "-d",    "dummy",
                                           "-r",    std::to_string(rate),
                                           "-p",    std::to_string(periodFrames),
                                           "-P",    std::to_string(playbackPorts),
                                           "-C",    "2"};
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // No desktop session to ask for the (dummy) device.
    std::vector<std::string> env = {"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "JACK_NO_AUDIO_RESERVATION=", 26) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kStartPatience;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (exited(pid_)) {
            pid_ = -1;
            return;
        }
        if (jack_client_t* probe = openOn(name_, "probe")) {
            jack_client_close(probe);
            up_ = true;
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

JackPeer::~JackPeer() {
    stop();
}

void JackPeer::stop() {
    up_ = false;
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + kStopPatience;
    while (!exited(pid_)) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid_ = -1;
}

JackRecorder::JackRecorder(const std::string& server, int inputs, Frames capacity) : capacity_(capacity) {
    client_ = openOn(server, "recorder");
    if (!client_) {
        return;
    }
    for (int i = 0; i < inputs; ++i) {
        const std::string name = "in_" + std::to_string(i + 1);
        ports_.push_back(
            jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        buffers_.emplace_back(new float[static_cast<std::size_t>(capacity)]());
    }
    jack_set_process_callback(client_, &JackRecorder::process, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackRecorder::~JackRecorder() {
    if (client_) {
        jack_deactivate(client_);
        recorded_.load(std::memory_order_acquire);
        jack_client_close(client_);
    }
}

bool JackRecorder::connect(const std::string& source, int input) {
    return client_ && jack_connect(client_, source.c_str(),
                                   jack_port_name(ports_[static_cast<std::size_t>(input)])) == 0;
}

void JackRecorder::record() {
    recording_.store(true, std::memory_order_release);
}

bool JackRecorder::waitFor(Frames frames) const {
    const auto giveUp = std::chrono::steady_clock::now() + kStartPatience;
    while (recorded_.load(std::memory_order_acquire) < std::min(frames, capacity_)) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::vector<float> JackRecorder::samples(int input) const {
    const Frames n = recorded_.load(std::memory_order_acquire);
    const float* b = buffers_[static_cast<std::size_t>(input)].get();
    return std::vector<float>(b, b + n);
}

bool JackRecorder::portExists(const std::string& name) const {
    return client_ && jack_port_by_name(client_, name.c_str()) != nullptr;
}

int JackRecorder::process(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackRecorder*>(arg);
    if (!self->recording_.load(std::memory_order_acquire)) {
        return 0;
    }
    const Frames at = self->recorded_.load(std::memory_order_relaxed);
    const Frames n = std::min<Frames>(frames, self->capacity_ - at);
    if (n <= 0) {
        return 0;
    }
    for (std::size_t i = 0; i < self->ports_.size(); ++i) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[i], frames));
        std::copy(in, in + n, self->buffers_[i].get() + at);
    }
    self->recorded_.store(at + n, std::memory_order_release);
    return 0;
}

} // namespace oa::test
