/*
 * Checks the 16-bit WAV output of the capture sink, from a source file through the mixer to
 * samples read back with libsndfile. Each test writes a float WAV, attaches a mixer to the capture
 * output, adds the opened stream and renders exactly the file's length. The output is closed
 * before it is read back. One test compares against known integers, the other against a file that
 * libsndfile converts from the same floats.
 */
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

TEST(CapturePcm16, SixteenBitWavHoldsTheMixExactlyAndClipsAtFullScale) {
    TempDir dir;
    // A ramp of 16-bit values, then a part past full scale.
    writeAudio(dir / "a.wav", Kind::WavFloat, kRate, 2, 3000, [](Frames f, int c) {
        // Frames 2000 to 2999 hold 1.5 on the left and -1.5 on the right, so both ends of the
        // 16-bit range are reached.
        return f < 2000 ? rampValue(f) : (c == 0 ? 1.5f : -1.5f);
    });
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.sink = CaptureConfig::Sink::WavFile;
    cfg.wavPath = dir / "out.wav";
    cfg.wavPcm16 = true;
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out) << out.text();
    auto mixer = engine.createMixer({kRate, 2});
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->render(3000), Err::Ok);
    ASSERT_EQ((*out)->close(), Err::Ok);

    SF_INFO info{};
    SNDFILE* f = sf_open(cfg.wavPath.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.frames, 3000);
    std::vector<short> got(3000 * 2);
    sf_readf_short(f, got.data(), 3000);
    sf_close(f);
    for (Frames i = 0; i < 2000; ++i) {
        // The ramp's integers come back unscaled: frame 0 gives -10000 and frame 1999 gives -8001.
        ASSERT_EQ(got[2 * i], i % 20000 - 10000) << i;
    }
    // Frame 2500 lies in the loud part: 1.5 would need 49152, so it must stop at 32767.
    EXPECT_EQ(got[2 * 2500], 32767);
    EXPECT_EQ(got[2 * 2500 + 1], -32768);
}

TEST(CapturePcm16, SixteenBitSamplesAreTheOnesLibsndfileWritesForTheMix) {
    // The sink converts blocks itself: every sample must come out as libsndfile's own conversion
    // of the float mix gives it. Values on and beside each rounding step, tiny ones, full scale,
    // and random ones; an odd count, so a block ends off the converter's stride.
    std::vector<float> values;
    for (int k = -32768; k <= 32768; k += 7) {
        for (const double d : {0.0, 0.5, -0.5, 1.0 / 65536, -1.0 / 65536}) {
            // With d at 0.5 the value lies midway between two 16-bit steps, where the rounding
            // rule decides. The 1/65536 offsets survive the cast to float only while k is below
            // about 256 in size.
            values.push_back(static_cast<float>((k + d) / 32768.0));
        }
    }
    for (int e = -40; e < 0; ++e) {
        values.push_back(std::ldexp(1.0f, e));
        values.push_back(-std::ldexp(1.3f, e));
    }
    std::uint32_t seed = 17;
    for (int i = 0; i < 40001; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so the fixed seed gives the same values on every
        // run. The top 24 bits fit a float exactly and map to -1.0 up to just below 1.0.
        seed = seed * 1664525u + 1013904223u;
        values.push_back(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    values.push_back(1.0f);
    values.push_back(-1.0f);
    const auto frames = static_cast<Frames>(values.size());
    // The right channel is the list negated and reversed, so the channels differ: frame 0 holds
    // -1.0 on the left and 1.0 on the right.
    const auto gen = [&](Frames f, int c) { return c == 0 ? values[f] : -values[frames - 1 - f]; };

    TempDir dir;
    writeAudio(dir / "a.wav", Kind::WavFloat, kRate, 2, frames, gen);
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.sink = CaptureConfig::Sink::WavFile;
    cfg.wavPath = dir / "out.wav";
    cfg.wavPcm16 = true;
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out) << out.text();
    auto mixer = engine.createMixer({kRate, 2});
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->render(frames), Err::Ok);
    ASSERT_EQ((*out)->close(), Err::Ok);

    // libsndfile's conversion of the same floats, as the sink gave it before.
    std::vector<float> mix(static_cast<std::size_t>(frames) * 2);
    for (Frames f = 0; f < frames; ++f) {
        mix[2 * f] = gen(f, 0);
        mix[2 * f + 1] = gen(f, 1);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* ref = sf_open((dir / "ref.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(ref, nullptr);
    // Must be set before the write. With clipping on, 1.0 scales to 32768 and is stored as 32767.
    sf_command(ref, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    ASSERT_EQ(sf_writef_float(ref, mix.data(), frames), frames);
    sf_close(ref);

    const auto read = [&](const std::filesystem::path& path) {
        SF_INFO in{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &in);
        std::vector<short> v(static_cast<std::size_t>(frames) * 2);
        // ASSERT macros need a function returning void, so this lambda uses EXPECT and a null
        // test; a failed open yields all zeros.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(in.frames, frames);
            sf_readf_short(f, v.data(), frames);
            sf_close(f);
        }
        return v;
    };
    const std::vector<short> got = read(cfg.wavPath);
    const std::vector<short> want = read(dir / "ref.wav");
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << "sample " << i << " of value " << mix[i];
    }
}

} // namespace
} // namespace oa::test
