#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace oa::test {
namespace {

constexpr int kRate = 44100;
constexpr double kTone = 660.0;

struct Piece {
    int rate;
    int channels;
};

// One second of the tone, encoded by ffmpeg.
bool encodeTone(const std::filesystem::path& path, const std::string& encoder, Piece p) {
    return runFfmpeg({"-f", "lavfi", "-i",
                      "sine=frequency=" + std::to_string(static_cast<int>(kTone)) +
                          ":sample_rate=" + std::to_string(p.rate) + ":duration=1",
                      "-ac", std::to_string(p.channels), "-c:a", encoder, path.string()});
}

// Byte-wise concatenation, as tools and broken downloads make them: for Ogg this is a chained
// stream, for MP3 a stream whose frames change layout or rate half-way.
void concatenate(const std::filesystem::path& out, const std::vector<std::filesystem::path>& parts) {
    std::ofstream o(out, std::ios::binary);
    for (const auto& p : parts) {
        std::ifstream in(p, std::ios::binary);
        o << in.rdbuf();
    }
}

// Frequency of one channel over [from, from + n) from its upward zero crossings.
double frequency(const std::vector<float>& s, int channel, Frames from, Frames n) {
    int crossings = 0;
    for (Frames i = from + 1; i < from + n; ++i) {
        if (s[2 * (i - 1) + channel] < 0.0f && s[2 * i + channel] >= 0.0f) {
            ++crossings;
        }
    }
    return crossings * static_cast<double>(kRate) / static_cast<double>(n);
}

double rms(const std::vector<float>& s, int channel, Frames from, Frames n) {
    double sum = 0;
    for (Frames i = from; i < from + n; ++i) {
        sum += static_cast<double>(s[2 * i + channel]) * s[2 * i + channel];
    }
    return std::sqrt(sum / static_cast<double>(n));
}

struct FormatCase {
    const char* encoder;
    const char* ext;
    Piece first;
    Piece second;
};

// One test per case: each encodes and decodes on its own, in parallel with the others.
class FormatChange : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatChange, LayoutOrRateChangingMidStreamPlaysOnAtTheRightPitch) {
    const FormatCase& c = GetParam();
    const std::string name = std::string(c.ext) + "-" + std::to_string(c.first.rate) + "x" +
                             std::to_string(c.first.channels) + "-then-" + std::to_string(c.second.rate) + "x" +
                             std::to_string(c.second.channels);
    if (!haveEncoder(c.encoder)) {
        GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    }
    TempDir dir;
    const auto a = dir / (name + "-a." + c.ext);
    const auto b = dir / (name + "-b." + c.ext);
    ASSERT_TRUE(encodeTone(a, c.encoder, c.first)) << name;
    ASSERT_TRUE(encodeTone(b, c.encoder, c.second)) << name;
    const auto joined = dir / (name + "." + c.ext);
    concatenate(joined, {a, b});

    Rig rig(kRate, 4096);
    StreamFlags flags;
    flags.rate = kRate;
    auto s = rig.engine.openFile(joined, flags);
    ASSERT_TRUE(s) << name << ": " << s.text();
    Frames endAt = -1;
    (*s)->setSync({SyncType::End}, [&](const SyncEvent& e) { endAt = e.deviceFrame; });
    rig.mixer->add(*s);
    const auto out = rig.render(3 * kRate);
    // Both seconds play, give or take the codecs' padding.
    EXPECT_NEAR(endAt, 2 * kRate, kRate / 10) << name;
    // Away from the joint: the tone at its pitch on both channels, before and after.
    const Frames window = kRate / 2;
    for (Frames from : {Frames{kRate / 5}, Frames{kRate + kRate / 4}}) {
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(frequency(out, ch, from, window), kTone, 6.0)
                << name << " channel " << ch << " from " << from;
            EXPECT_GT(rms(out, ch, from, window), 0.04) << name << " channel " << ch << " from " << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatChange,
                         ::testing::Values(FormatCase{"libmp3lame", "mp3", {44100, 1}, {44100, 2}},
                                           FormatCase{"libmp3lame", "mp3", {44100, 2}, {44100, 1}},
                                           FormatCase{"libmp3lame", "mp3", {44100, 2}, {48000, 2}},
                                           FormatCase{"libvorbis", "ogg", {44100, 1}, {44100, 2}},
                                           FormatCase{"libvorbis", "ogg", {44100, 2}, {44100, 1}},
                                           FormatCase{"libvorbis", "ogg", {44100, 2}, {48000, 2}}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             const FormatCase& c = info.param;
                             return std::string(c.ext) + "_" + std::to_string(c.first.rate) + "x" +
                                    std::to_string(c.first.channels) + "_then_" + std::to_string(c.second.rate) +
                                    "x" + std::to_string(c.second.channels);
                         });

} // namespace
} // namespace oa::test
