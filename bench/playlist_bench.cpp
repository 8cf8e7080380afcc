// A playlist of 10,000 cueable items (artists, attributes, cue points, breaks and some fixed
// times): the timing pass after one item changes, which runs while the on-air display waits
// and should stay well under one render period of 10 ms; and loading and saving the playlist
// file next to a bare libxml2 parse of the same file (the floor; loading should stay within
// 3 times the floor).
#include "core/platform/clock.h"
#include "list_load_support.h"
#include "playlist/items/break_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/item_classes.h"
#include "playlist/playlists/playlist.h"
#include "playlist/storage/vqp_storage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace ondavera {
namespace {

using bench::TBenchInstance;
using bench::Timed;

constexpr int kItems = 10000;

// A cueable item of the class a file item stores.
class TBenchFileItem final : public TCueablePlaylistItem {
public:
    explicit TBenchFileItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBenchFileItem)
};

TBenchInstance& Instance() {
    static TBenchInstance* instance = [] {
        auto* i = new TBenchInstance;
        RegisterCueDataClasses(i->Factory());
        RegisterNonFileItemClasses(i->Factory());
        i->Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                   TInstanceObject::GetFactoryClass<TBenchFileItem>());
        RegisterPlaylistStorageClasses(i->Factory());
        return i;
    }();
    return *instance;
}

TTimeValue Seconds(int s) {
    return TTimeValue{static_cast<std::int64_t>(s) * TimeValuesPerSecond};
}

// Until the item changes that the building posted have reached their playlists.
void WaitIdle() {
    while (!Instance().GetMessageDispatcher()->IsIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Ref<TPlaylist> MakeList() {
    auto list = MakeRef<TPlaylist>(&Instance());
    list->SetBaseTime(TDateTime(std::floor(GetClock().Now().Value) + 0.25));
    list->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
        if (i % 50 == 49) {
            list->Add(Ref<IInterface>(MakeRef<TBreakPlaylistItem>(&Instance())));
            continue;
        }
        auto item = MakeRef<TBenchFileItem>(&Instance());
        item->GetArtists()->Add("Artist " + std::to_string(i % 97));
        item->SetTitle("Title " + std::to_string(i));
        item->SetItemType(i % 4 == 0 ? pitJingle : pitMusic);
        item->SetDuration(Seconds(180 + i % 60));
        item->GetAttributes()->SetValue("Genre", "Pop");
        item->SetFadeDuration(Seconds(2));
        item->SetCuePosition(ptCueIn, Seconds(1));
        item->SetCuePosition(ptOutro, Seconds(160));
        item->SetCuePosition(ptStartNext, Seconds(175));
        if (i % 200 == 100) {
            item->SetStartTime(sttFixed, TDateTime((i / 200 % 24) / 24.0));
            item->SetCuePosition(ptAnchor, Seconds(5));
        }
        list->Add(Ref<IInterface>(item));
    }
    list->EndUpdate();
    WaitIdle();
    return list;
}

const std::string& FileName() {
    static const std::string name = [] {
        std::string n = bench::BenchFileName("playlist_bench");
        n.replace(n.size() - 4, 4, ".vqp");
        MakeList()->SaveToFile(n);
        return n;
    }();
    return name;
}

std::shared_ptr<void> LoadList() {
    auto list = MakeRef<TPlaylist>(&Instance());
    list->LoadFromFile(FileName());
    if (list->GetCount() != kItems) {
        std::abort();
    }
    return bench::Built(list);
}

// One item changes: the update its change message ends in, which runs the pass and posts
// the change.
void BM_TimingPassAfterOneItemChanges(benchmark::State& state) {
    Ref<TPlaylist> list = MakeList();
    Ref<IPlaylistItem> item = list->GetItem(kItems / 2);
    int n = 0;
    for (auto _ : state) {
        list->BeginUpdate();
        item->SetDuration(Seconds(200 + (n++ % 2)));
        list->ItemChanged(cdPIDuration, item->GetObjectID());
        list->EndUpdate();
    }
    WaitIdle();
}
BENCHMARK(BM_TimingPassAfterOneItemChanges)->Unit(benchmark::kMillisecond);

// The pass alone, as the playback control runs it with live backtiming.
void BM_TimingPass(benchmark::State& state) {
    Ref<TPlaylist> list = MakeList();
    const TDateTime start = list->GetBaseTime();
    for (auto _ : state) {
        list->BeginUpdate();
        list->CalculateTimes(start);
        list->EndUpdate();
    }
}
BENCHMARK(BM_TimingPass)->Unit(benchmark::kMillisecond);

void BM_LoadPlaylist(benchmark::State& state) {
    FileName();
    Timed(state, LoadList);
    WaitIdle();
}
BENCHMARK(BM_LoadPlaylist)->Unit(benchmark::kMillisecond);

// The importer's part of the load: the file read into a playlist of its own, which the
// load then takes the items from.
std::shared_ptr<void> ImportList() {
    Ref<IPlaylist> list = MakeRef<TVQPPlaylistImporter>(&Instance())->LoadPlaylist(FileName());
    return bench::Built(list);
}

void BM_ImportOnly(benchmark::State& state) {
    FileName();
    Timed(state, ImportList);
    WaitIdle();
}
BENCHMARK(BM_ImportOnly)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
    FileName();
    Timed(state, [] { return bench::BareParse(FileName()); });
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

// A copy under the read lock, then the file written through a synced temporary file.
void BM_SavePlaylist(benchmark::State& state) {
    Ref<TPlaylist> list = MakeList();
    const std::string name = FileName() + ".save.vqp";
    for (auto _ : state) {
        list->SaveToFile(name);
    }
    WaitIdle();
    std::filesystem::remove(name);
}
BENCHMARK(BM_SavePlaylist)->Unit(benchmark::kMillisecond);

// The median of nine passes after one change, in milliseconds.
double PassAfterChangeMs() {
    Ref<TPlaylist> list = MakeList();
    Ref<IPlaylistItem> item = list->GetItem(kItems / 2);
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        list->BeginUpdate();
        item->SetDuration(Seconds(200 + i % 2));
        list->ItemChanged(cdPIDuration, item->GetObjectID());
        list->EndUpdate();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    WaitIdle();
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    using namespace ondavera;
    const std::string file = FileName();
    const double passMs = PassAfterChangeMs();
    // The save of the same playlist: its time and the growth of the peak memory it needs.
    Ref<TPlaylist> list = MakeList();
    const std::string saved = file + ".saved.vqp";
    const auto save = [&] {
        list->SaveToFile(saved);
        return std::shared_ptr<void>();
    };
    const double saveMs = bench::MedianSeconds(save) * 1e3;
    const long savePeak = bench::PeakGrowthKiB([&] { save(); });
    std::filesystem::remove(saved);
    list = nullptr;
    WaitIdle();
    const int code = bench::RunListLoadBench(argc, argv, file, LoadList);
    std::printf("items: %d\npass_after_change_ms: %.3f\nrender_period_ms: 10\n", kItems, passMs);
    std::printf("save_ms: %.2f\nsave_peak_KiB: %ld\n", saveMs, savePeak);
    return code;
}
