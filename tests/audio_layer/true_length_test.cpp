// Files whose headers guess their length wrong, made by the encoders other programs use: the
// length a stream and a probe give is what decodes, to within one codec frame.

#include "audio/layer/decoder.h"
#include "audio/layer/probe.h"
#include "audio/layer/true_length.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

bool have(const char* program) {
    return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs a shell line in `dir` (the test's own names only); false when it fails.
bool run(const TempDir& dir, const std::string& line) {
    const std::string cmd = "cd '" + (dir / "").string() + "' && (" + line + ") > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The frames a straight decode gives at `rate`.
Frames decodedLength(const std::filesystem::path& path, int rate) {
    auto d = Decoder::openFile(path, rate);
    EXPECT_TRUE(d) << path;
    if (!d) {
        return -1;
    }
    std::vector<float> buf(4096 * 2);
    Frames end = 0;
    Frames pos = 0;
    for (Frames n; (n = (*d)->read(buf.data(), 4096, pos)) > 0;) {
        end = pos + n;
    }
    return end;
}

struct Fixture {
    const char* name;
    const char* file;
    const char* make; // shell line run in the folder
    Frames frame;     // one codec frame, in frames at kRate
};

const Fixture kFixtures[] = {
    {"MPEG-2 at a low rate", "mpeg2.mp3",
     "sox -D -n -r 22050 -c 1 -b 16 a.wav synth 5.1 pinknoise vol 0.3 && lame --quiet -b 8 a.wav mpeg2.mp3", 2 * 576},
    {"FLAC without seek table or total", "noseek.flac",
     "sox -D -n -r 44100 -c 2 -b 16 -t raw - synth 3 pinknoise vol 0.3 | flac -s --no-seektable "
     "--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 -c - > noseek.flac",
     4608},
    {"MP3 switching its rate", "switch.mp3",
     "sox -D -n -r 44100 -c 2 -b 16 a.wav synth 7 pinknoise vol 0.3 && sox -D -n -r 22050 -c 2 -b 16 b.wav "
     "synth 7.3 sine 440 vol 0.3 && lame --quiet -b 128 a.wav a.mp3 && lame --quiet -b 64 b.wav b.mp3 && "
     "cat a.mp3 b.mp3 > switch.mp3",
     2 * 1152},
    {"VBR MP3 without Xing header", "vbr.mp3",
     "sox -D -n -r 44100 -c 2 -b 16 a.wav synth 20 pinknoise vol 0.3 && lame --quiet -V 4 -t a.wav vbr.mp3", 1152},
    {"chained Ogg", "chained.ogg",
     "sox -D -n -r 44100 -c 2 -b 16 a.wav synth 6 pinknoise vol 0.3 && sox -D -n -r 22050 -c 1 -b 16 b.wav "
     "synth 10 sine 440 vol 0.3 && oggenc -Q a.wav -o a.ogg && oggenc -Q b.wav -o b.ogg && cat a.ogg b.ogg > "
     "chained.ogg",
     2 * 2048},
};

TEST(TrueLength, StreamsAndProbesGiveWhatDecodes) {
    for (const char* program : {"sox", "lame", "flac", "oggenc"}) {
        if (!have(program)) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    TempDir dir;
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(run(dir, f.make));
        const auto path = dir / f.file;
        const Frames decoded = decodedLength(path, kRate);
        ASSERT_GT(decoded, kRate);

        Engine engine;
        auto s = engine.openFile(path, {kRate});
        ASSERT_TRUE(s) << s.text();
        EXPECT_NEAR((*s)->length(), decoded, f.frame);

        auto probe = probeFile(path);
        ASSERT_TRUE(probe) << probe.text();
        const Frames own = decodedLength(path, 0);
        EXPECT_NEAR(probe->length, own, f.frame * probe->format.rate / kRate + 1);
        EXPECT_EQ(measuredLength(path, kRate), (*s)->length()) << "measured once and kept";
    }
}

} // namespace
} // namespace oa::test

namespace oa::test {
namespace {

// Frames [from, from + count) of a decoder that has just been seeked to `from`.
std::vector<float> readFrom(Decoder& d, Frames from, Frames count, Frames& landed) {
    std::vector<float> out;
    std::vector<float> buf(4096 * 2);
    landed = -1;
    if (d.seek(from) != Err::Ok) {
        return out;
    }
    Frames pos = 0;
    while (static_cast<Frames>(out.size()) < count * d.format().channels) {
        const Frames n = d.read(buf.data(), 4096, pos);
        if (n == 0) {
            break;
        }
        if (landed < 0) {
            landed = pos;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + n * d.format().channels);
    }
    out.resize(std::min<std::size_t>(out.size(), static_cast<std::size_t>(count * d.format().channels)));
    return out;
}

// A recording of a stream that began in the middle of its first link (its clock starts at 33 s),
// followed by a second link at another rate: a seek plays what a straight play plays there.
TEST(TrueLength, SeekInAChainedOggRecordedMidStreamPlaysWhatAStraightPlayPlays) {
    if (!have("sox") || !have("oggenc") || !haveEncoder("libvorbis")) {
        GTEST_SKIP() << "sox, oggenc and ffmpeg's libvorbis are needed";
    }
    TempDir dir;
    ASSERT_TRUE(run(dir, "sox -D -n -r 44100 -c 2 -b 16 a.wav synth 10 sine 300-900 vol 0.3 && "
                         "sox -D -n -r 22050 -c 1 -b 16 b.wav synth 8 sine 1200-400 vol 0.3 && "
                         "ffmpeg -nostdin -v error -y -i a.wav -c:a libvorbis -output_ts_offset 33 a.ogg && "
                         "oggenc -Q b.wav -o b.ogg && cat a.ogg b.ogg > mid.ogg"));
    const auto path = dir / "mid.ogg";
    auto straight = Decoder::openFile(path, kRate);
    ASSERT_TRUE(straight);
    std::vector<float> all;
    {
        std::vector<float> buf(4096 * 2);
        Frames pos = 0;
        for (Frames n; (n = (*straight)->read(buf.data(), 4096, pos)) > 0;) {
            all.insert(all.end(), buf.begin(), buf.begin() + n * 2);
        }
    }
    const Frames total = static_cast<Frames>(all.size() / 2);
    ASSERT_NEAR(total, 18 * kRate, 2 * 2048);
    Engine engine;
    auto s = engine.openFile(path, {kRate});
    ASSERT_TRUE(s);
    EXPECT_NEAR((*s)->length(), total, 2 * 2048);

    auto d = Decoder::openFile(path, kRate);
    ASSERT_TRUE(d);
    constexpr Frames kCount = 8192;
    for (Frames at : {Frames{5 * kRate}, Frames{9 * kRate}, Frames{13 * kRate}, Frames{3 * kRate}}) {
        SCOPED_TRACE(at);
        Frames landed = 0;
        const std::vector<float> got = readFrom(**d, at, kCount, landed);
        ASSERT_EQ(landed, at);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount * 2));
        const std::vector<float> want(all.begin() + at * 2, all.begin() + (at + kCount) * 2);
        expectSameAudio(got, want, 2, kRate, "chained-seek-" + std::to_string(at), 0.02f);
    }
}

} // namespace
} // namespace oa::test
