#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

struct Recorder {
    std::mutex m;
    std::vector<SyncEvent> events;
    std::thread::id thread;
    SyncFn fn() {
        return [this](const SyncEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e);
            thread = std::this_thread::get_id();
        };
    }
};

TEST(Sync, PositionAndEndFireAtTheirExactFrames) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 50000);
    for (int block : {64, 1000, 4096}) {
        Rig rig(kRate, block);
        auto s = rig.open(dir / "a.wav");
        Recorder pos, end, mix;
        s->setSync({SyncType::Pos, 12345}, pos.fn());
        s->setSync({SyncType::Pos, 0, false, true}, mix.fn());
        s->setSync({SyncType::End}, end.fn());
        rig.render(700); // the mixer runs before the stream joins it
        rig.mixer->add(s);
        rig.render(20000);
        ASSERT_EQ(pos.events.size(), 1u) << block;
        EXPECT_EQ(pos.events[0].pos, 12345);
        EXPECT_EQ(pos.events[0].deviceFrame, 700 + 12345) << block;
        EXPECT_EQ(pos.events[0].type, SyncType::Pos);
        ASSERT_EQ(mix.events.size(), 1u);
        EXPECT_EQ(mix.events[0].deviceFrame, 700);
        EXPECT_NE(pos.thread, std::this_thread::get_id());

        // Back before the position: it fires again, counted from the seek.
        ASSERT_EQ(s->setPosition(10000), Err::Ok);
        rig.render(10000);
        ASSERT_EQ(pos.events.size(), 2u);
        EXPECT_EQ(pos.events[1].deviceFrame, 700 + 20000 + 2345) << block;
        // A seek exactly onto it fires it at the first frame.
        ASSERT_EQ(s->setPosition(12345), Err::Ok);
        rig.render(10);
        ASSERT_EQ(pos.events.size(), 3u);
        EXPECT_EQ(pos.events[2].deviceFrame, 700 + 30000);

        EXPECT_TRUE(end.events.empty());
        rig.render(40000);
        ASSERT_EQ(end.events.size(), 1u);
        EXPECT_EQ(end.events[0].pos, 50000);
        EXPECT_EQ(end.events[0].deviceFrame, 700 + 30000 + (50000 - 12345)) << block;
        EXPECT_EQ(s->position(), 50000);
        EXPECT_EQ(s->active(), Active::Stopped);

        // Played again from a seek after the end.
        ASSERT_EQ(s->setPosition(49000), Err::Ok);
        rig.render(2000);
        EXPECT_EQ(end.events.size(), 2u);
    }
}

TEST(Sync, OneTimeSyncFiresOnceAndRemovedSyncNever) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Rig rig(kRate, 512);
    auto s = rig.open(dir / "a.wav");
    Recorder once, removed;
    s->setSync({SyncType::Pos, 100, true}, once.fn());
    const SyncId gone = s->setSync({SyncType::Pos, 200}, removed.fn());
    rig.mixer->add(s);
    s->removeSync(gone);
    rig.render(1000);
    s->setPosition(0);
    rig.render(1000);
    EXPECT_EQ(once.events.size(), 1u);
    EXPECT_TRUE(removed.events.empty());
}

TEST(Sync, NoCallbackRunsAfterRemoveSyncReturns) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.memoryLimit = 0;
    cfg.blockFrames = 256;
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out);
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    ASSERT_EQ((*s)->setLoop(0, 300), Err::Ok);

    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    const SyncId id = (*s)->setSync({SyncType::Pos, 10, false, true}, [&](const SyncEvent&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // still running when removeSync is called
        ++calls;
        inside = false;
    });
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->start(), Err::Ok);
    while (!inside) {
        std::this_thread::yield();
    }
    (*s)->removeSync(id);
    const int atReturn = calls.load();
    EXPECT_FALSE(inside.load());
    EXPECT_GE(atReturn, 1);
    const Frames rendered = (*out)->framesRendered();
    while ((*out)->framesRendered() < rendered + 20 * 300) {
        std::this_thread::yield();
    }
    (*out)->stop();
    engine.waitIdle();
    EXPECT_EQ(calls.load(), atReturn);
}

TEST(Sync, ControlCallsNeverWaitForAStalledRender) {
    // Nobody steps this output: every control call must still return.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Rig rig(kRate);
    auto s = rig.open(dir / "a.wav");
    rig.mixer->add(s);
    s->setVolume(0.5f);
    s->slideVolume(1.0f, 100);
    s->setPosition(1000);
    const SyncId id = s->setSync({SyncType::Pos, 1500}, [](const SyncEvent&) {});
    s->removeSync(id);
    EXPECT_EQ(s->position(), 1000);
    EXPECT_EQ(rig.mixer->remove(s), Err::Ok);
    s.reset();
    rig.engine.waitIdle();
}

TEST(Sync, SeekStillLandsWhenItsCommandFindsTheQueueFull) {
    // Nothing renders while a control thread floods the stream with changes; the seek among them
    // is dropped from the full queue, yet the stream must play from its target, not stall.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 50000);
    Rig rig(kRate, 256);
    auto s = rig.open(dir / "a.wav");
    rig.mixer->add(s);
    for (int i = 0; i < 5000; ++i) {
        s->setVolume(1.0f);
    }
    ASSERT_EQ(s->setPosition(25000), Err::Ok);
    const auto out = rig.render(1000);
    ASSERT_EQ(out.size(), 2000u);
    for (Frames k : {0, 1, 999}) {
        EXPECT_EQ(out[2 * k], rampValue(25000 + k)) << k;
    }
    EXPECT_EQ(s->position(), 26000);
}

} // namespace
} // namespace oa::test
