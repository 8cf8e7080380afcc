#include "audio/autocue/auto_cue_analysis.h"

#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ondavera::test {
namespace {

constexpr int Rate = 44100;

// 16-bit stereo: 0.3 s silence, 1.5 s at -6 dB, 1 s at -40 dB, 0.4 s silence; a 441 Hz square
// wave, so the levels are exact in lossless files and the encoders' ripple is plain in lossy ones.
void WriteSource(const std::filesystem::path& path) {
    WriteStereoWav16(path, Rate, Rate * 32 / 10, [](std::int64_t f) {
        const int sign = (f / 50) % 2 == 0 ? 1 : -1;
        std::int16_t v = 0;
        if (f >= Rate * 3 / 10 && f < Rate * 18 / 10) {
            v = static_cast<std::int16_t>(sign * 16384);
        } else if (f >= Rate * 18 / 10 && f < Rate * 28 / 10) {
            v = static_cast<std::int16_t>(sign * 328);
        }
        return StereoSample{v, v};
    });
}

// The positions the analysis gives, pinned per format and request: reading less of a file (the
// forward pass stopping at the first sound, blocks of another size) or a short MP3 decoded once
// from start to end (the default blocks here, not the small ones) must not move any of them.
TEST(AutoCueAnalysisTest, PositionsStayThoseOfAWholeBlockRead) {
    TTempDir dir;
    WriteSource(dir.Path() / "tone.wav");
    const std::string source = (dir.Path() / "tone.wav").string();
    struct TFormat {
        const char* name;
        const char* codec;
    };
    const TFormat formats[] = {{"tone.wav", ""},
                               {"tone.mp3", "-c:a libmp3lame -b:a 128k"},
                               {"tone.flac", "-c:a flac"},
                               {"tone.ogg", "-c:a libvorbis -q:a 4"},
                               {"tone-vbr-mono.mp3", "-ac 1 -ar 48000 -c:a libmp3lame -q:a 2"}};
    for (const TFormat& format : formats) {
        if (*format.codec != '\0') {
            const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + source + "' -bitexact " +
                                        format.codec + " '" + (dir.Path() / format.name).string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << format.name;
        }
    }
    TAutoCueRequest defaults;
    TAutoCueRequest smallBlocks;
    smallBlocks.bufferSamples = 3000;
    TAutoCueRequest loudCueIn;
    loudCueIn.cueInDb = -10;
    loudCueIn.fadeOut = false;
    loudCueIn.cueOut = false;
    TAutoCueRequest noPrescan;
    noPrescan.prescan = false;
    noPrescan.cueOutDb = -50;
    struct TCase {
        const char* file;
        const TAutoCueRequest* request;
        TAutoCueResult expected;
    };
    const TCase cases[] = {
        {"tone.wav", &defaults, {3000000, 17999999, 27999999}},
        {"tone.wav", &smallBlocks, {3000000, 17999999, 27999999}},
        {"tone.wav", &loudCueIn, {3000000, 0, 0}},
        {"tone.wav", &noPrescan, {3000000, 17999999, 27999999}},
        {"tone.mp3", &defaults, {2840816, 18000680, 28154647}},
        {"tone.mp3", &smallBlocks, {2840816, 18000680, 28154647}},
        {"tone.mp3", &loudCueIn, {3000000, 0, 0}},
        {"tone.mp3", &noPrescan, {2840816, 18000680, 27999999}},
        {"tone.flac", &defaults, {3000000, 17999999, 27999999}},
        {"tone.flac", &smallBlocks, {3000000, 0, 0}},
        {"tone.flac", &loudCueIn, {3000000, 0, 0}},
        {"tone.flac", &noPrescan, {3000000, 17999999, 27999999}},
        {"tone.ogg", &defaults, {2960544, 18012925, 28371882}},
        {"tone.ogg", &smallBlocks, {2960544, 18012925, 28371882}},
        {"tone.ogg", &loudCueIn, {3000000, 0, 0}},
        {"tone.ogg", &noPrescan, {2960544, 18012925, 27999999}},
        {"tone-vbr-mono.mp3", &defaults, {2853541, 18000625, 28142917}},
        {"tone-vbr-mono.mp3", &smallBlocks, {2853541, 18000625, 28142917}},
    };
    for (const TCase& c : cases) {
        const auto result = AnalyseAutoCue(dir.Path() / c.file, *c.request);
        ASSERT_TRUE(result) << c.file;
        SCOPED_TRACE(std::string(c.file) + " buffer " + std::to_string(c.request->bufferSamples) + " cue in " +
                     std::to_string(c.request->cueInDb));
        EXPECT_EQ(result.value().cueIn, c.expected.cueIn);
        EXPECT_EQ(result.value().fadeOut, c.expected.fadeOut);
        EXPECT_EQ(result.value().cueOut, c.expected.cueOut);
    }
}

} // namespace
} // namespace ondavera::test
