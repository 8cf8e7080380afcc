// Loading a playlist file of 10,000 cueable items with artists, attributes, an envelope and
// cue data into real playlist items, next to a bare libxml2 parse of the same file (the
// floor). Loading should stay within 3 times the floor.
#include "core/lists/persistent_list.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/playlist_item.h"
#include "list_load_support.h"

#include <filesystem>
#include <string>

namespace ondavera {
namespace {

using bench::TBenchInstance;
using bench::Timed;
using bench::PeakGrowthKiB;

// LoadList also checks against this number, so the file and the check stay in step.
constexpr int kItems = 10000;

// A cueable item of the class a file item stores.
class TBenchFileItem final : public TCueablePlaylistItem {
public:
    explicit TBenchFileItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    // The stored class name, under which the registration in Instance() makes this class available
    // for loading.
    ONDAVERA_CLASS_ID("File")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBenchFileItem)
};

// A list of items as a playlist file holds them.
class TBenchPlaylist final : public TPersistentList {
public:
    explicit TBenchPlaylist(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TBenchPlaylist)

protected:
    std::string GetListNodeName() override { return "Playlist"; }
    TGUID GetListGUID() override { return FactoryCategory::IPlaylistItem; }
    // Must be the category in which Instance() registers TBenchFileItem.
    TGUID GetItemGUID() override { return FactoryCategory::IPlaylistItem; }
    // The class is read from each element instead of being fixed for the list.
    std::string GetItemClassID(const Ref<IXMLElement>& element) override {
        return PlaylistItemClassID(element);
    }
};

// One instance serves the building and the loading of lists. It is never deleted, so lists may
// refer to it until the process ends.
TBenchInstance& Instance() {
    static TBenchInstance* instance = [] {
        auto* i = new TBenchInstance;
        RegisterCueDataClasses(i->Factory());
        i->Factory().RegisterClass(FactoryCategory::IPlaylistItem,
                                   TInstanceObject::GetFactoryClass<TBenchFileItem>());
        return i;
    }();
    return *instance;
}

TTimeValue Seconds(int s) {
    // Widened before the multiplication, so the product is computed in 64 bits.
    return TTimeValue{static_cast<std::int64_t>(s) * TimeValuesPerSecond};
}

// All values derive from the index, so every run builds the same list and the figures stay
// comparable.
Ref<TBenchPlaylist> MakeList() {
    auto list = MakeRef<TBenchPlaylist>(&Instance());
    // Paired with EndUpdate below, so that the 10,000 additions form one update.
    list->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
        auto item = MakeRef<TBenchFileItem>(&Instance());
        item->GetArtists()->Add("Artist " + std::to_string(i % 97));
        // Every fifth item has two artists: item 10 gets "Artist 10" and "Guest 10", item 11 only
        // "Artist 11".
        if (i % 5 == 0) {
            item->GetArtists()->Add("Guest " + std::to_string(i % 13));
        }
        item->SetTitle("Title " + std::to_string(i));
        // A quarter of the items, 2,500, are jingles.
        item->SetItemType(i % 4 == 0 ? pitJingle : pitMusic);
        // Durations run from 180 to 239 seconds. The latest position set below is 175 seconds, so
        // all of them lie inside even the shortest item.
        item->SetDuration(Seconds(180 + i % 60));
        item->GetAttributes()->SetValue("Genre", "Pop");
        item->SetFadeDuration(Seconds(2));
        item->SetAmplification(-1.5f);
        item->GetVolumeEnvelope()->Add(Seconds(170), -6.0f);
        item->SetCuePosition(ptCueIn, Seconds(1));
        item->SetCuePosition(ptRamp1, Seconds(12));
        item->SetCuePosition(ptOutro, Seconds(160));
        item->SetCuePosition(ptStartNext, Seconds(175));
        // A cue data entry for ptRamp1 at 14 seconds, beside the item's own ptRamp1 position at
        // 12.
        item->GetCueData()->Add(
            Ref<IInterface>(MakeRef<TAlternativeMarkerCueDataItem>(&Instance(), Seconds(14), ptRamp1)));
        list->Add(Ref<IInterface>(item));
    }
    list->EndUpdate();
    return list;
}

// The first call builds and saves the list; later calls only return the name.
const std::string& FileName() {
    static const std::string name = [] {
        std::string n = bench::BenchFileName("items_bench");
        MakeList()->SaveToFile(n);
        return n;
    }();
    return name;
}

std::shared_ptr<void> BareParse() { return bench::BareParse(FileName()); }

std::shared_ptr<void> LoadList() {
    auto list = MakeRef<TBenchPlaylist>(&Instance());
    list->LoadFromFile(FileName());
    // A load that lost or doubled items would give a meaningless time, so the run stops instead.
    if (list->GetCount() != kItems) {
        std::abort();
    }
    // Passes the reference on to Timed, which releases it while the clock is paused.
    return bench::Built(list);
}

void BM_LoadItems(benchmark::State& state) {
    // Makes sure the file exists before timing starts, as the first call would otherwise build it
    // inside the timed load.
    FileName();
    Timed(state, LoadList);
}
BENCHMARK(BM_LoadItems)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
    FileName();
    // Reads the same file through the same Timed loop as BM_LoadItems, so freeing is left out of
    // both.
    Timed(state, BareParse);
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

void BM_SaveItems(benchmark::State& state) {
    auto list = MakeList();
    // A separate name, so that saving does not overwrite the file the load benchmarks read.
    const std::string name = FileName() + ".save";
    for (auto _ : state) {
        list->SaveToFile(name);
    }
    std::filesystem::remove(name);
}
BENCHMARK(BM_SaveItems)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    // FileName() is evaluated before the call, so the file exists by then; RunListLoadBench
    // removes it at the end.
    return ondavera::bench::RunListLoadBench(argc, argv, ondavera::FileName(), ondavera::LoadList);
}
