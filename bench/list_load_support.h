#pragma once

// What the list-loading benchmarks share: an instance with a factory and a dispatcher, the
// bare libxml2 parse that is the floor, timing without the cost of freeing, the peak memory
// of one run and the closing figures.
#include "core/instance/module.h"
#include "core/lists/factory.h"
#include "core/object/message_dispatcher.h"
#include "core/platform/clock.h"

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

namespace ondavera::bench {

class TBenchInstance final : public TSemiInterfacedObject, public virtual IInstanceData {
public:
    TBenchInstance() : factory_(this) {}
    TFactory& Factory() { return factory_; }
    void SetModules(Ref<IModuleList> modules) { modules_ = std::move(modules); }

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
    Ref<IModuleList> GetModules() override { return modules_; }
    Ref<IRemoteController> GetRemoteController() override { return nullptr; }
    Ref<IDatabaseList> GetDatabases() override { return nullptr; }
    Ref<IFileManager> GetFileManager() override { return nullptr; }
    Ref<IStrings> GetRegions() override { return nullptr; }
    Ref<IPlaylist> GetRecycleBin() override { return nullptr; }
    TDateTime GetTimeCorrection() override { return {}; }
    void SetTimeCorrection(TDateTime) override {}
    TDateTime FakeNow() override { return GetClock().Now(); }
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
    Ref<IModuleList> modules_;
};

// A file in the temporary folder named after the benchmark and the process.
inline std::string BenchFileName(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(::getpid()) + ".xml")).string();
}

// Each operation answers what it built, so that freeing it is left out of the timing.
inline std::shared_ptr<void> BareParse(const std::string& file) {
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NODICT);
    return std::shared_ptr<void>(doc, [](void* d) { xmlFreeDoc(static_cast<xmlDocPtr>(d)); });
}

// A list as a built result: released when the result goes.
template <class T> std::shared_ptr<void> Built(Ref<T> list) {
    return std::shared_ptr<void>(list.Detach(), [](void* l) { static_cast<T*>(l)->Release(); });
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
inline long PeakGrowthKiB(const std::function<void()>& operation) {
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

inline double MedianSeconds(const std::function<std::shared_ptr<void>()>& operation) {
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto built = operation();
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Runs the registered benchmarks, then prints the figures the goal is stated in, one per
// line, and removes the file.
inline int RunListLoadBench(int argc, char** argv, const std::string& file,
                            const std::function<std::shared_ptr<void>()>& load) {
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto floorParse = [&] { return BareParse(file); };
    const double loadSeconds = MedianSeconds(load);
    const double floorSeconds = MedianSeconds(floorParse);
    const long loadPeak = PeakGrowthKiB([&] { load(); });
    const long floorPeak = PeakGrowthKiB([&] { floorParse(); });
    std::printf("file_bytes: %lld\n", static_cast<long long>(std::filesystem::file_size(file)));
    std::printf("load_ms: %.2f\nfloor_ms: %.2f\nload_time_ratio: %.2f\n", loadSeconds * 1e3, floorSeconds * 1e3,
                loadSeconds / floorSeconds);
    std::printf("load_peak_KiB: %ld\nfloor_peak_KiB: %ld\nload_peak_ratio: %.2f\n", loadPeak, floorPeak,
                floorPeak > 0 ? static_cast<double>(loadPeak) / static_cast<double>(floorPeak) : 0.0);
    std::filesystem::remove(file);
    return 0;
}

} // namespace ondavera::bench
