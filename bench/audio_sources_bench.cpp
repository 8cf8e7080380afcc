// Playing file sources on the paced null output, some of them with tempo: CPU per source with and
// without tempo, underruns, and the start latency from Start to the first rendered non-zero
// frame. The sources without tempo play alone first (a quarter of the time) for their own cost;
// then all play for the measured time. Prints one "name: value" line per figure.
// Usage: audio_sources_bench [seconds=60] [sources=20] [tempo_sources=4]
#include "audio/devices/bass_module.h"
#include "audio/layer/null_output.h"
#include "audio/sources/bass_source.h"
#include "core/services/audio_device_config.h"
#include "core/services/audio_device_list.h"
#include "core/settings/ini_configuration.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <sys/resource.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

using namespace ondavera;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rate = 44100;

// The sine argument uses f modulo Rate, which keeps it small however long the file is. The wrap is
// seamless because one second holds exactly 440 whole cycles. Frame 0 is zero, so the first
// non-zero sample is frame 1.
void WriteSine(const std::filesystem::path& path, int seconds) {
    ondavera::test::WriteStereoWav16(path, Rate, static_cast<std::int64_t>(seconds) * Rate, [](std::int64_t f) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (f % Rate) / Rate));
        return ondavera::test::StereoSample{v, v};
    });
}

// User plus system time of the whole process, so decoding and output threads count as well as
// main. Callers use only the difference between two readings.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    // Given a count of at least one, one source always stays without tempo: sources[0] is needed
    // for the latency measure, and plainCount is a divisor below. Asking for 20 tempo sources out
    // of 20 gives 19.
    const int tempoCount = std::clamp(argc > 3 ? std::atoi(argv[3]) : 4, 0, count - 1);
    const int plainCount = count - tempoCount;
    const int plainSeconds = std::max(1, seconds / 4);
    // A tempo a little above normal: the stretcher works on every frame, and the file lasts.
    const float tempo = 8.0f;
    test::TTempDir dir;
    const auto file = dir.Path() / "sine.wav";
    // Long enough that nothing runs out while it is measured: with the defaults the file lasts 15
    // + 120 + 10 = 145 s, while a plain source plays for about 75 s.
    WriteSine(file, plainSeconds + seconds * 2 + 10);

    test::TServiceInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
    Ref<IAudioDeviceList> devices(MakeRef<TAudioDeviceList>(&instance).get());
    instance.SetAudioDevices(devices);
    auto module = MakeRef<TBassAudioModule>(&instance, std::make_unique<TNullOutputHost>());
    module->Initialize();
    module->InitDevice(1, 0);
    // The counters read below belong to the null output, so any other output type, or none, ends
    // the run.
    auto* output = dynamic_cast<oa::NullOutput*>(module->GetOutput(1));
    if (!output) {
        std::fprintf(stderr, "no null output\n");
        return 1;
    }

    std::vector<Ref<IAudioSource>> sources;
    for (int i = 0; i < plainCount; ++i) {
        sources.push_back(devices->GetItem(0)->BuildFileSource(nullptr, file.string()));
    }
    // The output builds sources with tempo and pitch while pitching is on.
    const TBassDeviceOptions options = module->GetDeviceOptions(1);
    // The flag is added to the saved options, and the saved copy is put back once the tempo
    // sources are built.
    module->SetDeviceOptions(1, options | BassOption(bdoPitching));
    for (int i = 0; i < tempoCount; ++i) {
        sources.push_back(devices->GetItem(0)->BuildFileSource(nullptr, file.string()));
        auto pitchable = Query<IPitchableAudioSource>(sources.back());
        if (!pitchable) {
            std::fprintf(stderr, "no tempo source\n");
            return 1;
        }
        pitchable->SetTempo(tempo);
    }
    module->SetDeviceOptions(1, options);
    // Loaded sources are decoded ahead; idle cost is measured before any plays.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // CPU seconds per wall second with everything loaded but silent. It is subtracted from both
    // playing rates, so those show only the cost of playing.
    const double idleCpu0 = CpuSeconds();
    const auto idle0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleRate = (CpuSeconds() - idleCpu0) / std::chrono::duration<double>(Clock::now() - idle0).count();

    // Only one source starts here, so the first non-zero peak must come from it. Polling every 200
    // microseconds can add about that much to the result, and after 5 s the wait gives up and
    // reports the time spent.
    const auto start = Clock::now();
    sources[0]->Start();
    while (output->peak() == 0.0f && Clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double latencyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (int i = 1; i < plainCount; ++i) {
        sources[static_cast<std::size_t>(i)]->Start();
    }
    // Baselines are taken after the Start calls, so the cost of starting stays out of the figures.
    const std::uint64_t underruns0 = output->underruns();
    const double plainCpu0 = CpuSeconds();
    const auto plain0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(plainSeconds));
    const double plainWall = std::chrono::duration<double>(Clock::now() - plain0).count();
    const double plainRate = (CpuSeconds() - plainCpu0) / plainWall - idleRate;
    const std::uint64_t plainUnderruns = output->underruns() - underruns0;

    // The plain sources keep playing, so the next rate covers both kinds.
    for (int i = plainCount; i < count; ++i) {
        sources[static_cast<std::size_t>(i)]->Start();
    }
    const std::uint64_t underruns1 = output->underruns();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double allRate = (CpuSeconds() - cpu0) / wall - idleRate;
    const std::uint64_t underruns = output->underruns() - underruns1;
    // Read before the Stop calls below: a source that had ended early would make the CPU figures
    // too low.
    bool allPlaying = true;
    for (auto& source : sources) {
        allPlaying = allPlaying && source->GetIsPlaying();
    }

    std::printf("sources: %d\n", count);
    std::printf("tempo_sources: %d\n", tempoCount);
    std::printf("seconds: %.1f\n", wall);
    std::printf("cpu_percent_all_sources: %.3f\n", 100.0 * allRate);
    std::printf("cpu_percent_per_source: %.3f\n", 100.0 * plainRate / plainCount);
    if (tempoCount > 0) {
        // What the tempo sources added, shared among them. With rates of 0.07 for plain and 0.10
        // for all, four tempo sources cost 0.75 percent each.
        std::printf("cpu_percent_per_tempo_source: %.3f\n",
                    100.0 * (allRate - plainRate) / tempoCount);
    }
    std::printf("underruns: %llu\n", static_cast<unsigned long long>(underruns));
    std::printf("underruns_before_tempo: %llu\n", static_cast<unsigned long long>(plainUnderruns));
    // Unlike the underruns, this has no baseline subtracted, so it is not limited to the last
    // measured stretch.
    std::printf("late_periods: %llu\n", static_cast<unsigned long long>(output->latePeriods()));
    std::printf("all_playing_at_end: %s\n", allPlaying ? "yes" : "no");
    std::printf("start_latency_ms: %.2f\n", latencyMs);
    // One period plus the output's own latency: 441 frames and 0.02 s, for example, would give 30
    // ms.
    std::printf("start_latency_goal_ms: %.2f\n",
                1000.0 * (static_cast<double>(output->periodFrames()) / Rate + output->latencySeconds()));

    for (auto& source : sources) {
        source->Stop();
    }
    // The sources go before their device is released, and both references to the device list are
    // dropped before the module is finalized.
    sources.clear();
    module->ReleaseDevice(1);
    instance.SetAudioDevices(nullptr);
    devices = nullptr;
    module->Finalize();
    instance.WaitUntilIdle();
    return 0;
}
