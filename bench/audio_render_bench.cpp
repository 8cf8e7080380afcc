// Two measures of the audio layer. Prints "name: value" lines.
//   audio_render_bench <crossfade seconds> <file>...
//     Renders a playlist with crossfades on the free-running capture output, into memory, as fast
//     as the decoders allow: seconds, frames, realtime factor and peak resident memory.
//   audio_render_bench --null <seconds> <file>...
//     Plays every file at once on the clock-paced null output for that long: the CPU the process
//     used meanwhile, in percent of one core (in all and per channel), and the output's underruns.
#include "audio/layer/capture_output.h"
#include "audio/layer/engine.h"
#include "audio/layer/mixer.h"
#include "audio/layer/null_output.h"
#include "audio/layer/stream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr oa::Frames kPreload = 20 * kRate;

struct Playlist {
    oa::Engine* engine = nullptr;
    oa::MixerPtr mixer;
    std::vector<std::string> files;
    oa::Frames crossfade = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};

    // Event thread (or main for the first item): loads an item into the mixer, paused, as a
    // player loads its next item well before it starts.
    oa::StreamPtr load(std::size_t index) {
        auto opened = engine->openFile(files[index], oa::StreamFlags{kRate, false});
        if (!opened) {
            std::fprintf(stderr, "%s: %s\n", files[index].c_str(), opened.text().c_str());
            failed = true;
            done = true;
            return nullptr;
        }
        oa::StreamPtr s = opened.value();
        std::weak_ptr<oa::Stream> weak = s;
        const oa::Frames length = s->length();
        if (index + 1 < files.size()) {
            s->setSync(
                {oa::SyncType::Pos, std::max<oa::Frames>(0, length - crossfade - kPreload), true, true},
                [this, index](const oa::SyncEvent&) { next = load(index + 1); });
            s->setSync({oa::SyncType::Pos, std::max<oa::Frames>(0, length - crossfade), true, true},
                       [this, weak](const oa::SyncEvent&) {
                           if (auto cur = weak.lock()) {
                               cur->slideVolumeFrames(0.0f, crossfade);
                           }
                           if (next) {
                               next->setVolume(0.0f);
                               next->slideVolumeFrames(1.0f, crossfade);
                               next->resume();
                               next.reset();
                           }
                       });
        }
        const bool last = index + 1 == files.size();
        s->setSync({oa::SyncType::End, 0, true, true}, [this, weak, last](const oa::SyncEvent&) {
            if (auto cur = weak.lock()) {
                mixer->remove(cur);
            }
            if (last) {
                done = true;
            }
        });
        mixer->add(s, {}, true);
        return s;
    }
    oa::StreamPtr next; // event thread
};

} // namespace

namespace {

// CPU time of every thread of the process, from the scheduler's own nanosecond count: the tick
// sampling behind getrusage misjudges threads that wake briefly on a timer, as an output does.
double cpuSeconds() {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) {
            total += static_cast<double>(ns) / 1e9;
        }
    }
    return total;
}

int playOnNull(double seconds, const std::vector<std::string>& files) {
    oa::Engine engine;
    auto out = oa::NullOutput::create(engine, {{kRate, 2}});
    auto mixer = engine.createMixer({kRate, 2});
    if (!out || !mixer) {
        std::fprintf(stderr, "cannot create the output\n");
        return 1;
    }
    (*out)->attach(*mixer, 0);
    std::vector<oa::StreamPtr> streams;
    for (const auto& f : files) {
        auto opened = engine.openFile(f, oa::StreamFlags{kRate, false});
        if (!opened) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), opened.text().c_str());
            return 1;
        }
        if ((*opened)->length() >= 0 && (*opened)->length() < static_cast<oa::Frames>(seconds * kRate)) {
            std::fprintf(stderr, "%s: shorter than %.0f seconds\n", f.c_str(), seconds);
            return 1;
        }
        (*mixer)->add(*opened, {}, true);
        streams.push_back(opened.value());
    }
    // Loaded as players load their items: decoded ahead, then started together.
    engine.waitIdle();
    (*out)->start();
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& s : streams) {
        s->resume();
    }
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (*out)->stop();
    int playing = 0;
    for (const auto& s : streams) {
        playing += s->active() == oa::Active::Playing ? 1 : 0;
    }
    const double percent = 100.0 * cpu / wall;
    std::printf("null_channels: %zu\n", streams.size());
    std::printf("null_channels_playing_at_end: %d\n", playing);
    std::printf("null_seconds: %.1f\n", wall);
    std::printf("null_cpu_percent: %.2f\n", percent);
    std::printf("null_cpu_percent_per_channel: %.3f\n", percent / static_cast<double>(streams.size()));
    std::printf("null_underruns: %llu\n", static_cast<unsigned long long>((*out)->underruns()));
    std::printf("null_late_periods: %llu of %llu\n", static_cast<unsigned long long>((*out)->latePeriods()),
                static_cast<unsigned long long>((*out)->periodsRendered()));
    std::printf("null_peak: %.4f\n", (*out)->peak());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--null") {
        return playOnNull(std::atof(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <crossfade seconds> <file>...\n       %s --null <seconds> <file>...\n",
                     argv[0], argv[0]);
        return 2;
    }
    oa::Engine engine;
    oa::CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.memoryLimit = kRate * 10; // keeps the first seconds only: memory must not grow with the list
    cfg.blockFrames = 4096;
    auto out = oa::CaptureOutput::create(engine, cfg);
    auto mixer = engine.createMixer({kRate, 2}, 4096);
    if (!out || !mixer) {
        std::fprintf(stderr, "cannot create the output\n");
        return 1;
    }
    (*out)->attach(*mixer, 0);

    Playlist list;
    list.engine = &engine;
    list.mixer = *mixer;
    list.crossfade = static_cast<oa::Frames>(std::atof(argv[1]) * kRate);
    for (int i = 2; i < argc; ++i) {
        list.files.emplace_back(argv[i]);
    }

    const auto t0 = std::chrono::steady_clock::now();
    oa::StreamPtr first = list.load(0);
    if (!first) {
        return 1;
    }
    first->resume();
    first.reset();
    engine.waitIdle(); // the first item decoded ahead, as a loaded player would be
    (*out)->start();
    while (!list.done.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    (*out)->stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (list.failed || (*out)->lastError() != oa::Err::Ok) {
        std::fprintf(stderr, "render failed: %s\n", oa::errorText((*out)->lastError()).c_str());
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const oa::Frames frames = (*out)->framesRendered();
    std::printf("items: %zu\n", list.files.size());
    std::printf("frames: %lld\n", static_cast<long long>(frames));
    std::printf("seconds: %.3f\n", seconds);
    std::printf("realtime_factor: %.1f\n", static_cast<double>(frames) / kRate / seconds);
    std::printf("peak: %.4f\n", (*out)->peak());
    std::printf("peak_rss_kb: %ld\n", ru.ru_maxrss);
    return 0;
}
