// Two measures of the audio layer. Prints "name: value" lines.
//   audio_render_bench --mixdown <out.wav> <crossfade seconds> <file>...
//     The mixdown of a crossfaded playlist, as a station makes one offline, into a 16-bit WAV file
//     at 44.1 kHz. Each item starts where the one before it begins to fade out (linear fades over
//     the crossfade). The list's timeline is cut into four parts (the MIXDOWN_PARTS variable
//     overrides), at points inside items that play alone at the output's rate, where a seek is
//     sample-exact. Each part is a stepped render on a capture output of its own: the items' syncs
//     tell, a block ahead, the frame where the next item fades in; the render stops on that frame,
//     the crossfade is started between blocks, and the render goes on. The parts run at once, so
//     the coming items decode in parallel; each part's samples move into the first part's file as
//     soon as it is done. The result is the same, sample for sample, whatever the number of parts.
//   audio_render_bench --null <seconds> <file>...
//     Plays every file at once on the clock-paced null output for that long: the CPU the process
//     used meanwhile, in percent of one core (in all and per channel), the output's underruns and
//     the periods it rendered late.
#include "audio/layer/capture_output.h"
#include "audio/layer/engine.h"
#include "audio/layer/mixer.h"
#include "audio/layer/null_output.h"
#include "audio/layer/stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 16384;
// How long before its crossfade an item is opened: time for the pool to decode it ahead.
constexpr oa::Frames kPreload = 10 * kRate;

// One item of the list on the output's timeline: it starts where the one before it begins to fade
// out, and fades out over the crossfade before its end.
struct Item {
    std::string file;
    oa::Frames length = 0; // at the output rate, as the header gives it
    bool resampled = false;
    oa::Frames start = 0;
    oa::Frames fadeFrom = 0; // source frame where the next item fades in
};

// Renders frames [from, to) of the list's timeline (to < 0: to the end of the last item) into a
// 16-bit WAV file: a stepped render on a capture output of its own. The syncs' callbacks (event
// thread) only note what happened; between blocks this thread acts on the notes, and the render
// of a block returns after they ran, so every change lands on a known frame.
class Part {
public:
    Part(oa::Engine& engine, const std::vector<Item>& items, oa::Frames crossfade, oa::Frames from, oa::Frames to,
         std::string wav)
        : engine_(engine), items_(items), crossfade_(crossfade), from_(from), to_(to), wav_(std::move(wav)),
          streams_(items.size()) {}

    // Creates the WAV file and the output; true when they are ready.
    bool open() {
        oa::CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.sink = oa::CaptureConfig::Sink::WavFile;
        cfg.wavPath = wav_;
        cfg.wavPcm16 = true;
        cfg.blockFrames = kBlock;
        auto out = oa::CaptureOutput::create(engine_, cfg);
        auto mixer = engine_.createMixer({kRate, 2}, kBlock);
        if (!out || !mixer) {
            std::fprintf(stderr, "cannot create the output: %s\n", out ? mixer.text().c_str() : out.text().c_str());
            return false;
        }
        (*out)->attach(*mixer, 0);
        out_ = std::move(out.value());
        mixer_ = *mixer;
        return true;
    }

    // Its own thread, after open(): true when it rendered its range; end() then tells where the
    // list ended.
    bool run() {
        // The item sounding at `from`; a range never begins inside a crossfade.
        std::size_t first = 0;
        while (first + 1 < items_.size() && items_[first + 1].start <= from_) {
            ++first;
        }
        if (!load(first, from_ - items_[first].start)) {
            return false;
        }
        streams_[first]->resume();
        const oa::Frames limit = to_ < 0 ? -1 : to_ - from_;
        oa::Frames rendered = 0;
        oa::Frames fadeAt = -1;
        std::size_t fadeIn = 0;
        while (end_ < 0 && rendered != limit) {
            oa::Frames n = kBlock;
            if (fadeAt >= 0) {
                n = std::min(n, fadeAt - rendered);
            }
            if (limit >= 0) {
                n = std::min(n, limit - rendered);
            }
            if (n > 0) {
                if (out_->render(n) != oa::Err::Ok) {
                    std::fprintf(stderr, "render failed\n");
                    return false;
                }
                rendered += n;
            }
            std::vector<Note> notes;
            {
                std::lock_guard lock(mutex_);
                notes.swap(notes_);
            }
            std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.frame < b.frame; });
            for (const Note& note : notes) {
                switch (note.kind) {
                case Note::Load:
                    if (!load(note.item, 0)) {
                        return false;
                    }
                    break;
                case Note::FadeAt:
                    fadeAt = std::max(note.frame, rendered);
                    fadeIn = note.item;
                    break;
                case Note::Ended:
                    mixer_->remove(streams_[note.item]);
                    streams_[note.item].reset();
                    if (note.item + 1 == items_.size()) {
                        end_ = from_ + note.frame;
                    }
                    break;
                }
            }
            if (fadeAt >= 0 && fadeAt == rendered) {
                if (const oa::StreamPtr& current = streams_[fadeIn - 1]) {
                    current->slideVolumeFrames(0.0f, crossfade_);
                }
                const oa::StreamPtr& next = streams_[fadeIn];
                next->setVolume(0.0f);
                next->slideVolumeFrames(1.0f, crossfade_);
                next->resume();
                fades_.push_back(from_ + fadeAt);
                fadeAt = -1;
            }
        }
        return out_->close() == oa::Err::Ok;
    }

    // Where the last item ended on the timeline, -1 when it is not in this range.
    oa::Frames end() const { return end_; }
    const std::vector<oa::Frames>& fades() const { return fades_; }
    const std::string& wav() const { return wav_; }

private:
    struct Note {
        enum Kind { Load, FadeAt, Ended } kind;
        std::size_t item;
        oa::Frames frame; // of this part's output
    };

    void note(Note n) {
        std::lock_guard lock(mutex_);
        notes_.push_back(n);
    }

    // This thread: opens an item into the mixer, paused, from source frame `offset`, so the pool
    // decodes it ahead.
    bool load(std::size_t i, oa::Frames offset) {
        if (streams_[i]) {
            return true;
        }
        const Item& item = items_[i];
        auto opened = engine_.openFile(item.file, oa::StreamFlags{kRate, false});
        if (!opened) {
            std::fprintf(stderr, "%s: %s\n", item.file.c_str(), opened.text().c_str());
            return false;
        }
        oa::StreamPtr s = opened.value();
        if (offset > 0 && s->setPosition(offset) != oa::Err::Ok) {
            std::fprintf(stderr, "%s: cannot start at %lld\n", item.file.c_str(), static_cast<long long>(offset));
            return false;
        }
        bool loadNext = false;
        if (i + 1 < items_.size()) {
            const oa::Frames preload = std::max<oa::Frames>(0, item.fadeFrom - kPreload);
            if (preload < offset) {
                loadNext = true;
            } else {
                s->setSync({oa::SyncType::Pos, preload, true, true},
                           [this, i](const oa::SyncEvent& e) { note({Note::Load, i + 1, e.deviceFrame}); });
            }
            // A block ahead, so the render can stop exactly where the fade begins.
            const oa::Frames fadeFrom = item.fadeFrom;
            s->setSync({oa::SyncType::Pos, std::max<oa::Frames>(0, fadeFrom - kBlock), true, true},
                       [this, i, fadeFrom](const oa::SyncEvent& e) {
                           note({Note::FadeAt, i + 1, e.deviceFrame + (fadeFrom - e.pos)});
                       });
        }
        s->setSync({oa::SyncType::End, 0, true, true},
                   [this, i](const oa::SyncEvent& e) { note({Note::Ended, i, e.deviceFrame}); });
        if (mixer_->add(s, {}, true) != oa::Err::Ok) {
            std::fprintf(stderr, "%s: cannot join the mixer\n", item.file.c_str());
            return false;
        }
        streams_[i] = std::move(s);
        return !loadNext || load(i + 1, 0);
    }

    oa::Engine& engine_;
    const std::vector<Item>& items_;
    oa::Frames crossfade_;
    oa::Frames from_;
    oa::Frames to_;
    std::string wav_;
    std::unique_ptr<oa::CaptureOutput> out_;
    oa::MixerPtr mixer_;
    std::vector<oa::StreamPtr> streams_;
    std::vector<oa::Frames> fades_;
    oa::Frames end_ = -1;
    std::mutex mutex_;
    std::vector<Note> notes_;
};

// The list's timeline from the items' header lengths.
bool planList(oa::Engine& engine, const std::vector<std::string>& files, oa::Frames crossfade,
              std::vector<Item>& items) {
    oa::Frames start = 0;
    for (const auto& f : files) {
        auto native = engine.openFile(f);
        auto s = native ? engine.openFile(f, oa::StreamFlags{kRate, false}) : native;
        if (!s) {
            std::fprintf(stderr, "%s: %s\n", f.c_str(), s.text().c_str());
            return false;
        }
        Item item;
        item.file = f;
        item.length = (*s)->length();
        item.resampled = (*native)->info().format.rate != kRate;
        item.start = start;
        item.fadeFrom = std::max<oa::Frames>(0, item.length - crossfade);
        start += item.fadeFrom;
        items.push_back(item);
    }
    return true;
}

// Where to cut the timeline into `parts` ranges of about equal length: inside an item that plays
// alone and is not resampled (its seek is then sample-exact), so each range renders on its own
// and their concatenation is the render of the whole.
std::vector<oa::Frames> cutPoints(const std::vector<Item>& items, oa::Frames crossfade, int parts) {
    const oa::Frames total = items.back().start + items.back().length;
    std::vector<oa::Frames> cuts{0};
    for (int p = 1; p < parts; ++p) {
        const oa::Frames want = total * p / parts;
        oa::Frames best = -1;
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].resampled) {
                continue;
            }
            const oa::Frames lo = items[k].start + (k > 0 ? crossfade : 0) + 1;
            const oa::Frames hi = items[k].start + items[k].fadeFrom - kBlock - 1;
            if (lo > hi) {
                continue;
            }
            const oa::Frames at = std::clamp(want, lo, hi);
            if (best < 0 || std::llabs(at - want) < std::llabs(best - want)) {
                best = at;
            }
        }
        if (best > cuts.back()) {
            cuts.push_back(best);
        }
    }
    return cuts;
}

// Where the sample data of a WAV file that libsndfile wrote begins: plain RIFF chunk handling.
bool findData(int fd, std::uint64_t& sizeAt, std::uint64_t& start, std::uint64_t& size) {
    unsigned char head[12];
    if (pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    std::uint64_t at = 12;
    unsigned char chunk[8];
    while (pread(fd, chunk, 8, static_cast<off_t>(at)) == 8) {
        std::uint32_t n = 0;
        std::memcpy(&n, chunk + 4, 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            sizeAt = at + 4;
            start = at + 8;
            size = n;
            return true;
        }
        at += 8 + n + (n & 1);
    }
    return false;
}

// Moves the sample data of a part's WAV file into the list's file at output frame `at`, inside
// the kernel, while the parts before it still render; the part's file goes.
bool placePart(const std::string& target, const std::string& part, oa::Frames at) {
    const int out = open(target.c_str(), O_RDWR);
    const int in = open(part.c_str(), O_RDONLY);
    std::uint64_t sizeAt = 0, start = 0, size = 0, targetStart = 0, unused = 0;
    bool ok = out >= 0 && in >= 0 && findData(in, sizeAt, start, size) && findData(out, sizeAt, targetStart, unused);
    auto inOff = static_cast<loff_t>(start);
    auto outOff = static_cast<loff_t>(targetStart + static_cast<std::uint64_t>(at) * 4);
    for (std::uint64_t left = size; ok && left > 0;) {
        const ssize_t n = copy_file_range(in, &inOff, out, &outOff, left, 0);
        ok = n > 0;
        left -= ok ? static_cast<std::uint64_t>(n) : 0;
    }
    if (in >= 0) {
        close(in);
    }
    unlink(part.c_str());
    return (out < 0 || close(out) == 0) && ok;
}

// Ends the list's file at `frames`: the last part ran on to the end of its last block, and the
// first part's header counts its own frames only.
bool finishList(const std::string& target, oa::Frames frames) {
    const int fd = open(target.c_str(), O_RDWR);
    std::uint64_t sizeAt = 0, start = 0, size = 0;
    bool ok = fd >= 0 && findData(fd, sizeAt, start, size);
    const auto dataSize32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * 4);
    const auto riffSize32 = static_cast<std::uint32_t>(start + dataSize32 - 8);
    ok = ok && ftruncate(fd, static_cast<off_t>(start + dataSize32)) == 0 &&
         pwrite(fd, &dataSize32, 4, static_cast<off_t>(sizeAt)) == 4 && pwrite(fd, &riffSize32, 4, 4) == 4;
    return (fd < 0 || close(fd) == 0) && ok;
}

int mixdown(const std::string& target, double crossfadeSeconds, std::vector<std::string> files, int parts) {
    const auto t0 = std::chrono::steady_clock::now();
    const oa::Frames crossfade = static_cast<oa::Frames>(crossfadeSeconds * kRate + 0.5);
    oa::EngineConfig config;
    config.decodeThreads = parts + 1; // a stream per part, and one more fading in
    oa::Engine engine(config);
    std::vector<Item> items;
    if (!planList(engine, files, crossfade, items)) {
        return 1;
    }
    std::vector<oa::Frames> cuts = cutPoints(items, crossfade, parts);
    std::vector<std::unique_ptr<Part>> ranges;
    for (std::size_t p = 0; p < cuts.size(); ++p) {
        const oa::Frames to = p + 1 < cuts.size() ? cuts[p + 1] : -1;
        ranges.push_back(std::make_unique<Part>(engine, items, crossfade, cuts[p], to,
                                                p == 0 ? target : target + ".part" + std::to_string(p)));
    }
    // The first part's file becomes the list's: it exists before any other part is placed in it.
    for (const auto& r : ranges) {
        if (!r->open()) {
            return 1;
        }
    }
    std::vector<char> ok(ranges.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < ranges.size(); ++p) {
        threads.emplace_back([&, p] {
            ok[p] = ranges[p]->run() && (p == 0 || placePart(target, ranges[p]->wav(), cuts[p])) ? 1 : 0;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const oa::Frames end = ranges.back()->end();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end() || end < 0 || !finishList(target, end)) {
        std::fprintf(stderr, "mixdown failed\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("items: %zu\n", items.size());
    std::printf("parts: %zu\n", ranges.size());
    std::printf("frames: %lld\n", static_cast<long long>(end));
    std::printf("seconds: %.3f\n", seconds);
    std::printf("realtime_factor: %.1f\n", static_cast<double>(end) / kRate / seconds);
    std::printf("peak_rss_kb: %ld\n", ru.ru_maxrss);
    std::printf("cuts:");
    for (oa::Frames c : cuts) {
        std::printf(" %lld", static_cast<long long>(c));
    }
    std::printf("\n");
    std::printf("fades_at:");
    for (const auto& r : ranges) {
        for (oa::Frames f : r->fades()) {
            std::printf(" %lld", static_cast<long long>(f));
        }
    }
    std::printf("\n");
    return 0;
}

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
    std::printf("null_realtime_priority: %s\n", (*out)->realtime() ? "yes" : "no");
    std::printf("null_cpu_percent: %.2f\n", percent);
    std::printf("null_cpu_percent_per_channel: %.3f\n", percent / static_cast<double>(streams.size()));
    std::printf("null_underruns: %llu\n", static_cast<unsigned long long>((*out)->underruns()));
    std::printf("null_late_periods: %llu\n", static_cast<unsigned long long>((*out)->latePeriods()));
    std::printf("null_periods: %llu\n", static_cast<unsigned long long>((*out)->periodsRendered()));
    std::printf("null_peak: %.4f\n", (*out)->peak());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--null" && argc >= 4) {
        return playOnNull(std::atof(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    if (mode == "--mixdown" && argc >= 5) {
        // Four parts, however many cores: they differ in cost (MP3, resampled items), and more
        // parts than cores let the scheduler even the load out, where one per core waits for the
        // dearest. Past four the memory grows faster than the speed.
        int parts = 4;
        if (const char* p = std::getenv("MIXDOWN_PARTS")) {
            parts = std::clamp(std::atoi(p), 1, 64);
        }
        return mixdown(argv[2], std::atof(argv[3]), std::vector<std::string>(argv + 4, argv + argc), parts);
    }
    std::fprintf(stderr,
                 "usage: %s --mixdown <out.wav> <crossfade seconds> <file>...\n"
                 "       %s --null <seconds> <file>...\n",
                 argv[0], argv[0]);
    return 2;
}
