// A simulated day of automation: one playlist on the capture output, stepped one block at a
// time on a manual clock with the dispatcher idle between blocks, as the tests step it. Each
// hour starts with a hard fixed-time item and is over-filled with generated tracks of 2 to 6
// minutes with start-next and fade-out markers; the event list has one event per hour.
// Prints one "name: value" line per figure.
//
// Usage: soak_automation_day [hours (24)] [block milliseconds (100)]

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/lists/xml.h"
#include "core/log/logger.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

using namespace ondavera;
using namespace ondavera::test;

namespace {

constexpr int Rate = 2000;
constexpr double SecondsPerDay = 86400.0;

void WriteTone(const std::filesystem::path& path, double frequency, int seconds) {
    ondavera::test::WriteMonoSineWav16(path, Rate, static_cast<std::int64_t>(seconds) * Rate, frequency, 0.25);
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

TTimeValue Seconds(double s) {
    return TTimeValue{static_cast<std::int64_t>(s * 10000000)};
}

// One stepped capture output that keeps no samples: a day of them would not fit in memory.
class TDayOutputHost final : public TOutputHost {
public:
    std::vector<THostDevice> Devices() override { return {THostDevice{"Studio", 2}}; }
    oa::Result<std::unique_ptr<oa::OutputDevice>> Open(oa::Engine& engine, int, int rate, int channels) override {
        oa::CaptureConfig config;
        config.format = oa::Format{rate, channels};
        config.memoryLimit = 0;
        auto output = oa::CaptureOutput::create(engine, config);
        if (!output) {
            return {output.error()};
        }
        return std::unique_ptr<oa::OutputDevice>(std::move(*output));
    }
};

struct TPlanned {
    Ref<IFilePlaylistItem> item;
    double startNext = 0; // seconds from the start
    double fixedTime = -1; // seconds of the day, -1 for none
};

} // namespace

int main(int argc, char** argv) {
    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    const int blockMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int block = Rate * blockMs / 1000;
    const double blockSeconds = static_cast<double>(block) / Rate;

    TManualClockScope clock;
    // The day starts at midnight, a block before the first fixed time.
    const double day = 46001.0;
    clock.clock.SetNow(TDateTime(day - blockSeconds / SecondsPerDay));
    TTempDir dir;
    TAudioInstance audio;
    audio.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
    audio.Config().WriteInteger("Ondavera", "Playlist0", "MaxHistoryCount", 0);
    Ref<TBassAudioModule> module = audio.LoadModule(std::make_unique<TDayOutputHost>());
    module->InitDevice(1, 0);
    auto* output = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1));
    output->setSettleHook([&] { audio.Instance().WaitUntilIdle(); });
    Ref<IAudioDeviceList> devices = audio.Devices();
    for (int i = 0; i < devices->GetCount(); ++i) {
        if (devices->GetItem(i)->GetDisplayName().find("Studio") != std::string::npos) {
            for (int player = 0; player < 2; ++player) {
                audio.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, false, devices->GetItem(i));
            }
        }
    }
    Ref<TLogger> logger = MakeRef<TLogger>(&audio.Instance());
    audio.Instance().SetLogger(Ref<ILogger>(logger.get()));

    // Twelve tracks of 2 to 6 minutes, reused through the day.
    std::vector<std::pair<std::string, int>> tracks;
    for (int i = 0; i < 12; ++i) {
        const int seconds = 120 + i * 240 / 11;
        const auto path = dir.Path() / ("track" + std::to_string(i) + ".wav");
        WriteTone(path, 100 + 50 * i, seconds);
        tracks.emplace_back(path.string(), seconds);
    }

    Ref<TPlaybackControl> control = MakeRef<TPlaybackControl>(&audio.Instance(), 0);
    // One event per hour, at half past, in automation.
    control->GetEventList()->LoadFromXML(Ref<IXMLNode>(
        ParseXMLDocument("<EventList><Event><Description>Half past</Description><Minute>30</Minute>"
                         "<Second>0</Second><RunInAutomation/></Event></EventList>")
            ->GetDocumentElement()));

    std::vector<TPlanned> planned;
    std::size_t next = 0;
    for (int h = 0; h < hours; ++h) {
        // 75 minutes of tracks for each hour: the next fixed time cuts the rest.
        double filled = 0;
        bool first = true;
        while (filled < 75 * 60) {
            const auto& [file, seconds] = tracks[next++ % tracks.size()];
            auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
            item->SetFilename(file);
            item->SetTitle(std::to_string(h) + ":" + std::to_string(planned.size()));
            item->SetDuration(Seconds(seconds));
            item->SetCuePosition(ptStartNext, Seconds(seconds - 8));
            item->SetCuePosition(ptFadeOut, Seconds(seconds - 5));
            item->SetFadeDuration(Seconds(3));
            TPlanned plan{item, seconds - 8.0, -1};
            if (first) {
                item->SetStartTime(sttFixed, TDateTime(day + h / 24.0));
                plan.fixedTime = h * 3600.0;
                first = false;
            }
            control->Add(Ref<IInterface>(item));
            planned.push_back(plan);
            filled += seconds - 8;
        }
    }

    const auto wallStart = std::chrono::steady_clock::now();
    control->SetAutomation(true);
    audio.Instance().WaitUntilIdle();
    const long memoryAtStart = CurrentKilobytes();
    long memoryAfterFirstHour = 0;

    // Steps the day, and ten minutes more for the last item to end.
    const long steps = static_cast<long>((hours * 3600.0 + 600) / blockSeconds);
    for (long s = 0; s < steps; ++s) {
        if (s == 1) {
            control->AutomationPlay();
            audio.Instance().WaitUntilIdle();
        }
        if (output->render(block) != oa::Err::Ok) {
            std::fprintf(stderr, "render failed\n");
            return 1;
        }
        clock.clock.Advance(std::chrono::nanoseconds(std::int64_t{block} * 1000000000 / Rate));
        audio.Instance().WaitUntilIdle();
        if (s == static_cast<long>(3600 / blockSeconds)) {
            memoryAfterFirstHour = CurrentKilobytes();
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const long memoryAtEnd = CurrentKilobytes();

    // Transitions: each played item against the start-next point of the one before it, or
    // against its fixed time.
    // Positive: the next item came late after the start-next point (a gap); negative: early (an
    // overlap longer than the markers ask).
    int transitions = 0;
    double latest = 0;
    double earliest = 0;
    double largestFixedError = 0;
    int fixedTimes = 0;
    int skipped = 0;
    const TPlanned* previous = nullptr;
    double previousStart = 0;
    for (const TPlanned& plan : planned) {
        const double real = plan.item->GetStartTime(sttReal).Value;
        if (real <= 0) {
            ++skipped;
            continue;
        }
        const double start = (real - day) * SecondsPerDay;
        if (plan.fixedTime >= 0) {
            largestFixedError = std::max(largestFixedError, std::fabs(start - plan.fixedTime));
            ++fixedTimes;
        } else if (previous) {
            const double error = start - (previousStart + previous->startNext);
            latest = std::max(latest, error);
            earliest = std::min(earliest, error);
        }
        if (previous) {
            ++transitions;
        }
        previous = &plan;
        previousStart = start;
    }

    std::printf("hours: %d\n", hours);
    std::printf("block_ms: %d\n", blockMs);
    std::printf("transitions: %d\n", transitions);
    std::printf("fixed_times: %d\n", fixedTimes);
    std::printf("items_cut_by_fixed_times: %d\n", skipped);
    std::printf("largest_gap_ms: %.1f\n", latest * 1000);
    std::printf("largest_overlap_error_ms: %.1f\n", -earliest * 1000);
    std::printf("largest_fixed_time_error_ms: %.1f\n", largestFixedError * 1000);
    std::printf("wall_seconds: %.1f\n", wall);
    std::printf("rss_kb_after_load: %ld\n", memoryAtStart);
    std::printf("rss_kb_after_first_hour: %ld\n", memoryAfterFirstHour);
    std::printf("rss_kb_at_end: %ld\n", memoryAtEnd);
    std::printf("peak_rss_kb: %ld\n", PeakKilobytes());

    control->SetAutomation(false);
    audio.Instance().WaitUntilIdle();
    control = nullptr;
    audio.Instance().WaitUntilIdle();
    JoinActionRuns(&audio.Instance());
    audio.Instance().WaitUntilIdle();
    audio.Instance().SetLogger(nullptr);
    module->ReleaseDevice(1);
    return 0;
}
