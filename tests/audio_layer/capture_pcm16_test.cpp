#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

TEST(CapturePcm16, SixteenBitWavHoldsTheMixExactlyAndClipsAtFullScale) {
    TempDir dir;
    // A ramp of 16-bit values, then a part past full scale.
    writeAudio(dir / "a.wav", Kind::WavFloat, kRate, 2, 3000, [](Frames f, int c) {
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
        ASSERT_EQ(got[2 * i], i % 20000 - 10000) << i;
    }
    EXPECT_EQ(got[2 * 2500], 32767);
    EXPECT_EQ(got[2 * 2500 + 1], -32768);
}

} // namespace
} // namespace oa::test
