/*
 * Checks what streams and mixers produce, frame by frame, against values worked out by hand. Most
 * tests write a small file, open it through a Rig, add the stream to the rig's mixer and call
 * render, which returns interleaved stereo: the left sample of frame j is out[2 * j]. Successive
 * renders continue where the last one ended, and settings changed between two of them apply from
 * the first frame of the next. The placement test and the last test build engine, outputs and
 * mixers themselves, the last one with outputs running on their own threads.
 */
#include "audio/layer/null_output.h"
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace oa::test {
namespace {

constexpr int kRate = 48000;

// Writes a constant signal, so that an output sample divided by the constant is the level in force
// at that frame.
std::filesystem::path dc(const TempDir& dir, const std::string& name, float value, Frames frames) {
    const auto p = dir / name;
    writeAudio(p, Kind::WavFloat, kRate, 2, frames, [value](Frames, int) { return value; });
    return p;
}

// The 10 ms slide is 480 frames long at 48000 Hz. Its first frame still has the old level, 0.5;
// frame 240 is at half, 0.25; frame 479 is at 0.5 / 480, and frame 480 is exactly 0. As 100 frames
// were rendered before, the end is reported at device frame 580.
TEST(Mix, FadeRampsPerFrameAndEndsOnTarget) {
    TempDir dir;
    Rig rig(kRate, 256);
    auto s = rig.open(dc(dir, "dc.wav", 0.5f, kRate));
    Frames slideEnd = -1;
    s->setSync({SyncType::SlideEnd}, [&](const SyncEvent& e) { slideEnd = e.deviceFrame; });
    rig.mixer->add(s);
    rig.render(100);
    s->slideVolume(0.0f, 10); // 480 frames
    // True already before the next render: the state follows the call, not the rendered audio.
    EXPECT_TRUE(s->isSliding());
    const auto out = rig.render(1000);
    for (Frames j : {0, 1, 100, 240, 479}) {
        EXPECT_NEAR(out[2 * j], 0.5f * (1.0f - static_cast<float>(j) / 480.0f), 1e-6) << j;
        EXPECT_EQ(out[2 * j], out[2 * j + 1]);
    }
    EXPECT_EQ(out[2 * 480], 0.0f);
    EXPECT_EQ(out[2 * 999], 0.0f);
    EXPECT_EQ(slideEnd, 100 + 480);
    EXPECT_FALSE(s->isSliding());
    EXPECT_EQ(s->volume(), 0.0f);
}

// After 400 of 1000 frames the level is 1 - 0.4 = 0.6, and the pause must hold it there. The
// resumed part has 600 frames to go, so its frame 300 is at 0.3 and its frame 600 at 0. The
// position ends at 400 + 700 = 1100, without the 500 paused frames.
TEST(Mix, PausedFadeStaysWhereItIsAndGoesOn) {
    TempDir dir;
    Rig rig(kRate, 128);
    auto s = rig.open(dc(dir, "dc.wav", 1.0f, kRate));
    int slideEnds = 0;
    s->setSync({SyncType::SlideEnd}, [&](const SyncEvent&) { ++slideEnds; });
    rig.mixer->add(s);
    s->slideVolumeFrames(0.0f, 1000);
    auto a = rig.render(400);
    s->pause();
    auto silent = rig.render(500);
    EXPECT_EQ(s->active(), Active::Paused);
    EXPECT_EQ(silent[0], 0.0f);
    EXPECT_NEAR(s->volume(), 0.6f, 1e-6);
    EXPECT_EQ(slideEnds, 0);
    s->resume();
    auto b = rig.render(700);
    EXPECT_NEAR(b[0], 0.6f, 1e-6);
    EXPECT_NEAR(b[2 * 300], 0.3f, 1e-6);
    EXPECT_EQ(b[2 * 600], 0.0f);
    EXPECT_EQ(slideEnds, 1);
    // The source did not move while paused.
    EXPECT_EQ(s->position(), 1100);
}

// 200 of 1000 frames bring the level to 0.8, where cancelSlide holds it. The 1000 frames rendered
// next are more than the 800 the slide had left, so a slide still running would show up as 0 and
// raise its event.
TEST(Mix, ReplacedOrCancelledSlideRaisesNoSlideEnd) {
    TempDir dir;
    Rig rig(kRate, 128);
    auto s = rig.open(dc(dir, "dc.wav", 1.0f, kRate));
    int slideEnds = 0;
    s->setSync({SyncType::SlideEnd}, [&](const SyncEvent&) { ++slideEnds; });
    rig.mixer->add(s);
    s->slideVolumeFrames(0.0f, 1000);
    rig.render(200);
    s->cancelSlide();
    auto held = rig.render(1000);
    EXPECT_NEAR(held[2 * 999], 0.8f, 1e-6);
    s->slideVolumeFrames(0.0f, 1000);
    rig.render(200);
    // Setting a volume replaces the running slide. Frame 1100 lies well past the 800 frames that
    // slide still had to go.
    s->setVolume(1.0f);
    auto full = rig.render(1200);
    EXPECT_EQ(full[2 * 1100], 1.0f);
    EXPECT_EQ(slideEnds, 0);
}

// Stream a has already played 10000 frames when b joins at its own frame 0, so each tone is
// computed from its own source position. Over the 12000-frame fade the weights are 1 - w and w: at
// k = 6000 both are 0.5, and from k = 12000 on b plays alone.
TEST(Mix, CrossfadeOfTwoTonesIsTheWeightedSum) {
    TempDir dir;
    auto toneA = [](Frames f, int) {
        return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * f / kRate));
    };
    auto toneB = [](Frames f, int) {
        return 0.5f * static_cast<float>(std::sin(2 * M_PI * 660.0 * f / kRate + 1.0));
    };
    writeAudio(dir / "a.wav", Kind::WavFloat, kRate, 2, 2 * kRate, toneA);
    writeAudio(dir / "b.wav", Kind::WavFloat, kRate, 2, 2 * kRate, toneB);
    Rig rig(kRate, 512);
    auto a = rig.open(dir / "a.wav");
    auto b = rig.open(dir / "b.wav");
    rig.mixer->add(a);
    rig.render(10000);
    const Frames fade = kRate / 4;
    // Set before b joins the mixer, so that b does not enter at full volume. Both slides are
    // requested between the same two renders and therefore start on the same frame.
    b->setVolume(0.0f);
    rig.mixer->add(b);
    a->slideVolumeFrames(0.0f, fade);
    b->slideVolumeFrames(1.0f, fade);
    const auto out = rig.render(fade + 1000);
    // A step of 97 frames spreads the checks over the fade and the steady part after it.
    for (Frames k = 0; k < fade + 1000; k += 97) {
        const float w = k < fade ? static_cast<float>(k) / fade : 1.0f;
        const float expected = toneA(10000 + k, 0) * (1.0f - w) + toneB(k, 0) * w;
        ASSERT_NEAR(out[2 * k], expected, 2e-6) << k;
    }
}

TEST(Mix, GainAndVolumeMultiply) {
    TempDir dir;
    Rig rig(kRate);
    auto s = rig.open(dc(dir, "dc.wav", 0.25f, kRate));
    rig.mixer->add(s);
    s->setGain(2.0f);
    EXPECT_EQ(rig.render(10)[0], 0.5f);
    s->setVolume(0.5f);
    EXPECT_EQ(s->gain(), 2.0f);
    EXPECT_EQ(s->volume(), 0.5f);
    EXPECT_EQ(rig.render(10)[0], 0.25f);
    // Amplification may go past full scale inside the mix; what reaches the output is clamped.
    s->setGain(8.0f);
    s->setVolume(1.0f);
    // 0.25 times 8 is 2.0 in the mix and comes out as 1.0.
    EXPECT_EQ(rig.render(10)[0], 1.0f);
}

TEST(Mix, EnvelopeInterpolatesBySourcePosition) {
    TempDir dir;
    Rig rig(kRate, 300);
    auto s = rig.open(dc(dir, "dc.wav", 1.0f, kRate));
    // The points are given out of order and must still act by position. Frame 1500 lies halfway
    // between 1.0 at 1000 and 0.5 at 2000, which gives 0.75; past the last point its value is
    // held, so frame 2999 is 0.5.
    s->setEnvelope({{2000, 0.5f}, {0, 0.0f}, {1000, 1.0f}});
    rig.mixer->add(s);
    const auto out = rig.render(3000);
    const struct {
        Frames frame;
        float value;
    } cases[] = {{0, 0.0f},     {250, 0.25f}, {999, 0.999f}, {1000, 1.0f},
                 {1500, 0.75f}, {2000, 0.5f}, {2999, 0.5f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(out[2 * c.frame], c.value, 1e-6) << c.frame;
    }
    // By source position, not by time: after a seek back it starts over.
    s->setPosition(500);
    EXPECT_NEAR(rig.render(1)[0], 0.5f, 1e-6);
    s->clearEnvelope();
    EXPECT_EQ(rig.render(1)[0], 1.0f);
}

// The ramp differs from frame to frame over these 20000 frames, so a sample tells which source
// frame was played. The loop covers source frames 1000 to 1499: output frame 1500 is source 1000
// again, and frame 2599 is source 1000 + 1099 % 500 = 1099. Playback after clearLoop therefore
// goes on at 1100.
TEST(Mix, LoopRepeatsItsRangeExactly) {
    TempDir dir;
    writeRamp(dir / "ramp.wav", Kind::Wav16, kRate, 2, 20000);
    Rig rig(kRate, 256);
    auto s = rig.open(dir / "ramp.wav");
    std::vector<Frames> hits;
    s->setSync({SyncType::Pos, 1200}, [&](const SyncEvent& e) { hits.push_back(e.deviceFrame); });
    ASSERT_EQ(s->setLoop(1000, 500), Err::Ok);
    rig.mixer->add(s);
    const auto out = rig.render(2600);
    for (Frames k = 0; k < 2600; ++k) {
        const Frames src = k < 1500 ? k : 1000 + (k - 1500) % 500;
        ASSERT_EQ(out[2 * k], rampValue(src)) << k;
    }
    // The position is passed once per round, 500 frames apart; the next hit would be at 2700,
    // after the rendered 2600 frames.
    EXPECT_EQ(hits, (std::vector<Frames>{1200, 1700, 2200}));
    // Cleared: plays on past the loop's end.
    s->clearLoop();
    const auto after = rig.render(1000);
    for (Frames k = 0; k < 1000; ++k) {
        ASSERT_EQ(after[2 * k], rampValue(1100 + k)) << k;
    }
}

// A loop of 5000 frames from 2000 reaches past the 3000-frame file and is cut at its end, leaving
// 1000 frames. Output frames 3000 and 4000 are thus both source frame 2000, and the End event
// stays away because the loop wraps instead of finishing.
TEST(Mix, LoopToTheEndOfTheFileWraps) {
    TempDir dir;
    writeRamp(dir / "ramp.wav", Kind::Wav16, kRate, 2, 3000);
    // Also when the decoder has already reached the end before the loop is set.
    for (bool decodedFirst : {false, true}) {
        Rig rig(kRate, 256);
        auto s = rig.open(dir / "ramp.wav");
        int ends = 0;
        s->setSync({SyncType::End}, [&](const SyncEvent&) { ++ends; });
        if (decodedFirst) {
            rig.engine.waitIdle();
        }
        ASSERT_EQ(s->setLoop(2000, 5000), Err::Ok);
        rig.mixer->add(s);
        const auto out = rig.render(5000);
        EXPECT_EQ(out[2 * 2999], rampValue(2999)) << decodedFirst;
        EXPECT_EQ(out[2 * 3000], rampValue(2000)) << decodedFirst;
        EXPECT_EQ(out[2 * 4000], rampValue(2000)) << decodedFirst;
        EXPECT_EQ(ends, 0) << decodedFirst;
        // A loop that starts at the end of the file has no frames to repeat and is refused.
        EXPECT_EQ(s->setLoop(3000, 10), Err::IllegalParam);
    }
}

// A stereo stream placed at channel 3 of a four-channel mixer would need a fifth channel, so it is
// refused; channel 2 is the last that fits. The refused add leaves the stream free, as the next
// add succeeds.
TEST(Mix, PlacementAndChannelChecks) {
    TempDir dir;
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 4};
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out);
    auto mixer = engine.createMixer({kRate, 4});
    ASSERT_TRUE(mixer);
    ASSERT_EQ((*out)->attach(*mixer, 0), Err::Ok);
    EXPECT_EQ((*out)->attach(*mixer, 0), Err::Already);
    auto s = engine.openFile(dc(dir, "dc.wav", 0.5f, kRate));
    ASSERT_TRUE(s);
    EXPECT_EQ((*mixer)->add(*s, Placement{3}), Err::Speaker);
    ASSERT_EQ((*mixer)->add(*s, Placement{2}), Err::Ok);
    EXPECT_EQ((*mixer)->add(*s, Placement{0}), Err::Already);
    ASSERT_EQ((*out)->render(10), Err::Ok);
    const auto& got = (*out)->samples();
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 0.5f);
    EXPECT_EQ(got[3], 0.5f);
    // Removed: silence from the next block, and the stream may join a mixer again.
    ASSERT_EQ((*mixer)->remove(*s), Err::Ok);
    EXPECT_EQ((*mixer)->remove(*s), Err::Handle);
    ASSERT_EQ((*out)->render(10), Err::Ok);
    // samples() keeps growing over the renders. With four channels, 4 * 10 + 2 is channel 2 in the
    // first frame of the second render, and 4 * 20 below is channel 0 in the first frame of the
    // third.
    EXPECT_EQ((*out)->samples()[4 * 10 + 2], 0.0f);
    EXPECT_EQ((*mixer)->add(*s, Placement{0}), Err::Ok);
    ASSERT_EQ((*out)->render(10), Err::Ok);
    EXPECT_EQ((*out)->samples()[4 * 20], 0.5f);
}

TEST(Mix, LastValueOfEverySettingWinsWhateverTheStreamsState) {
    // A fader moved on a loaded player, or on a channel whose output nobody renders for a while:
    // far more changes than any queue would hold, and the last of each counts.
    TempDir dir;
    const auto file = dc(dir, "dc.wav", 0.5f, kRate);
    // Three ways for changes to pile up: the stream is in no mixer yet, it is in one but paused,
    // or it is in one that is not rendered meanwhile.
    enum class State { Loaded, Paused, NotRendered };
    for (const State state : {State::Loaded, State::Paused, State::NotRendered}) {
        SCOPED_TRACE(static_cast<int>(state));
        Rig rig(kRate, 256);
        auto s = rig.open(file);
        if (state == State::Paused) {
            ASSERT_EQ(rig.mixer->add(s, {}, true), Err::Ok);
            rig.render(256);
        } else if (state == State::NotRendered) {
            ASSERT_EQ(rig.mixer->add(s), Err::Ok);
        }
        // 5000 rounds of five changes without a render in between. Each round ends with resume, so
        // the stream must not be left paused.
        for (int i = 0; i < 5000; ++i) {
            s->setVolume(static_cast<float>(i) / 5000.0f);
            s->setGain(1.0f + static_cast<float>(i) / 5000.0f);
            s->setEnvelope({{0, 0.25f}});
            s->pause();
            s->resume();
        }
        // The envelope set in the loop holds 0.25 and would otherwise scale the checked output to
        // a quarter.
        s->clearEnvelope();
        // Merged in order: a fade-in from silence.
        s->setVolume(0.0f);
        s->slideVolumeFrames(1.0f, 1000);
        s->setGain(2.0f);
        // Nothing has been rendered since the slide was asked for, and volume() already answers
        // its target.
        EXPECT_EQ(s->volume(), 1.0f);
        EXPECT_TRUE(s->isSliding());
        EXPECT_EQ(s->gain(), 2.0f);
        if (state == State::Loaded) {
            ASSERT_EQ(rig.mixer->add(s), Err::Ok);
        } else if (state == State::Paused) {
            s->resume();
        }
        // The source of 0.5 and the gain of 2 multiply to 1, so the output is the volume itself: 0
        // at the start, 0.5 after 500 of 1000 frames, and 1 once the fade is over.
        const auto out = rig.render(2000);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(out[2 * 500], 0.5f, 1e-6);
        EXPECT_EQ(out[2 * 1500], 1.0f);
        EXPECT_FALSE(s->isSliding());
        EXPECT_EQ(s->volume(), 1.0f);
    }
}

TEST(Mix, RemovedStreamJoinsAMixerAgainAtOnce) {
    // Pause then start of a mixed source, while outputs render on their own threads: into the same
    // mixer, or into another on another output.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 60 * kRate);
    Engine engine;
    auto null = NullOutput::create(engine, {{kRate, 2}, 256});
    ASSERT_TRUE(null);
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.memoryLimit = 0;
    cfg.blockFrames = 256;
    auto capture = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(capture);
    auto a = engine.createMixer({kRate, 2});
    auto b = engine.createMixer({kRate, 2});
    ASSERT_TRUE(a && b);
    (*null)->attach(*a, 0);
    (*capture)->attach(*b, 0);
    auto opened = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(opened);
    StreamPtr s = *opened;
    ASSERT_EQ((*a)->add(s), Err::Ok);
    ASSERT_EQ((*null)->start(), Err::Ok);
    ASSERT_EQ((*capture)->start(), Err::Ok);
    // Each round leaves the stream in mixer a, which the first remove of the next round needs. A
    // remove must free the stream for another mixer right away, without waiting for the render
    // thread to notice; hence no pause between remove and add.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ((*a)->remove(s), Err::Ok);
        ASSERT_EQ((*a)->add(s), Err::Ok) << i;
        ASSERT_EQ((*a)->remove(s), Err::Ok);
        ASSERT_EQ((*b)->add(s), Err::Ok) << i;
        ASSERT_EQ((*b)->remove(s), Err::Ok);
        ASSERT_EQ((*a)->add(s), Err::Ok) << i;
        EXPECT_EQ((*a)->add(s), Err::Already);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Still playing in the mixer it joined last.
    const Frames at = s->position();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The null output renders on its own thread, so progress can only be waited for. 4096 frames
    // are about 85 ms at 48000 Hz; the 30 seconds just keep a stalled stream from hanging the
    // test.
    while (s->position() < at + 4096 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(s->position(), at + 4096);
    (*capture)->stop();
    (*null)->stop();
}

} // namespace
} // namespace oa::test
