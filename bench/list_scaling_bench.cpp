// How playlist loads grow with the list: M3U, DigAS and playlist (XML) files of 1,000,
// 10,000 and 100,000 items loaded the way a user loads them (TPlaylist::LoadFromFile), with
// the time per item at each size (linear when the time per item at 100,000 stays within
// 1.3 times that at 1,000), the playlist file against a bare libxml2 parse of it (goal: at
// most 3 times), the peak memory per item above the program without the list (goal: at most
// 2 KiB; 1.5 KiB for a DigAS show, read element by element), a 1,000,000-line M3U list, the
// splitting of a 1 MB remote command line against a bare scan of it (goal: at most 2 times),
// and a 200,000-entry list of missing files replaced by a short one and cleared, with the
// dispatcher's delivery delay meanwhile (goal: p99 at most 20 ms) and the peak memory per
// loaded entry (goal: at most 2 KiB). Lists of 3,000 and 50,000 real MP3 files loaded with
// their analysis (length, tags, automatic cue points), first and again, each size in a fresh
// process, against FFmpeg's libraries analysing the same files in another process (each opened,
// its tags read, decoded for its length and cue points) on as many threads as this process may
// use cores, the item count and total length checked equal (goals: a first load at most 1.2
// times the peer's time, a repeat load of 3,000 within 2 s; bench/compare-list-load).
//
// Prints one "name: value" line per figure. Arguments: none; ONDAVERA_BENCH_QUICK=1 leaves
// out the 1,000,000-line list; ONDAVERA_BENCH_ONLY=m3u|digas|playlist|command|replace|million|analysis
// runs one part; ONDAVERA_BENCH_ANALYSIS_FILES sets the large list of real files (50000; 0
// leaves it out). "--fresh FILE" (used by the bench itself) loads FILE in a fresh
// process and prints the growth of its peak resident size in KiB and the load's seconds;
// "--fresh-bare FILE" the same for a bare libxml2 parse; "--analysis FILE" loads the list of
// real files twice and prints both times; "--ffmpeg-peer NAMES" runs the peer on the files
// named one a line in NAMES.
#include "audio/autocue/auto_cue.h"
#include "audio/files/bass_file_type_handler.h"
#include "core/lists/strings.h"
#include "core/text/command_words.h"
#include "list_load_support.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_analysis_cache.h"
#include "playlist/files/file_import.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/items/break_item.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/storage/digas_storage.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <thread>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace ondavera {
namespace {

namespace fs = std::filesystem;

bench::TBenchInstance& Instance() {
    static bench::TBenchInstance* instance = [] {
        auto* i = new bench::TBenchInstance;
        InstallModelObjects();
        RegisterCoreClasses(i->Factory());
        i->Factory().RegisterClass(InterfaceTraits<IPlaylistImporter>::iid,
                                   TBasePlaylistStorage::GetFactoryClass<TDigASPlaylistImporter>());
        return i;
    }();
    return *instance;
}

void WaitIdle() {
    while (!Instance().GetMessageDispatcher()->IsIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string BenchFile(const std::string& stem, const std::string& extension) {
    return (fs::temp_directory_path() / (stem + "_" + std::to_string(::getpid()) + extension)).string();
}

// Names and titles as an export of a music library has them (the files are not there: the
// import finds no tags and keeps what the name says).
std::string Song(int i) {
    return "/srv/music/Artist " + std::to_string(i % 977) + "/Artist " + std::to_string(i % 977) + " -- Song " +
           std::to_string(i) + ".mp3";
}

// Music, with a jingle, a silence, a stream, a command and a break among every fifty items,
// and a container of five items every five hundred.
std::string M3UText(int items) {
    std::string out = "#EXTM3U\r\n";
    for (int i = 0; i < items; ++i) {
        switch (i % 50) {
        case 10:
            out += "#Ondavera DUMMY 3:30 Station ID " + std::to_string(i) + "\r\n";
            break;
        case 20:
            out += "#Ondavera SILENCE 5 Pause\r\n";
            break;
        case 30:
            out += "#Ondavera STREAM 60 [News " + std::to_string(i) + "] http://radio.example/news\r\n";
            break;
        case 40:
            out += "#Ondavera COMMAND [Go] PLAYER 1-1 START\r\n";
            break;
        case 49:
            out += "#Ondavera BREAK Top of the hour\r\n";
            break;
        default:
            if (i % 500 == 100) {
                out += "#Ondavera BEGINCONTAINER Block " + std::to_string(i) + "\r\n";
            }
            out += "#EXTINF:215,Artist " + std::to_string(i % 977) + " - Song " + std::to_string(i) + "\r\n";
            out += Song(i) + "\r\n";
            if (i % 500 == 105) {
                out += "#Ondavera ENDCONTAINER\r\n";
            }
        }
    }
    return out;
}

std::string DigASText(int items) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SHOW>\n";
    for (int i = 0; i < items; ++i) {
        out += "  <ITEM>\n    <TITLE>Song " + std::to_string(i) + "</TITLE>\n    <AUTHOR>Artist " +
               std::to_string(i % 977) + "</AUTHOR>\n    <AUDIO><FILENAME>" + Song(i) +
               "</FILENAME></AUDIO>\n    <FLAGS><STARTTYPE>" + (i % 10 == 0 ? "0" : "1") +
               "</STARTTYPE></FLAGS>\n  </ITEM>\n";
    }
    return out + "</SHOW>\n";
}

// A playlist of cueable items as a day's log holds them, saved by the program itself.
void WritePlaylistFile(const std::string& name, int items) {
    Ref<TPlaylist> list = MakeRef<TPlaylist>(&Instance());
    {
        UpdateScope update(*list);
        for (int i = 0; i < items; ++i) {
            if (i % 50 == 49) {
                list->Add(Ref<IInterface>(MakeRef<TBreakPlaylistItem>(&Instance())));
                continue;
            }
            Ref<IFilePlaylistItem> file = Instance().GetFactory()->CreateFilePlaylistItem(Song(i), {});
            Ref<IPlaylistItem> item = Query<IPlaylistItem>(file);
            item->SetDuration(TTimeValue{(180 + i % 60) * TimeValuesPerSecond});
            item->GetAttributes()->SetValue("Genre", i % 3 ? "Pop" : "Rock");
            list->Add(Ref<IInterface>(item));
        }
        update.End();
    }
    list->SaveToFile(name);
    WaitIdle();
}

void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

std::shared_ptr<void> Load(const std::string& name) {
    Ref<TPlaylist> list = MakeRef<TPlaylist>(&Instance());
    list->LoadFromFile(name);
    return bench::Built(list);
}

double MedianSeconds(const std::function<std::shared_ptr<void>()>& operation, int rounds) {
    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto built = operation();
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        built.reset();
        WaitIdle();
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

long MaxRssKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Run in the fresh process: the instance and its dispatcher are up before the first reading,
// so the growth is what the loaded list costs above the empty program. Prints
// "= <peak growth KiB> <seconds>".
int FreshChild(const std::string& file, bool bare) {
    Instance();
    WaitIdle();
    const long before = MaxRssKiB();
    {
        const auto start = std::chrono::steady_clock::now();
        auto built = bare ? bench::BareParse(file) : Load(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        WaitIdle();
        std::printf("= %ld %.6f\n", MaxRssKiB() - before, seconds);
    }
    WaitIdle();
    return 0;
}

struct TFreshRun {
    long peakKiB = -1;
    double seconds = 0;
};

// One load in a new process of this program: a forked copy would have no dispatcher thread,
// and in this process earlier runs would hide the peak and leave pages to reuse.
TFreshRun FreshRun(const std::string& file, bool bare = false) {
    // popen runs a shell: its /proc/self is the shell's.
    const std::string command =
        fs::read_symlink("/proc/self/exe").string() + (bare ? " --fresh-bare '" : " --fresh '") + file + "'";
    TFreshRun run;
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) {
        return run;
    }
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
        std::sscanf(line, "= %ld %lf", &run.peakKiB, &run.seconds);
    }
    ::pclose(child);
    return run;
}

struct TFormat {
    const char* name;
    const char* extension;
    std::function<void(const std::string&, int)> write;
};

void Figures(const TFormat& format) {
    const int sizes[] = {1000, 10000, 100000};
    double perItemAt1000 = 0;
    double freshPerItemAt1000 = 0;
    for (int items : sizes) {
        const std::string file = BenchFile(std::string("list_scaling_") + format.name, format.extension);
        format.write(file, items);
        const int rounds = items >= 100000 ? 3 : 5;
        const double seconds = MedianSeconds([&] { return Load(file); }, rounds);
        const double perItem = seconds / items * 1e6;
        if (items == 1000) {
            perItemAt1000 = perItem;
        }
        std::printf("%s_%d_load_ms: %.1f\n%s_%d_us_per_item: %.2f\n", format.name, items, seconds * 1e3, format.name,
                    items, perItem);
        // The same load as the first of a fresh program: no freed pages of earlier rounds to reuse.
        std::vector<TFreshRun> fresh;
        for (int i = 0; i < (items >= 100000 ? 1 : 3); ++i) {
            fresh.push_back(FreshRun(file));
        }
        std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
        const double freshPerItem = fresh[fresh.size() / 2].seconds / items * 1e6;
        if (items == 1000) {
            freshPerItemAt1000 = freshPerItem;
        }
        std::printf("%s_%d_fresh_process_us_per_item: %.2f\n", format.name, items, freshPerItem);
        if (std::string(format.extension) != ".m3u") {
            // The floor grows too (more memory touched): the per-item figure of the parse alone.
            const double floor = MedianSeconds([&] { return bench::BareParse(file); }, rounds);
            std::printf("%s_%d_bare_libxml2_us_per_item: %.2f\n", format.name, items, floor / items * 1e6);
            if (items == 100000) {
                std::printf("%s_100000_bare_libxml2_ms: %.1f\n%s_100000_vs_bare_libxml2: %.2f\n", format.name,
                            floor * 1e3, format.name, seconds / floor);
            }
        }
        if (items == 100000) {
            std::printf("%s_per_item_growth_100000_vs_1000: %.2f\n", format.name, perItem / perItemAt1000);
            std::printf("%s_fresh_process_per_item_growth_100000_vs_1000: %.2f\n", format.name,
                        freshPerItem / freshPerItemAt1000);
            const long peak = fresh.front().peakKiB;
            std::printf("%s_100000_peak_KiB: %ld\n%s_100000_peak_bytes_per_item: %.0f\n", format.name, peak,
                        format.name, peak * 1024.0 / items);
            std::printf("%s_100000_file_bytes_per_item: %.0f\n", format.name,
                        static_cast<double>(fs::file_size(file)) / items);
            if (std::string(format.extension) != ".m3u") {
                std::printf("%s_100000_bare_libxml2_peak_bytes_per_item: %.0f\n", format.name,
                            FreshRun(file, true).peakKiB * 1024.0 / items);
            }
        }
        fs::remove(file);
    }
}

// The splitter against a bare scan that finds the same separators.
void CommandFigures() {
    std::string line;
    for (int i = 0; line.size() < 1'000'000; ++i) {
        line += "PLAYER " + std::to_string(i % 8 + 1) + "-1 START; ";
    }
    const auto split = [&] {
        auto parts = std::make_shared<std::vector<std::string_view>>(SplitCommands(line));
        if (parts->empty()) {
            std::abort();
        }
        return std::shared_ptr<void>(parts);
    };
    const auto scan = [&] {
        auto counted = std::make_shared<std::vector<std::size_t>>();
        for (std::size_t at = line.find(';'); at != std::string::npos; at = line.find(';', at + 1)) {
            counted->push_back(at);
        }
        return std::shared_ptr<void>(counted);
    };
    const double splitSeconds = MedianSeconds(split, 9);
    const double scanSeconds = MedianSeconds(scan, 9);
    std::printf("command_line_bytes: %zu\ncommand_split_ms: %.2f\ncommand_bare_scan_ms: %.2f\n", line.size(),
                splitSeconds * 1e3, scanSeconds * 1e3);
    std::printf("command_split_vs_bare_scan: %.2f\n", splitSeconds / scanSeconds);
}

// The shape of a station's export whose files are gone: a title line and a path per entry.
std::string MissingFilesM3U(int items) {
    std::string out = "#EXTM3U\r\n";
    for (int i = 0; i < items; ++i) {
        out += "#EXTINF:215,Artist " + std::to_string(i % 977) + " - Song " + std::to_string(i) + "\r\n" + Song(i) +
               "\r\n";
    }
    return out;
}

// A 200,000-entry list replaced by a short one and cleared, while a probe posts a message to a
// queue of the dispatcher every millisecond: how long each takes, how late the probes were
// delivered meanwhile, and what each loaded entry costs.
void ReplaceFigures() {
    constexpr int Big = 200000;
    const std::string big = BenchFile("list_scaling_replace_big", ".m3u");
    const std::string small = BenchFile("list_scaling_replace_small", ".m3u");
    WriteText(big, MissingFilesM3U(Big));
    WriteText(small, MissingFilesM3U(60));
    std::printf("m3u_missing_200000_file_bytes_per_item: %.0f\n", static_cast<double>(fs::file_size(big)) / Big);
    const TFreshRun fresh = FreshRun(big);
    std::printf("m3u_missing_200000_load_s: %.2f\nm3u_missing_200000_peak_bytes_per_item: %.0f\n", fresh.seconds,
                fresh.peakKiB * 1024.0 / Big);

    IMessageDispatcher& dispatcher = *Instance().GetMessageDispatcher();
    std::mutex delaysMutex;
    std::vector<double> delays;
    const TMessageHandle probe = dispatcher.CreateQueue(
        [&](const Ref<IBaseMessage>& message) {
            const auto sent = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(message->GetData(0).AsInt64()));
            std::lock_guard lock(delaysMutex);
            delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        },
        false, nullptr);
    const auto probed = [&](const char* name, const std::function<void()>& operation) {
        {
            std::lock_guard lock(delaysMutex);
            delays.clear();
        }
        std::atomic<bool> done{false};
        std::thread prober([&] {
            while (!done.load()) {
                dispatcher.PostMessage(probe, MakeMessage("PROBE", TVariantArray{TVariant(static_cast<std::int64_t>(
                                                               std::chrono::steady_clock::now().time_since_epoch().count()))}));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        operation();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        done = true;
        prober.join();
        WaitIdle();
        std::vector<double> sorted;
        {
            std::lock_guard lock(delaysMutex);
            sorted = delays;
        }
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        std::printf("replace_200000_%s_ms: %.1f\nreplace_200000_%s_dispatcher_delay_p99_ms: %.2f\n"
                    "replace_200000_%s_dispatcher_delay_max_ms: %.2f\n",
                    name, ms, name, p99, name, sorted.empty() ? 0 : sorted.back());
    };
    for (int round = 0; round < 2; ++round) {
        Ref<TPlaylist> list = MakeRef<TPlaylist>(&Instance());
        list->LoadFromFile(big);
        WaitIdle();
        if (round == 0) {
            probed("load_short", [&] { list->LoadFromFile(small); });
        } else {
            probed("clear", [&] { list->Clear(); });
        }
        list = nullptr;
        WaitIdle();
    }
    std::printf("replace_200000_dispatcher_delay_p99_goal_ms: 20\n");
    dispatcher.DeleteQueue(probe);
    fs::remove(big);
    fs::remove(small);
}

// Run in a fresh process, so that nothing is kept from before: the instance as the program has
// it for analysis (the audio engine's handler, the MP3 handler, automatic cue with its
// defaults), the list loaded twice. Prints "= <first s> <again s> <items> <files decoded>
// <total length in 100 ns units>".
int AnalysisChild(const std::string& file) {
    bench::TBenchInstance& instance = Instance();
    instance.Factory().RegisterClass(FactoryCategory::IFileTypeHandler,
                                     TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
    instance.Factory().RegisterClass(FactoryCategory::IFileTypeHandler,
                                     TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
    Ref<TAutoCueModule> module = MakeRef<TAutoCueModule>(&instance);
    module->Initialize();
    Ref<IModuleList> modules(MakeRef<TModuleList>().get());
    modules->Add(Ref<IModule>(static_cast<IModule*>(module.get())));
    instance.SetModules(modules);
    double seconds[2] = {0, 0};
    int items = 0;
    std::int64_t total = 0;
    for (double& s : seconds) {
        const auto start = std::chrono::steady_clock::now();
        Ref<TPlaylist> list = MakeRef<TPlaylist>(&instance);
        list->LoadFromFile(file);
        s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        items = list->GetCount();
        total = 0;
        for (int i = 0; i < items; ++i) {
            total += Query<IPlaylistItem>(list->GetItem(i))->GetDuration().count();
        }
        WaitIdle();
    }
    std::printf("= %.3f %.3f %d %llu %lld\n", seconds[0], seconds[1], items,
                static_cast<unsigned long long>(AutoCueAnalyses()), static_cast<long long>(total));
    instance.SetModules(nullptr);
    return 0;
}

// The fair peer of the analysing load: one process, FFmpeg's own libraries called in it, on as
// many threads as the program's analysis uses (the cores this process may run on). Per file the
// bare analysis: open and probe it, read its tags, and decode it once, finding the first sample
// above the cue-in level, the last ones above the fade-out and cue-out levels, and the length
// from the frames decoded (the encoder delay and padding skipped, as the program plays it).
// The program reads the same files forward to the first sound and backward in blocks of
// 131,072 frames (3 s) from the end, which for files under two blocks covers them whole too.
struct TPeerFile {
    bool ok = false;
    std::int64_t frames = 0;
    int rate = 0;
    std::int64_t cueIn = -1;
    std::int64_t fadeOut = -1;
    std::int64_t cueOut = -1;
    std::size_t tags = 0;
};

TPeerFile PeerAnalyse(const std::string& file) {
    TPeerFile out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        return out;
    }
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        // The tags a load shows: title, artist and the rest, from the container and the stream.
        for (AVDictionary* tags : {format->metadata, format->streams[stream]->metadata}) {
            for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX));) {
                out.tags += std::string(e->value).size() > 0 ? 1 : 0;
            }
        }
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0) {
            constexpr float inLevel = 1e-10f;  // -200 dB
            const float fadeLevel = static_cast<float>(std::pow(10.0, -30 / 20.0));
            constexpr float outLevel = 1e-10f; // -200 dB
            out.rate = codec->sample_rate;
            const auto take = [&] {
                while (avcodec_receive_frame(codec, frame) >= 0) {
                    const int channels = frame->ch_layout.nb_channels;
                    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
                    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
                        for (int i = 0; i < frame->nb_samples; ++i) {
                            float peak = 0;
                            for (int c = 0; c < channels; ++c) {
                                const float* data = reinterpret_cast<const float*>(frame->extended_data[planar ? c : 0]);
                                peak = std::max(peak, std::fabs(planar ? data[i] : data[i * channels + c]));
                            }
                            const std::int64_t at = out.frames + i;
                            if (out.cueIn < 0 && peak > inLevel) {
                                out.cueIn = at;
                            }
                            if (peak > fadeLevel) {
                                out.fadeOut = at + 1;
                            }
                            if (peak > outLevel) {
                                out.cueOut = at + 1;
                            }
                        }
                    }
                    out.frames += frame->nb_samples;
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
                    take();
                }
                av_packet_unref(packet);
            }
            avcodec_send_packet(codec, nullptr);
            take();
            out.ok = out.frames > 0;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return out;
}

// Analyses the files named one a line in `names` on AnalysisWorkers() threads and prints
// "= <seconds> <files analysed> <total length in 100 ns units> <the same of whole seconds a
// file>": an MP3 item shows its length in whole seconds.
int FFmpegPeerChild(const std::string& names) {
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> files;
    {
        std::ifstream in(names);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                files.push_back(line);
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<int> analysed{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> wholeSeconds{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < AnalysisWorkers(); ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                const TPeerFile found = PeerAnalyse(files[i]);
                if (found.ok && found.rate > 0) {
                    analysed.fetch_add(1);
                    total.fetch_add(found.frames * 10'000'000 / found.rate);
                    wholeSeconds.fetch_add(found.frames / found.rate * 10'000'000);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("= %.3f %d %lld %lld\n", seconds, analysed.load(), static_cast<long long>(total.load()),
                static_cast<long long>(wholeSeconds.load()));
    return 0;
}

// Real files: a few short MP3s of music-like sound (a tone with silence around it, so each
// has cue points to find), made by ffmpeg and copied to as many names as the list needs.
void AnalysisFigures() {
    const char* sizeVariable = std::getenv("ONDAVERA_BENCH_ANALYSIS_FILES");
    const int asked = sizeVariable ? std::atoi(sizeVariable) : 50'000;
    const int large = std::max(3000, asked);
    std::vector<int> counts{3000};
    if (asked > 3000) {
        counts.push_back(large);
    }
    const fs::path folder = fs::temp_directory_path() / ("list_scaling_audio_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    constexpr int Kinds = 8;
    std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10";
    for (int k = 0; k < Kinds; ++k) {
        make += " -ac 2 -af atrim=0:" + std::to_string(2 + k % 3) + ",adelay=" + std::to_string(100 + 50 * k) +
                ":all=1,apad=pad_dur=0.3 -c:a libmp3lame -b:a 128k -metadata title=Song" + std::to_string(k) +
                " -metadata artist=Artist" + std::to_string(k) + " '" + (folder / ("kind" + std::to_string(k) + ".mp3")).string() + "'";
    }
    if (std::system(make.c_str()) != 0) {
        std::printf("analysis: ffmpeg failed\n");
        return;
    }
    std::uintmax_t bytes = 0;
    for (int i = 0; i < large; ++i) {
        const fs::path target = folder / ("Artist " + std::to_string(i % 97) + " -- Song " + std::to_string(i) + ".mp3");
        fs::copy_file(folder / ("kind" + std::to_string(i % Kinds) + ".mp3"), target);
        bytes += fs::file_size(target);
    }
    std::printf("analysis_files: %d short MP3s (2-4 s, 128 kbit/s, %.0f KiB each on average)\n", large,
                static_cast<double>(bytes) / large / 1024);
    std::printf("analysis_workers: %u\n", AnalysisWorkers());
    for (int count : counts) {
        const std::string list = (folder / ("list" + std::to_string(count) + ".m3u")).string();
        const std::string names = (folder / ("names" + std::to_string(count) + ".txt")).string();
        {
            std::ofstream m3u(list);
            std::ofstream plain(names);
            m3u << "#EXTM3U\n";
            for (int i = 0; i < count; ++i) {
                const std::string name = "Artist " + std::to_string(i % 97) + " -- Song " + std::to_string(i) + ".mp3";
                m3u << name << "\n";
                plain << (folder / name).string() << "\n";
            }
        }
        // The peer in a process of its own, as the program's load is, on the same cores.
        double peer = -1;
        int peerItems = 0;
        long long peerTotal = 0;
        long long peerWhole = 0;
        const std::string peerCommand = fs::read_symlink("/proc/self/exe").string() + " --ffmpeg-peer '" + names + "'";
        if (FILE* child = ::popen(peerCommand.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, child)) {
                std::sscanf(line, "= %lf %d %lld %lld", &peer, &peerItems, &peerTotal, &peerWhole);
            }
            ::pclose(child);
        }
        double first = -1;
        double again = -1;
        int items = 0;
        unsigned long long analyses = 0;
        long long total = 0;
        const std::string command = fs::read_symlink("/proc/self/exe").string() + " --analysis '" + list + "'";
        if (FILE* child = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, child)) {
                std::sscanf(line, "= %lf %lf %d %llu %lld", &first, &again, &items, &analyses, &total);
            }
            ::pclose(child);
        }
        std::printf("analysis_%d_items: %d\nanalysis_%d_decoded: %llu\n", count, items, count, analyses);
        std::printf("analysis_%d_first_load_s: %.2f\nanalysis_%d_repeat_load_s: %.2f\n", count, first, count, again);
        // Both sides must have found the same files and lengths: the program's item lengths
        // (whole seconds for an MP3) against the frames FFmpeg decoded.
        std::printf("analysis_%d_total_length_s: %.1f\nanalysis_%d_ffmpeg_peer_items: %d\n"
                    "analysis_%d_ffmpeg_peer_total_length_s: %.1f (%.1f exact)\nanalysis_%d_same_output: %s\n",
                    count, total / 1e7, count, peerItems, count, peerWhole / 1e7, peerTotal / 1e7, count,
                    peerItems == items && peerWhole == total ? "yes" : "no");
        std::printf("analysis_%d_ffmpeg_peer_s: %.2f\nanalysis_%d_first_over_peer: %.2f\n", count, peer, count,
                    peer > 0 ? first / peer : -1);
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace ondavera

int main(int argc, char** argv) {
    using namespace ondavera;
    // Each figure shows as soon as it is measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    xmlInitParser();
    if (argc == 3 && (std::string(argv[1]) == "--fresh" || std::string(argv[1]) == "--fresh-bare")) {
        return FreshChild(argv[2], std::string(argv[1]) == "--fresh-bare");
    }
    if (argc == 3 && std::string(argv[1]) == "--analysis") {
        return AnalysisChild(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "--ffmpeg-peer") {
        return FFmpegPeerChild(argv[2]);
    }
    const char* onlyVariable = std::getenv("ONDAVERA_BENCH_ONLY");
    const std::string only = onlyVariable ? onlyVariable : "";
    const auto runs = [&](const char* part) { return only.empty() || only == part; };
    std::printf("empty_peak_KiB: %ld\n", MaxRssKiB());
    if (runs("m3u")) {
        Figures({"m3u", ".m3u", [](const std::string& file, int items) { WriteText(file, M3UText(items)); }});
    }
    if (runs("digas")) {
        Figures({"digas", ".xml", [](const std::string& file, int items) { WriteText(file, DigASText(items)); }});
    }
    if (runs("playlist")) {
        Figures({"playlist", ".vqp", WritePlaylistFile});
    }
    if (runs("command")) {
        CommandFigures();
    }
    if (runs("replace")) {
        ReplaceFigures();
    }
    if (runs("analysis")) {
        AnalysisFigures();
    }
    const char* quick = std::getenv("ONDAVERA_BENCH_QUICK");
    if ((!quick || std::string(quick) != "1") && runs("million")) {
        const std::string file = BenchFile("list_scaling_million", ".m3u");
        const std::string text = M3UText(1'000'000);
        WriteText(file, text);
        const auto lines = std::count(text.begin(), text.end(), '\n');
        const double seconds = MedianSeconds([&] { return Load(file); }, 1);
        std::printf("m3u_1000000_file_bytes: %lld\nm3u_1000000_lines: %lld\nm3u_1000000_load_s: %.2f\n"
                    "m3u_1000000_us_per_item: %.2f\n",
                    static_cast<long long>(fs::file_size(file)), static_cast<long long>(lines), seconds,
                    seconds * 1e6 / 1'000'000);
        const TFreshRun fresh = FreshRun(file);
        std::printf("m3u_1000000_fresh_process_us_per_item: %.2f\n", fresh.seconds * 1e6 / 1'000'000);
        std::printf("m3u_1000000_peak_KiB: %ld\nm3u_1000000_peak_bytes_per_item: %.0f\n", fresh.peakKiB,
                    fresh.peakKiB * 1024.0 / 1'000'000);
        fs::remove(file);
    }
    return 0;
}
