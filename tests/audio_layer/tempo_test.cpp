#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace oa::test {
namespace {

constexpr int kRate = 44100;
constexpr Frames kLen = 2 * kRate;

struct Events {
    std::mutex m;
    std::vector<SyncEvent> list;
    SyncFn fn() {
        return [this](const SyncEvent& e) {
            std::lock_guard lock(m);
            list.push_back(e);
        };
    }
    std::vector<SyncEvent> take() {
        std::lock_guard lock(m);
        return list;
    }
};

void writeSine(const std::filesystem::path& path, double hz, Frames frames = kLen) {
    writeAudio(path, Kind::WavFloat, kRate, 2, frames, [hz](Frames f, int) {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / kRate));
    });
}

StreamPtr tempoStream(Rig& rig, const std::filesystem::path& path) {
    auto t = rig.engine.createTempo(rig.open(path));
    if (!t) {
        throw std::runtime_error(t.text());
    }
    return t.value();
}

// Upward zero crossings of the left channel in frames [from, to).
int crossings(const std::vector<float>& st, Frames from, Frames to) {
    int n = 0;
    for (Frames f = from + 1; f < to; ++f) {
        if (st[2 * (f - 1)] < 0.0f && st[2 * f] >= 0.0f) {
            ++n;
        }
    }
    return n;
}

double rms(const std::vector<float>& st, Frames from, Frames to) {
    double sum = 0;
    for (Frames f = from; f < to; ++f) {
        sum += static_cast<double>(st[2 * f]) * st[2 * f];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Tempo, PlayedDurationFollowsTheTempoAndTheEndComesOnce) {
    TempDir dir;
    writeSine(dir / "a.wav", 441.0);
    for (float t : {0.0f, 25.0f, -20.0f, 60.0f}) {
        Rig rig(kRate);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setTempo(t), Err::Ok);
        EXPECT_EQ(s->tempo(), t);
        Events end;
        s->setSync({SyncType::End}, end.fn());
        rig.mixer->add(s);
        const auto out = rig.render(3 * kRate);
        rig.engine.waitIdle();
        const auto ev = end.take();
        ASSERT_EQ(ev.size(), 1u) << t;
        const double expected = static_cast<double>(kLen) / (1.0 + t / 100.0);
        EXPECT_NEAR(static_cast<double>(ev[0].deviceFrame), expected, expected * 0.02) << t;
        EXPECT_EQ(ev[0].pos, kLen);
        EXPECT_EQ(s->position(), kLen);
        // Sound up to the end, silence after it.
        const auto endFrame = static_cast<Frames>(ev[0].deviceFrame);
        EXPECT_GT(rms(out, endFrame - 4410, endFrame - 441), 0.3) << t;
        EXPECT_EQ(rms(out, endFrame, 3 * kRate), 0.0) << t;
        // The pitch stays: 441 Hz is 4.41 crossings per 441 frames... 441 per second of output.
        const int c = crossings(out, 4410, 4410 + kRate / 2);
        EXPECT_NEAR(c, 220, 4) << t;
    }
}

TEST(Tempo, PitchShiftsFrequencyNotDuration) {
    TempDir dir;
    writeSine(dir / "a.wav", 300.0);
    for (auto [semitones, factor] : {std::pair{12.0f, 2.0}, std::pair{-12.0f, 0.5}, std::pair{7.0f, 1.4983}}) {
        Rig rig(kRate);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setPitch(semitones), Err::Ok);
        Events end;
        s->setSync({SyncType::End}, end.fn());
        rig.mixer->add(s);
        const auto out = rig.render(kLen + kRate / 2);
        rig.engine.waitIdle();
        // Half a second from the middle: 150 crossings at the file's own pitch.
        const int c = crossings(out, kRate / 2, kRate);
        EXPECT_NEAR(c, 150.0 * factor, 150.0 * factor * 0.03) << semitones;
        const auto ev = end.take();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_NEAR(static_cast<double>(ev[0].deviceFrame), kLen, kLen * 0.02) << semitones;
    }
}

TEST(Tempo, SyncsFireInOrderNearTheirStretchedFrames) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, kLen);
    for (int block : {256, 4096}) {
        Rig rig(kRate, block);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setTempo(50.0f), Err::Ok);
        Events ev;
        // Some fall in the last third of a chunk's span, which only the stretched positions reach.
        const std::vector<Frames> marks{1300, 20000, 20001, 50500, 80000};
        for (Frames p : marks) {
            s->setSync({SyncType::Pos, p}, ev.fn());
        }
        s->setSync({SyncType::End}, ev.fn());
        rig.mixer->add(s);
        rig.render(kLen);
        rig.engine.waitIdle();
        const auto got = ev.take();
        ASSERT_EQ(got.size(), marks.size() + 1) << block;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(got[i].type, SyncType::Pos);
            EXPECT_EQ(got[i].pos, marks[i]);
            const double expected = static_cast<double>(marks[i]) / 1.5;
            EXPECT_NEAR(static_cast<double>(got[i].deviceFrame), expected, 2048 + expected * 0.02) << block;
            if (i > 0) {
                EXPECT_GE(got[i].deviceFrame, got[i - 1].deviceFrame);
            }
        }
        EXPECT_EQ(got.back().type, SyncType::End);
    }
}

TEST(Tempo, AChangeIsHeardAtOnceFromWhereTheRenderIs) {
    TempDir dir;
    writeSine(dir / "a.wav", 441.0);
    Rig rig(kRate, 512);
    auto s = tempoStream(rig, dir / "a.wav");
    Events end;
    s->setSync({SyncType::End}, end.fn());
    rig.mixer->add(s);
    rig.render(kRate / 2);
    EXPECT_NEAR(static_cast<double>(s->position()), kRate / 2, 512);
    ASSERT_EQ(s->setTempo(100.0f), Err::Ok);
    const auto out = rig.render(kRate);
    rig.engine.waitIdle();
    const auto ev = end.take();
    ASSERT_EQ(ev.size(), 1u);
    // Half a second at the old tempo, the remaining 1.5 s at double speed.
    const double expected = kRate / 2 + (kLen - kRate / 2) / 2.0;
    EXPECT_NEAR(static_cast<double>(ev[0].deviceFrame), expected, expected * 0.02);
    // No gap where the decoded-ahead audio was dropped.
    EXPECT_GT(rms(out, 0, 2048), 0.3);
    EXPECT_EQ(s->setPitch(3.0f), Err::Ok); // after the end: nothing plays again
    rig.render(kRate / 4);
    rig.engine.waitIdle();
    EXPECT_EQ(end.take().size(), 1u);
}

TEST(Tempo, EnvelopeAndLoopGoBySourcePosition) {
    TempDir dir;
    writeSine(dir / "a.wav", 441.0);
    {
        // Full volume up to source frame 44100, silent from 44200: heard at half the frames.
        Rig rig(kRate);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setTempo(100.0f), Err::Ok);
        s->setEnvelope({{0, 1.0f}, {kRate, 1.0f}, {kRate + 100, 0.0f}, {kLen, 0.0f}});
        rig.mixer->add(s);
        const auto out = rig.render(kRate);
        EXPECT_GT(rms(out, kRate / 2 - 2000, kRate / 2 - 800), 0.3);
        EXPECT_LT(rms(out, kRate / 2 + 800, kRate / 2 + 2000), 1e-6);
    }
    {
        // Cue mode: 100 ms from 1 s on, over and over, at any tempo.
        Rig rig(kRate, 441);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setTempo(30.0f), Err::Ok);
        ASSERT_EQ(s->setPosition(kRate), Err::Ok);
        ASSERT_EQ(s->setLoop(kRate, kRate / 10), Err::Ok);
        Events end;
        s->setSync({SyncType::End}, end.fn());
        rig.mixer->add(s);
        for (int i = 0; i < 80; ++i) {
            const auto out = rig.render(441);
            const Frames p = s->position();
            EXPECT_GE(p, kRate) << i;
            EXPECT_LE(p, kRate + kRate / 10) << i;
            if (i > 4) {
                EXPECT_GT(rms(out, 0, 441), 0.2) << i;
            }
        }
        rig.engine.waitIdle();
        EXPECT_TRUE(end.take().empty());
        s->clearLoop();
        rig.render(2 * kRate);
        rig.engine.waitIdle();
        EXPECT_EQ(end.take().size(), 1u);
    }
}

TEST(Tempo, OnlyTempoStreamsTakeTempoAndOnlyUnplayedStreamsAreWrapped) {
    TempDir dir;
    writeSine(dir / "a.wav", 441.0);
    Rig rig(kRate);
    auto plain = rig.open(dir / "a.wav");
    EXPECT_EQ(plain->setTempo(10.0f), Err::IllegalType);
    EXPECT_EQ(plain->setPitch(1.0f), Err::IllegalType);
    rig.mixer->add(plain);
    rig.render(1000);
    EXPECT_EQ(rig.engine.createTempo(plain).error(), Err::Already);
    auto t = tempoStream(rig, dir / "a.wav");
    EXPECT_EQ(rig.engine.createTempo(t).error(), Err::Handle);
    // The wrapped source gives its audio up: the engine still settles.
    auto src = rig.open(dir / "a.wav");
    auto wrapped = rig.engine.createTempo(src);
    ASSERT_TRUE(wrapped);
    rig.engine.waitIdle();
    EXPECT_EQ(wrapped.value()->position(), 0);
}

// A tempo of -100 % would stand still and one of NaN has no meaning: the stretcher's range holds
// (-95 % to +5000 %, pitch within 60 semitones), and the stream still plays and ends. At 8 kHz
// and with the pitch held in the slowed case: the stretcher makes a short file's whole output in
// the one call that ends it, and at 44.1 kHz, or slowed 20 times with the pitch 60 semitones up,
// that call alone runs for seconds, longer than a render waits on a busy machine.
TEST(Tempo, ValuesOutsideTheRangeAreHeldToIt) {
    constexpr int rate = 8000;
    constexpr Frames len = rate / 10;
    TempDir dir;
    writeAudio(dir / "a.wav", Kind::WavFloat, rate, 2, len, [](Frames f, int) {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 200.0 * static_cast<double>(f) / rate));
    });
    struct Case {
        float tempo;
        float pitch;
        double expected; // frames played
    };
    for (const Case c : {Case{-100.0f, 0.0f, len * 20.0}, Case{1e9f, 1000.0f, len / 51.0},
                         Case{std::nanf(""), 1000.0f, len * 1.0}, Case{0.0f, -1000.0f, len * 1.0}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " % " << c.pitch << " semitones");
        Rig rig(rate);
        auto s = tempoStream(rig, dir / "a.wav");
        ASSERT_EQ(s->setTempo(c.tempo), Err::Ok);
        ASSERT_EQ(s->setPitch(c.pitch), Err::Ok);
        Events end;
        s->setSync({SyncType::End}, end.fn());
        rig.mixer->add(s);
        rig.render(static_cast<Frames>(c.expected * 1.2) + 4096);
        rig.engine.waitIdle();
        const auto ev = end.take();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_NEAR(static_cast<double>(ev[0].deviceFrame), c.expected, c.expected * 0.05 + 2048);
    }
}

} // namespace
} // namespace oa::test
