/*
 * Follows audio from an encoder command line to the finished file: a line is split into words, the
 * words start a child process, and the mix is written to that process's input. The WAV writer and
 * the pull-driven decoding output have tests of their own. Real programs such as head, dd, tee and
 * lame do the work, so exit codes and files serve as evidence. No test uses objects left by
 * another.
 */
#include "audio_layer/fixtures.h"

#include "audio/layer/command_line.h"
#include "audio/layer/decode_output.h"
#include "audio/layer/encoder.h"
#include "audio/layer/encoder_process.h"
#include "audio/layer/wav_writer.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

namespace oa::test {
namespace {

using namespace std::chrono_literals;

TEST(CommandLine, SplitsIntoWordsWithoutAShell) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"lame - $FILENAME", {"lame", "-", "$FILENAME"}},
        {"  lame   -b 128\t-  ", {"lame", "-b", "128", "-"}},
        {"lame - \"$FILENAME\"", {"lame", "-", "$FILENAME"}},
        {"oggenc -o \"/tmp/a b.ogg\" -", {"oggenc", "-o", "/tmp/a b.ogg", "-"}},
        {"x ; rm -rf / $(id) `id`", {"x", ";", "rm", "-rf", "/", "$(id)", "`id`"}},
        {"a \"\" b", {"a", "", "b"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
    }
}

// Splitting comes first and substitution second, so the quote, spaces and semicolons in the name
// are never parsed. The other way round, this name would break into several words. The second
// check replaces the placeholder in the middle of a word.
TEST(CommandLine, TheFileNameStaysInsideItsWord) {
    const std::string name = "/tmp/x y\"; touch z; $(id).mp3";
    EXPECT_EQ(substituteWords(splitCommandLine("lame - $FILENAME"), "$FILENAME", name),
              (std::vector<std::string>{"lame", "-", name}));
    EXPECT_EQ(substituteWords({"--out=$FILENAME.tmp"}, "$FILENAME", "a b"),
              (std::vector<std::string>{"--out=a b.tmp"}));
}

TEST(EncoderProcess, ExitStatusMissingProgramAndAReaderThatLeaves) {
    {
        auto p = EncoderProcess::start({"true"}, {});
        ASSERT_TRUE(p) << p.text();
        ASSERT_TRUE((*p)->wait(10s));
        EXPECT_EQ((*p)->exitStatus(), 0);
    }
    {
        auto p = EncoderProcess::start({"false"}, {});
        ASSERT_TRUE(p);
        ASSERT_TRUE((*p)->wait(10s));
        EXPECT_EQ((*p)->exitStatus(), 1);
    }
    {
        auto p = EncoderProcess::start({"/nonexistent/encoder", "-"}, {});
        EXPECT_FALSE(p);
        EXPECT_EQ(p.error(), Err::FileOpen);
        EXPECT_NE(p.text().find("/nonexistent/encoder"), std::string::npos);
    }
    {
        // It reads nothing and exits: writing on gives an error, and the program is not killed by
        // SIGPIPE.
        auto p = EncoderProcess::start({"head", "-c", "10"}, {});
        ASSERT_TRUE(p);
        std::vector<char> block(1 << 16, 'x');
        Err e = Err::Ok;
        // The pipe can take some data before head exits, so the first writes may succeed. The loop
        // goes on until one fails, with 100 blocks of 65536 bytes, about 6.5 MB, as its limit.
        for (int i = 0; i < 100 && e == Err::Ok; ++i) {
            e = (*p)->write(block.data(), block.size());
        }
        EXPECT_EQ(e, Err::Ended);
        ASSERT_TRUE((*p)->wait(10s));
        EXPECT_EQ((*p)->exitStatus(), 0);
    }
}

TEST(EncoderProcess, AChattyEncoderNeverBlocksOnItsErrorOutput) {
    // 4 MB on stderr: far beyond a pipe's buffer, so it would hang unless stderr is read.
    auto p = EncoderProcess::start({"dd", "if=/dev/zero", "of=/dev/stderr", "bs=65536", "count=64"}, {});
    ASSERT_TRUE(p);
    // Nothing in the test reads the 4194304 bytes, so the process object itself has to drain them
    // for dd to finish.
    ASSERT_TRUE((*p)->wait(30s));
    EXPECT_EQ((*p)->exitStatus(), 0);
    EXPECT_FALSE((*p)->errorTail().empty());
}

TEST(EncoderProcess, ArgumentsReachTheProgramAsTheyAre) {
    TempDir dir;
    const std::string name = (dir / "a b\"; touch pwned; $(touch pwned2).txt").string();
    auto p = EncoderProcess::start({"tee", name}, {});
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->write("hello", 5), Err::Ok);
    (*p)->closeInput();
    // tee ends when its input reaches end of file, so closeInput must come before this wait, which
    // would otherwise use up its ten seconds.
    ASSERT_TRUE((*p)->wait(10s));
    EXPECT_EQ((*p)->exitStatus(), 0);
    EXPECT_EQ(fileBytes(name), "hello");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
}

TEST(WavWriter, HeaderAndLengthReadBack) {
    TempDir dir;
    auto w = WavWriter::create(dir / "x.wav", 44100, 2);
    ASSERT_TRUE(w);
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 1000; ++i) {
        frames.push_back(static_cast<std::int16_t>(i));
        frames.push_back(static_cast<std::int16_t>(-i));
    }
    // The count is in frames, not samples: 1000 frames are the 2000 values in the vector.
    ASSERT_EQ((*w)->write(frames.data(), 1000), Err::Ok);
    ASSERT_EQ((*w)->write(frames.data(), 500), Err::Ok);
    ASSERT_EQ((*w)->close(), Err::Ok);
    const std::string bytes = fileBytes(dir / "x.wav");
    ASSERT_EQ(bytes.size(), 44u + 1500u * 4u);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and length: 6044 - 8 = 6036. The data size
    // at offset 40 counts the samples alone, 1500 frames of 4 bytes.
    EXPECT_EQ(u32(4), 36u + 6000u);
    EXPECT_EQ(u32(40), 6000u);
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "x.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 1500);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    std::vector<std::int16_t> back(3000);
    EXPECT_EQ(sf_readf_short(f, back.data(), 1500), 1500);
    sf_close(f);
    EXPECT_EQ(back[2 * 999], 999);
    EXPECT_EQ(back[2 * 999 + 1], -999);
    // The second write repeated the first 500 frames, so frame 1499 holds the value of frame 499.
    EXPECT_EQ(back[2 * 1499], 499);
    // The header for a pipe has unknown sizes.
    const auto h = wavHeader16(48000, 2, -1);
    // Byte 4 is the first of the RIFF size and byte 43 the last of the data size; a length of -1
    // sets both to 0xFF.
    EXPECT_EQ(h[4], 0xFF);
    EXPECT_EQ(h[43], 0xFF);
}

// Zero crossings per second of the left channel of a 16-bit stereo WAV: twice the pitch.
double pitchOf(const std::filesystem::path& wav, double& seconds) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return 0;
    }
    std::vector<float> s(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(f, s.data(), info.frames);
    sf_close(f);
    seconds = static_cast<double>(info.frames) / info.samplerate;
    // The middle second only: encoders pad the ends.
    const std::size_t from = static_cast<std::size_t>(info.samplerate) / 2;
    const std::size_t to = from + static_cast<std::size_t>(info.samplerate);
    int crossings = 0;
    // At 44100 Hz the window is frames 22050 to 66149. The second limit keeps a shorter file
    // inside the buffer.
    for (std::size_t i = from + 1; i < to && i < static_cast<std::size_t>(info.frames); ++i) {
        if ((s[(i - 1) * info.channels] < 0) != (s[i * info.channels] < 0)) {
            ++crossings;
        }
    }
    return crossings / 2.0;
}

// Sends a 1000 Hz tone through a 48000 Hz mixer to lame, which is told 44100, then decodes the MP3
// and measures it. Without rate conversion the 96000 frames would pass for 44100 Hz audio, lasting
// 2.18 seconds at about 919 Hz, outside both tolerances below.
TEST(Encoder, TheProgramGetsTheMixAtTheRateItIsTold) {
    if (!std::filesystem::exists("/usr/bin/lame")) {
        GTEST_SKIP() << "lame is not installed";
    }
    TempDir dir;
    constexpr int kDeviceRate = 48000;
    writeAudio(dir / "tone.wav", Kind::Wav16, kDeviceRate, 2, kDeviceRate * 2, [](Frames f, int) {
        return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * f / kDeviceRate));
    });
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kDeviceRate, 2};
    cfg.memoryLimit = 0;
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out);
    auto mixer = engine.createMixer({kDeviceRate, 2});
    ASSERT_EQ((*out)->attach(*mixer, 0), Err::Ok);
    // The local output is muted; the encoder still gets the mix.
    (*mixer)->setOutputVolume(0.0f);
    const auto mp3 = dir / "out.mp3";
    EncoderSpec spec;
    // With -r lame reads samples without a header, so -s has to agree with outRate.
    spec.argv = {"lame", "--quiet", "-r", "-s", "44100", "-b", "128", "-", mp3.string()};
    spec.outRate = 44100;
    // Room for three seconds: the two seconds of tone are rendered in one call, without pacing,
    // and must fit even if the encoder's thread takes nothing meanwhile. The check for 0 dropped
    // frames relies on this.
    spec.ringFrames = kDeviceRate * 3;
    auto enc = Encoder::start(*mixer, spec);
    ASSERT_TRUE(enc) << enc.text();
    auto s = engine.openFile(dir / "tone.wav");
    ASSERT_TRUE(s);
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->render(kDeviceRate * 2), Err::Ok);
    EXPECT_EQ((*out)->peak(), 0.0f);
    EXPECT_TRUE((*enc)->isActive());
    // The encoder's thread meters what it takes from the tap, after the render has returned:
    // on a busy machine it may not have run yet.
    for (int i = 0; i < 3000 && (*enc)->level() == 0u; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE((*enc)->level(), 0u);
    (*enc)->stop();
    EXPECT_EQ((*enc)->exitStatus(), 0) << (*enc)->errorTail();
    EXPECT_EQ((*enc)->droppedFrames(), 0u);
    ASSERT_TRUE(runFfmpeg({"-i", mp3.string(), (dir / "back.wav").string()}));
    double seconds = 0;
    const double pitch = pitchOf(dir / "back.wav", seconds);
    EXPECT_NEAR(seconds, 2.0, 0.1);
    EXPECT_NEAR(pitch, 1000.0, 5.0);
}

TEST(Encoder, AStartThatFailsPartWayReportsItsErrorAndLeavesNothingRunning) {
    // Each failure leaves the encoder half built; it must go without touching what was never set.
    Engine engine;
    auto mixer = engine.createMixer({44100, 2});
    ASSERT_TRUE(mixer);
    // cat is a program that exists, so in the two rate cases the rate is what gets refused.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int outRate;
        Err expected;
    } cases[] = {
        {"program not on PATH", {"no-such-encoder-program", "-"}, 44100, Err::FileOpen},
        {"rate 0", {"cat"}, 0, Err::IllegalParam},
        {"negative rate", {"cat"}, -44100, Err::IllegalParam},
        {"no program", {}, 44100, Err::IllegalParam},
    };
    for (const auto& c : cases) {
        EncoderSpec spec;
        spec.argv = c.argv;
        spec.outRate = c.outRate;
        auto enc = Encoder::start(*mixer, spec);
        ASSERT_FALSE(enc) << c.name;
        EXPECT_EQ(enc.error(), c.expected) << c.name;
    }
}

// Each read pulls 441 frames through the mixer. Position 5000 lies in the twelfth block, frames
// 4851 to 5291, so the callback must see 5292 frames rendered: the end of that block, not the
// position itself.
TEST(DecodeOutput, DeliversSyncsBetweenBlocksAndSettles) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, 44100, 2, 10000);
    Engine engine;
    auto out = DecodeOutput::create(engine, {44100, 2}, 441);
    ASSERT_TRUE(out);
    auto mixer = engine.createMixer({44100, 2});
    ASSERT_EQ((*out)->attach(*mixer, 0), Err::Ok);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    std::atomic<Frames> seenAt{-1};
    std::atomic<int> settled{0};
    SyncSpec spec;
    spec.pos = 5000;
    spec.mixTime = true;
    (*s)->setSync(spec, [&](const SyncEvent&) { seenAt = (*out)->framesRendered(); });
    (*out)->setSettleHook([&] { ++settled; });
    (*mixer)->add(*s);
    std::vector<float> block(441 * 2);
    Frames at = 0;
    while (seenAt.load() < 0 && at < 10000) {
        ASSERT_EQ((*out)->read(block.data(), 441), Err::Ok);
        at += 441;
        // The callback has run once the block that holds the position is read.
        if (at > 5000) {
            EXPECT_EQ(seenAt.load(), at);
        }
    }
    EXPECT_EQ(settled.load(), 1);
    // The loop stopped after the twelfth block, so the buffer still holds it. 5000 % 441 = 149,
    // and times two gives the left sample of that frame.
    EXPECT_EQ(block[(5000 % 441) * 2], rampValue(5000));
}

} // namespace
} // namespace oa::test
