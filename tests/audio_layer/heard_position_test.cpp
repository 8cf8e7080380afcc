// position() is where the render is; what the listener hears is an output latency behind it.
#include "audio/layer/null_output.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

// An output with a fixed latency, stepped by the test: what it renders is heard `latency` frames
// later, as on a sound card with that much queued.
class LaggingOutput : public OutputDevice {
public:
    LaggingOutput(Format format, int block, Frames latency)
        : OutputDevice(format, block), buf_(static_cast<std::size_t>(block) * format.channels),
          latency_(latency) {}
    void step() {
        renderBlock(buf_.data(), maxBlockFrames(), true);
        advanceClock(maxBlockFrames(), false);
        clock_->audible.store(std::max<Frames>(0, clock_->rendered.load() - latency_));
    }

private:
    std::vector<float> buf_;
    Frames latency_;
};

TEST(HeardPosition, FollowsWhatTheOutputPlaysThroughSeeksAndPauses) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 100000);
    Engine engine;
    constexpr int kBlock = 256;
    constexpr Frames kLatency = 1000;
    LaggingOutput out({kRate, 2}, kBlock, kLatency);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    ASSERT_EQ(out.attach(*mixer, 0), Err::Ok);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    ASSERT_EQ((*mixer)->add(*s), Err::Ok);
    // Before anything is heard, the first frame is.
    EXPECT_EQ((*s)->heardPosition(), 0);
    for (int i = 0; i < 20; ++i) {
        out.step();
    }
    EXPECT_EQ((*s)->position(), 20 * kBlock);
    EXPECT_EQ((*s)->heardPosition(), 20 * kBlock - kLatency);

    // After a seek the output still plays what it has queued, then the new place.
    ASSERT_EQ((*s)->setPosition(50000), Err::Ok);
    EXPECT_EQ((*s)->position(), 50000);
    EXPECT_EQ((*s)->heardPosition(), 20 * kBlock - kLatency);
    out.step();
    EXPECT_EQ((*s)->heardPosition(), 21 * kBlock - kLatency);
    for (int i = 0; i < 4; ++i) {
        out.step();
    }
    EXPECT_EQ((*s)->position(), 50000 + 5 * kBlock);
    EXPECT_EQ((*s)->heardPosition(), 50000 + 5 * kBlock - kLatency);

    // Paused: heard catches up with the render once the queue has played, and stays there.
    ASSERT_EQ((*s)->pause(), Err::Ok);
    out.step();
    EXPECT_EQ((*s)->heardPosition(), 50000 + 6 * kBlock - kLatency);
    for (int i = 0; i < 8; ++i) {
        out.step();
    }
    EXPECT_EQ((*s)->position(), 50000 + 5 * kBlock);
    EXPECT_EQ((*s)->heardPosition(), 50000 + 5 * kBlock);

    // Played again in another mixer: the new output's queue counts, not the old one's.
    ASSERT_EQ((*mixer)->remove(*s), Err::Ok);
    auto other = engine.createMixer({kRate, 2});
    LaggingOutput out2({kRate, 2}, kBlock, 2 * kLatency);
    ASSERT_EQ(out2.attach(*other, 0), Err::Ok);
    ASSERT_EQ((*other)->add(*s), Err::Ok);
    (*s)->resume();
    for (int i = 0; i < 20; ++i) {
        out2.step();
    }
    EXPECT_EQ((*s)->position(), 50000 + 25 * kBlock);
    EXPECT_EQ((*s)->heardPosition(), 50000 + 25 * kBlock - 2 * kLatency);
}

// A stretched stream is heard as many source frames behind as the queued output frames stand
// for, and a sync that is not mixtime is delivered once its frame is heard.
TEST(HeardPosition, TempoStreamLagsBySourceFramesOfTheQueue) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 100000);
    Engine engine;
    constexpr int kBlock = 256;
    constexpr Frames kLatency = 2000;
    LaggingOutput out({kRate, 2}, kBlock, kLatency);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    ASSERT_EQ(out.attach(*mixer, 0), Err::Ok);
    auto plain = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(plain);
    auto s = engine.createTempo(*plain);
    ASSERT_TRUE(s);
    ASSERT_EQ((*s)->setTempo(50.0f), Err::Ok);
    std::atomic<Frames> heardAt{-1};
    (*s)->setSync({SyncType::Pos, 20000}, [&](const SyncEvent&) { heardAt = out.audibleFrame(); });
    ASSERT_EQ((*mixer)->add(*s), Err::Ok);
    for (int i = 0; i < 40; ++i) {
        out.step();
    }
    // 10240 frames rendered, stretched from about 15360 source frames; 8240 of them heard.
    EXPECT_NEAR(static_cast<double>((*s)->position()), 40 * kBlock * 1.5, 400);
    EXPECT_NEAR(static_cast<double>((*s)->heardPosition()), (40 * kBlock - kLatency) * 1.5, 400);
    for (int i = 0; i < 80; ++i) {
        out.step();
        engine.waitIdle();
    }
    // Source frame 20000 is rendered near output frame 13333, and delivered once the output plays
    // that frame, not when it is rendered.
    ASSERT_GE(heardAt.load(), 0);
    EXPECT_NEAR(static_cast<double>(heardAt.load()), 20000 / 1.5, 512);
}

TEST(HeardPosition, NullOutputHeardFrameLagsTheRenderedFrameByItsLatency) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20 * kRate);
    Engine engine;
    constexpr int kPeriod = 256;
    auto o = NullOutput::create(engine, {{kRate, 2}, kPeriod});
    ASSERT_TRUE(o);
    auto& out = *o;
    const auto latency = static_cast<Frames>(out->latencySeconds() * kRate + 0.5);
    ASSERT_EQ(latency, kPeriod);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_EQ(out->attach(*mixer, 0), Err::Ok);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    ASSERT_EQ((*mixer)->add(*s, {}, true), Err::Ok);
    engine.waitIdle();
    ASSERT_EQ(out->start(), Err::Ok);
    (*s)->resume();
    // Read in this order, the heard frame can only look further behind than it is, never closer.
    for (int i = 0; i < 200; ++i) {
        while (out->framesRendered() == 0) {
            std::this_thread::yield();
        }
        const Frames audible = out->audibleFrame();
        const Frames rendered = out->framesRendered();
        ASSERT_GE(rendered - audible, latency) << i;
        const Frames heard = (*s)->heardPosition();
        ASSERT_LE(heard, (*s)->position()) << i;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    out->stop();
    EXPECT_EQ(out->framesRendered() - out->audibleFrame(), latency);
    EXPECT_LE((*s)->position() - (*s)->heardPosition(), latency);
    if (out->underruns() == 0) {
        EXPECT_EQ((*s)->position() - (*s)->heardPosition(), latency);
    }
}

} // namespace
} // namespace oa::test
