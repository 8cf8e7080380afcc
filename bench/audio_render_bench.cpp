// Renders a playlist with crossfades on the free-running capture output, into memory, as fast as
// the decoders allow. Usage: audio_render_bench <crossfade seconds> <file>...
// Prints "name: value" lines: seconds, frames, realtime factor and peak resident memory.
#include "audio/layer/capture_output.h"
#include "audio/layer/engine.h"
#include "audio/layer/mixer.h"
#include "audio/layer/stream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <crossfade seconds> <file>...\n", argv[0]);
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
