// What playing a network stream costs when its server sends faster than real time: a loopback
// server in a child process sends as fast as the socket takes it, and this process plays the
// stream on the null output (paced by the clock like a sound card) while it measures its own CPU
// time and that of each of its threads over a window of wall time. The same against a server
// that sends in real time, and with no stream at all (the engine's own cost), for comparison.
// Prints one "name: value" line per figure.
//
// stream_pump_bench [seconds]   (default 10)

#include "audio/audio_fixtures.h"
#include "audio/layer/null_output.h"
#include "playlist/items/stream_item.h"
#include "playlist/sources/audio_source.h"
#include "support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ondavera;
using namespace ondavera::test;

namespace {

// Thirty seconds of pink noise under a chord, as a 128 kbit/s MP3: broadband like music, so the
// decoder works as it does on a station.
std::string Programme(const std::filesystem::path& dir) {
    const auto out = dir / "programme.mp3";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=color=pink:sample_rate=44100:amplitude=0.2 "
        "-f lavfi -i sine=frequency=220:sample_rate=44100 -f lavfi -i sine=frequency=277:sample_rate=44100 "
        "-filter_complex amix=inputs=3,volume=2 -t 30 -ac 2 -c:a libmp3lame -b:a 128k '" +
        out.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        return {};
    }
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TServer {
    pid_t pid = -1;
    int port = 0;
};

// Forked before this process starts any thread.
TServer Serve(const std::string& body, bool fast) {
    int toParent[2];
    if (pipe(toParent) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(toParent[0]);
        THttpTestServer::TOptions o;
        o.body = body;
        o.metaInt = 16000;
        if (fast) {
            o.bytesPerSecond = std::numeric_limits<int>::max();
            o.burstBytes = std::numeric_limits<int>::max();
        }
        THttpTestServer server(o);
        const int port = server.Port();
        if (write(toParent[1], &port, sizeof port) != sizeof port) {
            _exit(1);
        }
        // Serves until the parent ends it.
        for (;;) {
            pause();
        }
    }
    close(toParent[1]);
    TServer s;
    s.pid = pid;
    if (read(toParent[0], &s.port, sizeof s.port) != sizeof s.port) {
        s.port = 0;
    }
    close(toParent[0]);
    return s;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads, by name.
std::map<std::string, double> ThreadCpuSeconds() {
    std::map<std::string, double> total;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name in parentheses; utime and stime are the 14th and 15th.
        std::size_t at = line.rfind(')');
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                        &stime) == 2) {
            total[name] += static_cast<double>(utime + stime) / tick;
        }
    }
    return total;
}

void Measure(const std::string& name, int port, int seconds) {
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    module->InitDevice(1, 0);
    auto* output = dynamic_cast<oa::NullOutput*>(module->GetOutput(1));
    Ref<IAudioSource> source;
    if (port != 0) {
        auto item = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
        item->SetURL("http://127.0.0.1:" + std::to_string(port) + "/stream");
        Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
        source = item->BuildSource(device, nullptr);
        source->Start();
    }
    // Past the start, where the pre-buffer is read at once.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::uint64_t underruns = output ? output->underruns() : 0;
    const double cpu0 = ProcessCpuSeconds();
    const auto threads0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    std::printf("%s process cpu percent of a core: %.2f\n", name.c_str(), 100.0 * cpu / wall);
    for (const auto& [thread, seconds] : ThreadCpuSeconds()) {
        const auto before = threads0.find(thread);
        const double used = seconds - (before == threads0.end() ? 0.0 : before->second);
        if (used > 0.0) {
            std::printf("%s thread %s cpu percent of a core: %.2f\n", name.c_str(), thread.c_str(), 100.0 * used / wall);
        }
    }
    std::printf("%s underruns: %llu\n", name.c_str(),
                static_cast<unsigned long long>(output ? output->underruns() - underruns : 0));
    std::printf("%s peak: %.2f\n", name.c_str(), output ? output->peak() : 0.0f);
    std::fflush(stdout);
    if (source) {
        source->Stop();
        source = nullptr;
    }
    audio.Instance().WaitUntilIdle();
    module->ReleaseDevice(1);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto dir = std::filesystem::temp_directory_path() / ("stream-pump-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string body = Programme(dir);
    std::filesystem::remove_all(dir);
    if (body.empty()) {
        std::fprintf(stderr, "ffmpeg cannot encode MP3\n");
        return 1;
    }
    TServer fast = Serve(body, true);
    TServer paced = Serve(body, false);
    if (fast.port == 0 || paced.port == 0) {
        std::fprintf(stderr, "the loopback servers did not start\n");
        return 1;
    }
    // The engine with its output open and nothing playing: what every figure below includes.
    Measure("no stream", 0, seconds);
    Measure("fast server", fast.port, seconds);
    Measure("real-time server", paced.port, seconds);
    for (TServer* s : {&fast, &paced}) {
        kill(s->pid, SIGTERM);
        waitpid(s->pid, nullptr, 0);
    }
    return 0;
}
