#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ogg pages carry a checksum over the page (its own field zeroed), which FFmpeg checks: a page
// whose bytes changed is dropped before any decoder sees it. Summing the pages of a mutant again
// lets its bytes reach the Vorbis decoder, as a crafted file's would. A page cut short stays.
void resumOggPages(std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    constexpr std::size_t kHeader = 27;
    constexpr std::size_t kSumAt = 22;
    for (std::size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4)) {
        if (at + kHeader > bytes.size()) {
            break;
        }
        const std::size_t tableEnd = at + kHeader + byte(at + kHeader - 1);
        if (tableEnd > bytes.size()) {
            break;
        }
        std::size_t length = tableEnd - at;
        for (std::size_t k = at + kHeader; k < tableEnd; ++k) {
            length += byte(k);
        }
        if (at + length > bytes.size()) {
            break;
        }
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + kSumAt), 4, '\0');
        std::uint32_t sum = 0;
        for (std::size_t k = at; k < at + length; ++k) {
            sum = (sum << 8) ^ table[((sum >> 24) & 0xff) ^ byte(k)];
        }
        for (int k = 0; k < 4; ++k) {
            bytes[at + kSumAt + static_cast<std::size_t>(k)] = static_cast<char>((sum >> (8 * k)) & 0xff);
        }
    }
}

// Where the first page that ends an audio packet starts (header pages have granule position 0).
std::size_t firstAudioPage(const std::string& bytes) {
    for (std::size_t at = bytes.find("OggS"); at != std::string::npos && at + 14 <= bytes.size();
         at = bytes.find("OggS", at + 4)) {
        if (bytes.compare(at + 6, 8, std::string(8, '\0')) != 0) {
            return at;
        }
    }
    return 0;
}

// Every sample a real number within full scale.
::testing::AssertionResult safeForSpeakers(const std::vector<float>& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!std::isfinite(s[i]) || std::fabs(s[i]) > 1.0f) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << s[i];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(HostileFile, NonNumbersBecomeSilenceAndTheMixIsClampedToFullScale) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float pattern[] = {nan, inf, -inf, 1e6f, -1e6f, 0.5f};
    const float heard[] = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f};
    writeAudio(dir / "wild.wav", Kind::WavFloat, kRate, 2, 600, [&](Frames f, int) { return pattern[f % 6]; });
    writeAudio(dir / "dc.wav", Kind::WavFloat, kRate, 2, 600, [](Frames, int) { return 0.75f; });

    Rig rig;
    auto wild = rig.open(dir / "wild.wav");
    rig.mixer->add(wild);
    auto out = rig.render(600);
    for (Frames f = 0; f < 600; ++f) {
        ASSERT_EQ(out[2 * f], heard[f % 6]) << f;
        ASSERT_EQ(out[2 * f + 1], heard[f % 6]) << f;
    }

    // Two loud sources together, and a gain no number can hold.
    auto a = rig.open(dir / "dc.wav");
    auto b = rig.open(dir / "dc.wav");
    rig.mixer->add(a);
    rig.mixer->add(b);
    out = rig.render(100);
    EXPECT_EQ(out[0], 1.0f);
    a->setGain(std::numeric_limits<float>::infinity());
    b->setGain(0.0f);
    out = rig.render(100);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(safeForSpeakers(rig.out->samples()));
}

TEST(HostileFile, RandomDataTakenForMp3NeverGoesPastFullScale) {
    // Random bytes behind valid MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz, 417 bytes
    // a frame), each frame mono or stereo at random: what such data decodes to is anything.
    TempDir dir;
    std::mt19937 rng(17);
    std::string data;
    for (int frame = 0; frame < 400; ++frame) {
        const bool mono = (rng() & 1) != 0;
        data += std::string{'\xff', '\xfb', '\x90', mono ? '\xc4' : '\x04'};
        for (int i = 4; i < 417; ++i) {
            data += static_cast<char>(rng() & 0xff);
        }
    }
    writeBytes(dir / "noise.mp3", data);
    Rig rig(kRate, 4096);
    auto s = rig.engine.openFile(dir / "noise.mp3");
    ASSERT_TRUE(s) << s.text();
    bool ended = false;
    (*s)->setSync({SyncType::End}, [&](const SyncEvent&) { ended = true; });
    rig.mixer->add(*s);
    for (int i = 0; i < 40 && !ended; ++i) {
        rig.render(kRate / 2);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(safeForSpeakers(rig.out->samples()));
}

// Rewrites the rate fields of a canonical 44-byte WAV header.
void setWavRate(std::string& wav, std::uint32_t rate, int blockAlign) {
    const std::uint32_t byteRate = rate * static_cast<std::uint32_t>(blockAlign);
    std::memcpy(wav.data() + 24, &rate, 4);
    std::memcpy(wav.data() + 28, &byteRate, 4);
}

TEST(HostileFile, RatesNoRealAudioUsesAreRefusedAtOpen) {
    TempDir dir;
    writeRamp(dir / "base.wav", Kind::Wav16, 8000, 2, 4000);
    const std::string base = readBytes(dir / "base.wav");
    ASSERT_EQ(base.substr(12, 4), "fmt ");
    const struct {
        std::uint32_t rate;
        bool opens;
    } cases[] = {{1, false},     {999, false},     {1000, true},      {8000, true},
                 {384000, true}, {384001, false}, {4000000, false}, {0x7fffffff, false}};
    Engine engine;
    for (const auto& c : cases) {
        std::string wav = base;
        setWavRate(wav, c.rate, 4);
        const auto path = dir / ("rate-" + std::to_string(c.rate) + ".wav");
        writeBytes(path, wav);
        auto s = engine.openFile(path);
        EXPECT_EQ(s.ok(), c.opens) << c.rate << ": " << (s ? "opened" : s.text());
        if (s) {
            EXPECT_EQ((*s)->info().format.rate, static_cast<int>(c.rate));
        } else {
            EXPECT_EQ(s.error(), Err::FileForm) << c.rate;
        }
    }
}

TEST(HostileFile, ListsThatNameOtherFilesAreNotPlayed) {
    TempDir dir;
    writeAudio(dir / "secret.wav", Kind::Wav16, kRate, 2, kRate, [](Frames, int) { return 0.5f; });
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"concat.mp3", "ffconcat version 1.0\nfile secret.wav\n"},
        {"concat-absolute.mp3", "ffconcat version 1.0\nfile '" + (dir / "secret.wav").string() + "'\n"},
        {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsecret.wav\n#EXT-X-ENDLIST\n"},
    };
    Engine engine;
    for (const auto& c : cases) {
        writeBytes(dir / c.name, c.text);
        auto s = engine.openFile(dir / c.name);
        EXPECT_FALSE(s) << c.name << " opened";
        if (!s) {
            EXPECT_EQ(s.error(), Err::FileForm) << c.name << ": " << s.text();
        }
        auto u = engine.openUser(std::make_unique<MemorySource>(c.text), {}, c.name);
        EXPECT_FALSE(u) << c.name << " opened from bytes";
    }
    // The audio itself still opens, by a name FFmpeg could take for a URL too.
    std::filesystem::copy_file(dir / "secret.wav", dir / "http:secret.wav");
    auto s = engine.openFile(dir / "http:secret.wav");
    ASSERT_TRUE(s) << s.text();
    EXPECT_EQ((*s)->length(), kRate);
}

// Byte mutations of small files of every format: flipped bytes anywhere (headers included), runs
// of garbage, pieces of another file spliced in, cut ends. Each must open or be refused, and play
// to its end without a crash, a hang or a sample past full scale. The seed is fixed, so a failure
// comes back on every run. One format per test: all of them in one run for minutes under
// ThreadSanitizer on a busy machine.
class HostileFormat : public testing::TestWithParam<std::string> {};

TEST_P(HostileFormat, MutatedFilesPlayHarmlessly) {
    const std::string format = GetParam();
    TempDir dir;
    struct Base {
        std::string name;
        std::string format;
        std::string bytes;
    };
    std::vector<Base> bases;
    const struct {
        const char* encoder;
        const char* ext;
    } formats[] = {
        {"libmp3lame", "mp3"}, {"mp2", "mp2"}, {"libvorbis", "ogg"}, {"flac", "flac"}, {"pcm_s16le", "wav"},
    };
    // One run of ffmpeg lists its encoders and one writes every base file: starting it costs more
    // than encoding half a second.
    const auto listing = dir / "encoders.txt";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -encoders > '" + listing.string() + "' 2>/dev/null").c_str()), 0);
    const std::string encoders = readBytes(listing);
    auto have = [&](const char* encoder) { return encoders.find(std::string(" ") + encoder + " ") != std::string::npos; };
    std::vector<std::string> outputs;
    for (const auto& f : formats) {
        if (!have(f.encoder)) {
            continue;
        }
        for (const char* layout : {"mono", "stereo"}) {
            const std::string name = std::string(layout) + "." + f.ext;
            const std::string label = "[o" + std::to_string(bases.size()) + "]";
            outputs.insert(outputs.end(), {"-map", label, "-ac", layout == std::string("mono") ? "1" : "2", "-ar",
                                           f.ext == std::string("mp2") ? "48000" : "44100", "-c:a", f.encoder});
            if (f.ext == std::string("ogg")) {
                // Pages of 100 ms: a mutant that loses a page still has others to play.
                outputs.insert(outputs.end(), {"-page_duration", "100000"});
            }
            outputs.push_back((dir / name).string());
            bases.push_back({name, f.ext, {}});
        }
    }
    ASSERT_FALSE(bases.empty());
    // The other formats' files are written too: their pieces are spliced into this format's.
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (bases[i].format == format) {
            mine.push_back(i);
        }
    }
    if (mine.empty()) {
        GTEST_SKIP() << "ffmpeg cannot encode " << format;
    }
    std::string graph = "amix=inputs=2,asplit=" + std::to_string(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
        graph += "[o" + std::to_string(i) + "]";
    }
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.5",
                                  "-f", "lavfi", "-i", "anoisesrc=amplitude=0.2:duration=0.5:sample_rate=44100",
                                  "-filter_complex", graph};
    args.insert(args.end(), outputs.begin(), outputs.end());
    ASSERT_TRUE(runFfmpeg(args));
    for (Base& base : bases) {
        base.bytes = readBytes(dir / base.name);
        ASSERT_FALSE(base.bytes.empty()) << base.name;
    }

    std::mt19937 rng(400);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
    Engine engine;
    StreamFlags flags;
    flags.rate = kRate;
    // 32 mutants of the format, a quarter of which at least must open: enough to reach its
    // decoder's error paths many times, few enough for seconds under ThreadSanitizer.
    constexpr int kMutantsPerBase = 16;
    int opened = 0;
    for (int i = 0; i < kMutantsPerBase * static_cast<int>(mine.size()); ++i) {
        const Base& base = bases[mine[static_cast<std::size_t>(i) % mine.size()]];
        std::string bytes = base.bytes;
        // Vorbis headers fill much of a small file, and the decoder refuses a file whose headers
        // changed: half the Ogg mutants keep them, so that the changes reach the audio packets.
        std::string kept;
        const bool ogg = base.format == "ogg" && below(2) == 0;
        if (ogg) {
            kept = bytes.substr(0, firstAudioPage(bytes));
            bytes.erase(0, kept.size());
        }
        const int edits = 1 + static_cast<int>(below(8));
        for (int e = 0; e < edits; ++e) {
            switch (below(4)) {
            case 0: // single bytes, often in the headers
                for (int k = 0; k < 8; ++k) {
                    const std::size_t at = below(2) == 0 ? below(std::min<std::size_t>(bytes.size(), 256))
                                                         : below(bytes.size());
                    bytes[at] = static_cast<char>(rng() & 0xff);
                }
                break;
            case 1: { // a run of garbage
                const std::size_t at = below(bytes.size());
                const std::size_t n = std::min(bytes.size() - at, 1 + below(512));
                for (std::size_t k = 0; k < n; ++k) {
                    bytes[at + k] = static_cast<char>(rng() & 0xff);
                }
                break;
            }
            case 2: { // a piece of another file, as concatenation makes
                const Base& other = bases[below(bases.size())];
                const std::size_t from = below(other.bytes.size());
                const std::size_t n = std::min(other.bytes.size() - from, 1 + below(8192));
                bytes.insert(below(bytes.size()), other.bytes, from, n);
                break;
            }
            default: // a cut end
                bytes.resize(1 + below(bytes.size()));
                break;
            }
        }
        if (ogg) {
            bytes.insert(0, kept);
            resumOggPages(bytes);
        }
        const auto path = dir / ("mutant-" + std::to_string(i) + "-" + base.name);
        writeBytes(path, bytes);
        auto s = engine.openFile(path, flags);
        std::filesystem::remove(path);
        if (!s) {
            continue;
        }
        ++opened;
        // A fresh output each time, so memory stays small.
        CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.blockFrames = 4096;
        auto out = CaptureOutput::create(engine, cfg);
        auto mixer = engine.createMixer({kRate, 2});
        ASSERT_TRUE(out && mixer);
        (*out)->attach(*mixer, 0);
        bool ended = false;
        (*s)->setSync({SyncType::End}, [&](const SyncEvent&) { ended = true; });
        ASSERT_EQ((*mixer)->add(*s), Err::Ok);
        for (int k = 0; k < 8 && !ended; ++k) {
            ASSERT_EQ((*out)->render(kRate / 4), Err::Ok) << path.filename();
        }
        EXPECT_TRUE(safeForSpeakers((*out)->samples())) << path.filename();
    }
    // Many mutants still open: the loop really exercised the decoder.
    EXPECT_GE(opened, kMutantsPerBase * 2 / 4);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, HostileFormat, testing::Values("mp3", "mp2", "ogg", "flac", "wav"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace oa::test
