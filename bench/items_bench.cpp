// Loading a playlist file of 10,000 cueable items with artists, attributes, an envelope and
// cue data into real playlist items, next to a bare libxml2 parse of the same file (the
// floor). Loading should stay within 3 times the floor.
#include "core/factory.h"
#include "core/message_dispatcher.h"
#include "core/persistent_list.h"
#include "playlist/cue_data.h"
#include "playlist/cueable_item.h"
#include "playlist/playlist_item.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondavera {
namespace {

constexpr int kItems = 10000;

class TBenchInstance final : public TSemiInterfacedObject, public virtual IInstanceData {
public:
    TBenchInstance() : factory_(this) {}
    TFactory& Factory() { return factory_; }

    Ref<IFactory> GetFactory() override { return Ref<IFactory>(&factory_); }
    Ref<IMessageDispatcher> GetMessageDispatcher() override { return Ref<IMessageDispatcher>(&dispatcher_); }
    Ref<IConfiguration> GetConfig() override { return nullptr; }
    TFileImportOptions GetFileImportOptions() override { return DefaultFileImportOptions; }
    std::string GetVQMFolder() override { return {}; }
    TGlobalOptions GetOptions() override { return DefaultGlobalOptions; }
    Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem) override { return nullptr; }
    Ref<IStrings> GetSupportedFileExtensions() override { return nullptr; }
    Ref<ISerialPortManager> GetSerialPortManager() override { return nullptr; }
    Ref<IClientList> GetClients() override { return nullptr; }
    Ref<IModuleList> GetModules() override { return nullptr; }
    Ref<IRemoteController> GetRemoteController() override { return nullptr; }
    Ref<IDatabaseList> GetDatabases() override { return nullptr; }
    Ref<IFileManager> GetFileManager() override { return nullptr; }
    Ref<IStrings> GetRegions() override { return nullptr; }
    Ref<IPlaylist> GetRecycleBin() override { return nullptr; }
    TDateTime GetTimeCorrection() override { return {}; }
    void SetTimeCorrection(TDateTime) override {}
    TDateTime FakeNow() override { return {}; }
    Ref<IEngine> GetEngine() override { return nullptr; }
    Ref<IEngineInfo> GetEngineInfo() override { return nullptr; }
    Ref<IStrings> GetCommandList() override { return nullptr; }
    Ref<IAudioDeviceList> GetAudioDevices() override { return nullptr; }
    Ref<IAudioDeviceConfig> GetDeviceConfig() override { return nullptr; }
    Ref<ILogger> GetLogger() override { return nullptr; }
    bool GetOnAir() override { return false; }
    void SetOnAir(bool) override {}
    void AddModule(const Ref<IModule>&) override {}
    void Initialize() override {}
    void Finalize() override {}

private:
    TMessageDispatcher dispatcher_;
    TFactory factory_;
};

// A cueable item of the class a file item stores.
class TBenchFileItem final : public TCueablePlaylistItem {
public:
    explicit TBenchFileItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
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
    TGUID GetItemGUID() override { return FactoryCategory::IPlaylistItem; }
    std::string GetItemClassID(const Ref<IXMLElement>& element) override {
        return PlaylistItemClassID(element);
    }
};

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
    return TTimeValue{static_cast<std::int64_t>(s) * TimeValuesPerSecond};
}

Ref<TBenchPlaylist> MakeList() {
    auto list = MakeRef<TBenchPlaylist>(&Instance());
    list->BeginUpdate();
    for (int i = 0; i < kItems; ++i) {
        auto item = MakeRef<TBenchFileItem>(&Instance());
        item->GetArtists()->Add("Artist " + std::to_string(i % 97));
        if (i % 5 == 0) {
            item->GetArtists()->Add("Guest " + std::to_string(i % 13));
        }
        item->SetTitle("Title " + std::to_string(i));
        item->SetItemType(i % 4 == 0 ? pitJingle : pitMusic);
        item->SetDuration(Seconds(180 + i % 60));
        item->GetAttributes()->SetValue("Genre", "Pop");
        item->SetFadeDuration(Seconds(2));
        item->SetAmplification(-1.5f);
        item->GetVolumeEnvelope()->Add(Seconds(170), -6.0f);
        item->SetCuePosition(ptCueIn, Seconds(1));
        item->SetCuePosition(ptRamp1, Seconds(12));
        item->SetCuePosition(ptOutro, Seconds(160));
        item->SetCuePosition(ptStartNext, Seconds(175));
        item->GetCueData()->Add(
            Ref<IInterface>(MakeRef<TAlternativeMarkerCueDataItem>(&Instance(), Seconds(14), ptRamp1)));
        list->Add(Ref<IInterface>(item));
    }
    list->EndUpdate();
    return list;
}

const std::string& FileName() {
    static const std::string name = [] {
        std::string n =
            (std::filesystem::temp_directory_path() / ("items_bench_" + std::to_string(::getpid()) + ".xml"))
                .string();
        MakeList()->SaveToFile(n);
        return n;
    }();
    return name;
}

// Each operation answers what it built, so that freeing it is left out of the timing.
std::shared_ptr<void> BareParse() {
    xmlDocPtr doc = xmlReadFile(FileName().c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NODICT);
    return std::shared_ptr<void>(doc, [](void* d) { xmlFreeDoc(static_cast<xmlDocPtr>(d)); });
}

std::shared_ptr<void> LoadList() {
    auto list = MakeRef<TBenchPlaylist>(&Instance());
    list->LoadFromFile(FileName());
    if (list->GetCount() != kItems) {
        std::abort();
    }
    return std::shared_ptr<void>(list.Detach(), [](void* l) { static_cast<TBenchPlaylist*>(l)->Release(); });
}

template <class F> void Timed(benchmark::State& state, F&& operation) {
    for (auto _ : state) {
        auto built = operation();
        state.PauseTiming();
        built.reset();
        state.ResumeTiming();
    }
}

// The growth of the peak resident size while `operation` runs once, in a child process so
// that earlier runs do not hide it. KiB.
long PeakGrowthKiB(const std::function<void()>& operation) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        operation();
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        long growth = after.ru_maxrss - before.ru_maxrss;
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long growth = -1;
    [[maybe_unused]] ssize_t n = ::read(pipeFds[0], &growth, sizeof growth);
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    return growth;
}

void BM_LoadItems(benchmark::State& state) {
    FileName();
    Timed(state, LoadList);
}
BENCHMARK(BM_LoadItems)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
    FileName();
    Timed(state, BareParse);
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

void BM_SaveItems(benchmark::State& state) {
    auto list = MakeList();
    const std::string name = FileName() + ".save";
    for (auto _ : state) {
        list->SaveToFile(name);
    }
    std::filesystem::remove(name);
}
BENCHMARK(BM_SaveItems)->Unit(benchmark::kMillisecond);

double MedianSeconds(const std::function<std::shared_ptr<void>()>& operation) {
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto built = operation();
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    using namespace ondavera;
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figures the goal is stated in, one per line.
    const double load = MedianSeconds(LoadList);
    const double floor = MedianSeconds(BareParse);
    const long loadPeak = PeakGrowthKiB([] { LoadList(); });
    const long floorPeak = PeakGrowthKiB([] { BareParse(); });
    std::printf("file_bytes: %lld\n", static_cast<long long>(std::filesystem::file_size(FileName())));
    std::printf("load_ms: %.2f\nfloor_ms: %.2f\nload_time_ratio: %.2f\n", load * 1e3, floor * 1e3,
                load / floor);
    std::printf("load_peak_KiB: %ld\nfloor_peak_KiB: %ld\nload_peak_ratio: %.2f\n", loadPeak, floorPeak,
                floorPeak > 0 ? static_cast<double>(loadPeak) / static_cast<double>(floorPeak) : 0.0);
    std::filesystem::remove(FileName());
    return 0;
}
