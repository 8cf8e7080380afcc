#include "audio_layer/fixtures.h"

#include "audio/layer/capture_output.h"
#include "audio/layer/mixer.h"
#include "audio/layer/record_input.h"
#include "audio/layer/stream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oa::test {
namespace {

constexpr int kRate = 48000;

struct LiveRig {
    LiveRig() {
        CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.blockFrames = 960;
        out = std::move(*CaptureOutput::create(engine, cfg));
        mixer = std::move(*engine.createMixer({kRate, 2}));
        out->attach(mixer, 0);
    }
    Engine engine;
    std::unique_ptr<CaptureOutput> out;
    MixerPtr mixer;
};

// What a test plays into the input: a different tone on each channel, never zero in its span.
std::vector<float> Signal(Frames frames) {
    std::vector<float> s(static_cast<std::size_t>(frames) * 2);
    for (Frames i = 0; i < frames; ++i) {
        s[2 * i] = 0.5f + 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        s[2 * i + 1] = -0.5f + 0.25f * static_cast<float>(std::sin(0.003 * static_cast<double>(i)));
    }
    return s;
}

// The input plays at the pace of the clock; the stepped render waits for it, so what it renders
// is exact: the preroll's silence, what was fed, then silence while nothing is fed.
TEST(RecordInput, PlaysWhatWasFedAfterItsPrerollAndEndsWhenStopped) {
    LiveRig rig;
    auto feed = std::make_shared<InputFeed>();
    const Frames fed = kRate / 4;
    const std::vector<float> signal = Signal(fed);
    feed->put(signal);
    auto input = RecordInput::open(rig.engine, std::make_unique<TestInput>(feed, Format{kRate, 2}), {kRate, 2});
    ASSERT_TRUE(input) << input.text();
    RecordInput& in = **input;
    ASSERT_EQ(rig.mixer->add(in.stream()), Err::Ok);
    in.start();
    const Frames preroll = in.prerollFrames();
    EXPECT_EQ(preroll, kRate / 20);
    const Frames total = preroll + fed + kRate / 10;
    ASSERT_EQ(rig.out->render(total), Err::Ok);
    const std::vector<float>& got = rig.out->samples();
    ASSERT_EQ(static_cast<Frames>(got.size()), total * 2);
    for (Frames i = 0; i < preroll; ++i) {
        ASSERT_EQ(got[2 * i], 0.0f) << i;
    }
    for (Frames i = 0; i < fed * 2; ++i) {
        ASSERT_EQ(got[2 * preroll + i], signal[i]) << i;
    }
    for (Frames i = (preroll + fed) * 2; i < total * 2; ++i) {
        ASSERT_EQ(got[i], 0.0f) << i;
    }
    EXPECT_GE(in.framesRecorded(), fed);
    EXPECT_EQ(feed->queued(), 0u);

    // Stopped: what is queued plays out and the stream ends; the render does not wait for more.
    in.stop();
    feed->put(signal);
    ASSERT_EQ(rig.out->render(kRate), Err::Ok);
    EXPECT_EQ(in.stream()->active(), Active::Stopped);
    const std::vector<float>& after = rig.out->samples();
    for (std::size_t i = static_cast<std::size_t>(total) * 2; i < after.size(); ++i) {
        ASSERT_EQ(after[i], 0.0f) << i;
    }
    EXPECT_FALSE(in.failed());
}

// A card that goes away mid-recording: the input says so and its stream ends, so no render is
// left waiting for it.
TEST(RecordInput, ASourceThatFailsEndsTheStream) {
    struct Failing : RecordSource {
        int calls = 0;
        Result<Frames> read(float* dst, Frames n) override {
            if (++calls > 3) {
                return {Err::Driver, "gone"};
            }
            std::fill(dst, dst + n * 2, 0.25f);
            return n;
        }
    };
    LiveRig rig;
    auto input = RecordInput::open(rig.engine, std::make_unique<Failing>(), {kRate, 2});
    ASSERT_TRUE(input);
    ASSERT_EQ(rig.mixer->add((*input)->stream()), Err::Ok);
    (*input)->start();
    ASSERT_EQ(rig.out->render(kRate), Err::Ok);
    EXPECT_TRUE((*input)->failed());
    EXPECT_EQ((*input)->stream()->active(), Active::Stopped);
    const Frames recorded = (*input)->framesRecorded();
    EXPECT_EQ(recorded, 3 * kRate / 50);
    const std::vector<float>& got = rig.out->samples();
    EXPECT_EQ(got[2 * ((*input)->prerollFrames() + recorded - 1)], 0.25f);
    EXPECT_EQ(got[2 * ((*input)->prerollFrames() + recorded)], 0.0f);
}

} // namespace
} // namespace oa::test
