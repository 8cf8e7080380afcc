#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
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
// comes back on every run.
TEST(HostileFile, MutatedFilesOfEveryFormatPlayHarmlessly) {
    TempDir dir;
    struct Base {
        std::string name;
        std::string bytes;
    };
    std::vector<Base> bases;
    const struct {
        const char* encoder;
        const char* ext;
    } formats[] = {
        {"libmp3lame", "mp3"}, {"mp2", "mp2"}, {"libvorbis", "ogg"}, {"flac", "flac"}, {"pcm_s16le", "wav"},
    };
    for (const auto& f : formats) {
        if (!haveEncoder(f.encoder)) {
            continue;
        }
        for (const char* layout : {"mono", "stereo"}) {
            const std::string name = std::string(layout) + "." + f.ext;
            const std::string rate = f.ext == std::string("mp2") ? "48000" : "44100";
            ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=" + rate + ":duration=0.5", "-f", "lavfi",
                                   "-i", "anoisesrc=amplitude=0.2:duration=0.5:sample_rate=" + rate,
                                   "-filter_complex", "amix=inputs=2", "-ac", layout == std::string("mono") ? "1" : "2",
                                   "-c:a", f.encoder, (dir / name).string()}))
                << name;
            bases.push_back({name, readBytes(dir / name)});
        }
    }
    ASSERT_FALSE(bases.empty());

    std::mt19937 rng(400);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
    Engine engine;
    StreamFlags flags;
    flags.rate = kRate;
    int opened = 0;
    for (int i = 0; i < 400; ++i) {
        const Base& base = bases[static_cast<std::size_t>(i) % bases.size()];
        std::string bytes = base.bytes;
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
    // Many mutants still open: the loop really exercised the decoders.
    EXPECT_GT(opened, 100);
}

} // namespace
} // namespace oa::test
