// What one report costs the log interfaces: a line appended to the log file, the now-playing
// file replaced (atomically, flushed to disk), and an HTTP GET report through the request
// threads to a server on loopback, from the report to the server's answer. Prints the time per
// report (median of 5 rounds) and, for HTTP, the reports per second with 16 requests at once;
// beside them the request alone on the calling thread and on a new thread each, which shows
// what starting a thread (and the client's set-up on it) adds.
#include "core/log/logger.h"
#include "core/settings/ini_configuration.h"
#include "playlist/items/dummy_item.h"
#include "core/lists/strings.h"
#include "scripting/logging/file_log_interface.h"
#include "scripting/logging/http_log_interface.h"
#include "scripting/logging/http_thread.h"
#include "support/recording_http_server.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per call of `run` (which makes `count` calls), median of five rounds.
double Median(int count, const std::function<void()>& run) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        run();
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

int Run() {
    test::TTempDir dir;
    test::TServiceInstance instance;
    auto config = MakeRef<TIniFileConfiguration>(dir.Folder());
    instance.SetConfig(Ref<IConfiguration>(config));
    auto logger = MakeRef<TLogger>(&instance);
    instance.SetLogger(Ref<ILogger>(logger));
    auto item = MakeRef<TDummyPlaylistItem>(&instance);
    item->SetTitle("Morning Song");
    item->GetArtists()->Add("The Band");
    const Ref<IPlaylistItem> song(item);

    auto file = MakeRef<TFileLogInterface>(&instance);
    file->SetFilename(dir.Folder() + "play-%Y%M%D.log");
    file->SetStartFormat("%Y-%M-%D %h:%m:%s start %a - %b");
    constexpr int appends = 2000;
    std::printf("file_append_us: %.1f\n", Median(appends, [&] {
                    for (int i = 0; i < appends; ++i) {
                        file->StartLog(song);
                    }
                }));

    auto now = MakeRef<TFileLogInterface>(&instance);
    now->SetFilename(dir.Folder() + "nowplaying.txt");
    now->SetOverwrite(true);
    now->SetStartFormat("%a - %b");
    constexpr int replaces = 100;
    std::printf("file_overwrite_us: %.1f\n", Median(replaces, [&] {
                    for (int i = 0; i < replaces; ++i) {
                        now->StartLog(song);
                    }
                }));

    test::TRecordingHttpServer server;
    auto http = MakeRef<THTTPGetLogInterface>(&instance);
    http->SetBaseURL(server.Url("/np"));
    http->GetParams()->Add("artist=%a");
    http->GetParams()->Add("title=%b");
    THTTPRequestThreads& threads = THTTPRequestThreads::Global();
    constexpr int singles_direct = 200;
    // The request alone, on this thread.
    std::printf("http_get_request_us: %.1f\n", Median(singles_direct, [&] {
                    for (int i = 0; i < singles_direct; ++i) {
                        THTTPGetThread(&instance, server.Url("/np?title=x")).Execute();
                    }
                }));
    std::printf("http_get_request_new_thread_us: %.1f\n", Median(singles_direct, [&] {
                    for (int i = 0; i < singles_direct; ++i) {
                        std::thread([&] { THTTPGetThread(&instance, server.Url("/np?title=x")).Execute(); }).join();
                    }
                }));
    // One at a time: the latency of one report on loopback.
    constexpr int singles = 200;
    std::printf("http_get_one_us: %.1f\n", Median(singles, [&] {
                    for (int i = 0; i < singles; ++i) {
                        http->StartLog(song);
                        threads.WaitUntilIdle();
                    }
                }));
    // Sixteen at a time, never more than the threads take (nothing is dropped).
    constexpr int batches = 50;
    const double batch = Median(batches * 16, [&] {
        for (int b = 0; b < batches; ++b) {
            for (int i = 0; i < 16; ++i) {
                http->StartLog(song);
            }
            threads.WaitUntilIdle();
        }
    });
    std::printf("http_get_16_at_once_per_s: %.0f\n", 1e6 / batch);
    std::printf("http_dropped: %llu\n", static_cast<unsigned long long>(threads.Dropped()));
    THTTPRequestThreads::Global().Abandon(&instance);
    return 0;
}

} // namespace
} // namespace ondavera

int main() {
    return ondavera::Run();
}
