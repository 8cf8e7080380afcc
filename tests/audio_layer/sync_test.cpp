#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Holds the event thread in a callback of `holder` (its frame 10), so that events rendered
// meanwhile are still queued when a control call returns.
struct EventThreadHold {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool open = false;
    explicit EventThreadHold(const StreamPtr& holder) {
        holder->setSync({SyncType::Pos, 10, true, true}, [this](const SyncEvent&) {
            std::unique_lock lock(m);
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        });
    }
    bool waitHeld() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    ~EventThreadHold() { release(); }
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

TEST(Sync, EverySyncFiresOnceAlsoWhenSeveralShareAFrame) {
    // A cue sheet gives a long show many track markers, and markers of different kinds may sit on
    // the same frame: each sync is its own, and fires once.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Rig rig(kRate, 512);
    auto s = rig.open(dir / "a.wav");
    constexpr int kSyncs = 100;
    Recorder rec;
    std::vector<SyncId> ids;
    for (int i = 0; i < kSyncs; ++i) {
        ids.push_back(s->setSync({SyncType::Pos, 100 + 100 * (i / 2)}, rec.fn()));
        ASSERT_NE(ids.back(), 0u) << i;
    }
    rig.mixer->add(s);
    rig.render(10000);
    ASSERT_EQ(rec.events.size(), static_cast<std::size_t>(kSyncs));
    std::vector<SyncId> fired;
    for (const auto& e : rec.events) {
        fired.push_back(e.id);
        EXPECT_EQ(e.deviceFrame, e.pos);
    }
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, ids);
}

TEST(Sync, EventsRenderedBeforeASeekStopOrFadeOutNeverArriveAfterIt) {
    // The event thread is held in another stream's callback while the events are rendered, so
    // they are still queued when the control call returns.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 50000);
    enum class Action { Seek, Stop, FadeOut };
    const struct {
        const char* name;
        SyncType type;
        bool oneTime;
        Action action;
    } cases[] = {
        {"cue before a seek", SyncType::Pos, false, Action::Seek},
        {"one-time cue before a seek", SyncType::Pos, true, Action::Seek},
        {"end before a seek", SyncType::End, false, Action::Seek},
        {"end of fade before a stop", SyncType::SlideEnd, false, Action::Stop},
        {"cue before a fade-out", SyncType::Pos, false, Action::FadeOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        auto mixer = engine.createMixer({kRate, 2}).value();
        auto holder = engine.openFile(dir / "a.wav").value();
        auto s = engine.openFile(dir / "a.wav").value();
        EventThreadHold hold(holder);
        Recorder rec;
        s->setSync({c.type, 20, c.oneTime, true}, rec.fn());
        // Where each kind of event is rendered within the first 64 frames.
        const auto prepare = [&] {
            ASSERT_EQ(s->setPosition(c.type == SyncType::End ? 50000 - 30 : 0), Err::Ok);
            if (c.type == SyncType::SlideEnd) {
                s->slideVolumeFrames(0.0f, 30); // a fade-out
            }
        };
        prepare();
        ASSERT_EQ(mixer->add(holder), Err::Ok);
        ASSERT_EQ(mixer->add(s), Err::Ok);
        engine.waitIdle();
        std::vector<float> buf(2 * 64);
        RenderReport report;
        mixer->render(buf.data(), 2, 0, 64, 0, true, report);
        ASSERT_EQ(report.events, 2);
        ASSERT_TRUE(hold.waitHeld());
        switch (c.action) {
        case Action::Seek:
            ASSERT_EQ(s->setPosition(40000), Err::Ok);
            break;
        case Action::Stop: // a mixed source stops by leaving its mixer and going back to the start
            ASSERT_EQ(mixer->remove(s), Err::Ok);
            ASSERT_EQ(s->setPosition(0), Err::Ok);
            break;
        case Action::FadeOut:
            s->slideVolume(0.0f, 100);
            break;
        }
        hold.release();
        engine.waitIdle();
        EXPECT_TRUE(rec.events.empty());

        // Played again, the stream's events arrive, with its current generation.
        if (c.action == Action::Stop) {
            ASSERT_EQ(mixer->add(s), Err::Ok);
        }
        prepare();
        engine.waitIdle();
        mixer->render(buf.data(), 2, 0, 64, 0, true, report);
        engine.waitIdle();
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].generation, s->generation());
    }
}

TEST(Sync, AFadeOrderedOnceTheEndIsRenderedStillEnds) {
    // The end is rendered; the fade-out comes before (held) or after (delivered) its End reaches
    // the source. Either the End or the end of the fade must arrive, or the source plays for ever.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 50000);
    for (bool heldEnd : {true, false}) {
        SCOPED_TRACE(heldEnd ? "End still queued" : "End delivered");
        Engine engine;
        auto mixer = engine.createMixer({kRate, 2}).value();
        auto holder = engine.openFile(dir / "a.wav").value();
        auto s = engine.openFile(dir / "a.wav").value();
        EventThreadHold hold(holder);
        Recorder end, fade;
        s->setSync({SyncType::End, 0, false, true}, end.fn());
        // As a source fades out: a one-time sync on the slide's end (set here, since a held event
        // thread keeps new syncs waiting), then the slide.
        s->setSync({SyncType::SlideEnd, 0, true, true}, fade.fn());
        ASSERT_EQ(s->setPosition(50000 - 30), Err::Ok);
        if (heldEnd) {
            ASSERT_EQ(mixer->add(holder), Err::Ok);
        }
        ASSERT_EQ(mixer->add(s), Err::Ok);
        engine.waitIdle();
        std::vector<float> buf(2 * 64);
        RenderReport report;
        mixer->render(buf.data(), 2, 0, 64, 0, true, report);
        if (heldEnd) {
            ASSERT_TRUE(hold.waitHeld());
        } else {
            engine.waitIdle();
            ASSERT_EQ(end.events.size(), 1u);
        }
        s->slideVolume(0.0f, 2000);
        hold.release();
        mixer->render(buf.data(), 2, 0, 64, 64, true, report);
        engine.waitIdle();
        EXPECT_EQ(end.events.size() + fade.events.size(), heldEnd ? 1u : 2u);
        ASSERT_EQ(fade.events.size(), 1u);
        EXPECT_EQ(fade.events[0].generation, s->generation());
        EXPECT_FALSE(s->isSliding());
        EXPECT_EQ(s->volume(), 0.0f);
        // A stream that ends in the middle of a fade reports its End, and no second message.
        ASSERT_EQ(s->setPosition(50000 - 30), Err::Ok);
        s->setVolume(1.0f);
        s->setSync({SyncType::SlideEnd, 0, true, true}, fade.fn());
        s->slideVolume(0.0f, 2000);
        for (Frames at = 128; at < 1024; at += 64) {
            mixer->render(buf.data(), 2, 0, 64, at, true, report);
        }
        engine.waitIdle();
        EXPECT_EQ(end.events.size(), heldEnd ? 1u : 2u);
        EXPECT_EQ(fade.events.size(), 1u);
    }
}

TEST(Sync, SyncsSetOnOneStreamFromTwoThreadsAtOnceAllFire) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Rig rig(kRate, 512);
    auto s = rig.open(dir / "a.wav");
    Recorder rec;
    constexpr int kEach = 100;
    std::vector<SyncId> ids[2];
    std::barrier start(2);
    const auto set = [&](int t) {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
            ids[t].push_back(s->setSync({SyncType::Pos, 100 + 2 * i + t, i % 3 == 0, i % 2 == 0}, rec.fn()));
        }
    };
    std::thread a(set, 0);
    std::thread b(set, 1);
    a.join();
    b.join();
    std::vector<SyncId> all;
    for (const auto& v : ids) {
        all.insert(all.end(), v.begin(), v.end());
    }
    ASSERT_EQ(std::count(all.begin(), all.end(), SyncId{0}), 0);
    rig.mixer->add(s);
    rig.render(1000);
    ASSERT_EQ(rec.events.size(), all.size());
    std::vector<SyncId> fired;
    for (const auto& e : rec.events) {
        fired.push_back(e.id);
        EXPECT_EQ(e.deviceFrame, e.pos);
    }
    std::sort(fired.begin(), fired.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(fired, all);
}

TEST(Sync, MixerBlockSmallerThanTheOutputBlockKeepsEachDeviceFrame) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 3000);
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.blockFrames = 1024;
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out);
    auto mixer = engine.createMixer({kRate, 2}, 100);
    ASSERT_TRUE(mixer);
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    Recorder rec;
    const std::vector<Frames> at{0, 1, 99, 100, 101, 723, 724, 1023, 1024, 2999};
    for (Frames p : at) {
        (*s)->setSync({SyncType::Pos, p}, rec.fn());
    }
    (*s)->setSync({SyncType::End}, rec.fn());
    ASSERT_EQ((*out)->render(300), Err::Ok); // the mixer runs before the stream joins it
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->render(4000), Err::Ok);
    ASSERT_EQ(rec.events.size(), at.size() + 1);
    for (const auto& e : rec.events) {
        EXPECT_EQ(e.deviceFrame, 300 + e.pos) << e.pos;
    }
    EXPECT_EQ(rec.events.back().type, SyncType::End);
    EXPECT_EQ(rec.events.back().pos, 3000);
}

TEST(Sync, NoCallbackRunsAfterTheStreamIsFreed) {
    // Two events rendered together; while the first one's callback runs, the stream is let go.
    // Once that returns, no callback of the stream may start any more.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    Engine engine;
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    auto s = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(s);
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    auto slow = [&](const SyncEvent&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++calls;
    };
    (*s)->setSync({SyncType::Pos, 10, false, true}, slow);
    (*s)->setSync({SyncType::Pos, 20, false, true}, [&](const SyncEvent&) { ++calls; });
    ASSERT_EQ((*mixer)->add(*s), Err::Ok);
    engine.waitIdle();
    // This thread renders the mixer itself, as an output would.
    std::vector<float> buf(2 * 64);
    RenderReport report;
    (*mixer)->render(buf.data(), 2, 0, 64, 0, true, report);
    while (!inside) {
        std::this_thread::yield();
    }
    ASSERT_EQ((*mixer)->remove(*s), Err::Ok);
    s = Result<StreamPtr>(Err::Handle);
    const int atReturn = calls.load();
    EXPECT_GE(atReturn, 1);
    engine.waitIdle();
    EXPECT_EQ(calls.load(), atReturn);
}

TEST(Sync, NoCallbackRunsAfterTheReleaseWhileTheLayerStillHoldsTheStream) {
    // The owner lets the stream go while a callback of it runs and another waits, and while the
    // layer itself still holds the stream: a decoder worker reading it (held at a shut gate), or
    // a render in flight that began with it (held by another stream's shut gate). The release
    // ends the callbacks all the same: the running one has returned, the waiting one never starts.
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 20000);
    writeRamp(dir / "b.wav", Kind::Wav16, kRate, 2, 10 * kRate);
    for (const bool byRender : {false, true}) {
        SCOPED_TRACE(byRender ? "held by a render in flight" : "held by a decoder worker");
        Engine engine;
        auto mixer = engine.createMixer({kRate, 2});
        ASSERT_TRUE(mixer);
        std::vector<float> buf(2 * 64);
        RenderReport report;
        std::atomic<bool> releasing{false};
        std::atomic<int> running{0};
        std::atomic<int> calls{0};
        const auto render = [&] { (*mixer)->render(buf.data(), 2, 0, 64, 0, true, report); };
        std::jthread renderer; // joined once the gates are open again
        auto gateA = std::make_shared<BlockingSource::Gate>();
        auto gateB = std::make_shared<BlockingSource::Gate>();
        OpenAtExit openA{gateA};
        OpenAtExit openB{gateB};
        auto a =
            engine.openUser(std::make_unique<BlockingSource>(fileBytes(dir / "a.wav"), gateA), {}, "a.wav");
        auto b =
            engine.openUser(std::make_unique<BlockingSource>(fileBytes(dir / "b.wav"), gateB), {}, "b.wav");
        ASSERT_TRUE(a && b);
        (*a)->setSync({SyncType::Pos, 10, false, true}, [&](const SyncEvent&) {
            ++running;
            // Still running once the release has begun.
            while (!releasing) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++calls;
            --running;
        });
        (*a)->setSync({SyncType::Pos, 20, false, true}, [&](const SyncEvent&) { ++calls; });
        // Lets the first callback end whatever fails below, before the stream or the engine goes.
        struct Finish {
            std::atomic<bool>& flag;
            ~Finish() { flag = true; }
        } finish{releasing};
        // The render takes a, then b.
        ASSERT_EQ((*mixer)->add(*a), Err::Ok);
        ASSERT_EQ((*mixer)->add(*b), Err::Ok);
        engine.waitIdle();
        // A seek sends a worker back to a stream's bytes; it waits at the shut gate, the stream in
        // hand.
        const auto holdWorkerOn = [](const StreamPtr& s, BlockingSource::Gate& gate, Frames to) {
            gate.set(true);
            ASSERT_EQ(s->setPosition(to), Err::Ok);
            ASSERT_TRUE(gate.waitForReaders(1));
        };
        if (byRender) {
            // The render raises a's events, then waits for b to be decoded from its new place.
            ASSERT_NO_FATAL_FAILURE(holdWorkerOn(*b, *gateB, 5 * kRate));
            renderer = std::jthread(render);
        } else {
            render();
        }
        while (running == 0) {
            std::this_thread::yield();
        }
        if (!byRender) {
            ASSERT_NO_FATAL_FAILURE(holdWorkerOn(*a, *gateA, 1000));
        }
        ASSERT_EQ((*mixer)->remove(*a), Err::Ok);

        releasing = true;
        a = Result<StreamPtr>(Err::Handle);
        EXPECT_EQ(running.load(), 0);
        const int atReturn = calls.load();
        EXPECT_GE(atReturn, 1);
        {
            // Still held: the release did not wait for the holder.
            auto& gate = byRender ? *gateB : *gateA;
            std::lock_guard lock(gate.m);
            EXPECT_EQ(gate.waiting, 1);
        }
        gateA->set(false);
        gateB->set(false);
        if (renderer.joinable()) {
            renderer.join();
        }
        engine.waitIdle();
        EXPECT_EQ(calls.load(), atReturn);
    }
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

// Bytes of a file; while the gate is shut a read waits for it to open, as a slow network share
// does.
class SlowSource : public ByteSource {
public:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool shut = false;
        bool waiting = false;
    };
    SlowSource(std::string bytes, std::shared_ptr<Gate> gate)
        : bytes_(std::move(bytes)), gate_(std::move(gate)) {}
    std::int64_t read(std::uint8_t* dst, std::int64_t count) override {
        {
            std::unique_lock lock(gate_->m);
            gate_->waiting = gate_->shut;
            gate_->cv.notify_all();
            gate_->cv.wait(lock, [&] { return !gate_->shut; });
        }
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes_.size()) - pos_);
        std::memcpy(dst, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool seek(std::int64_t pos) override {
        if (pos < 0 || pos > length()) {
            return false;
        }
        pos_ = pos;
        return true;
    }

private:
    std::string bytes_;
    std::shared_ptr<Gate> gate_;
    std::int64_t pos_ = 0;
};

TEST(Sync, SlowReadOfAJoiningStreamDoesNotHoldBackOtherSyncs) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 10 * kRate);
    std::ifstream file(dir / "a.wav", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Engine engine;
    auto mixer = engine.createMixer({kRate, 2});
    ASSERT_TRUE(mixer);
    auto playing = engine.openFile(dir / "a.wav");
    ASSERT_TRUE(playing);
    std::atomic<bool> delivered{false};
    (*playing)->setSync({SyncType::Pos, 10, false, true}, [&](const SyncEvent&) { delivered = true; });
    ASSERT_EQ((*mixer)->add(*playing), Err::Ok);
    engine.waitIdle();

    auto gate = std::make_shared<SlowSource::Gate>();
    // Whatever happens below, the worker must be let go before the engine joins it.
    struct Release {
        std::shared_ptr<SlowSource::Gate> g;
        void open() {
            std::lock_guard lock(g->m);
            g->shut = false;
            g->cv.notify_all();
        }
        ~Release() { open(); }
    } release{gate};
    auto slow = engine.openUser(std::make_unique<SlowSource>(bytes, gate), {}, "slow.wav");
    ASSERT_TRUE(slow) << slow.text();
    {
        std::lock_guard lock(gate->m);
        gate->shut = true;
    }
    // The seek sends a worker to read, and there it waits.
    ASSERT_EQ((*slow)->setPosition(5 * kRate), Err::Ok);
    {
        std::unique_lock lock(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->waiting; }));
    }
    std::thread joiner([&] { (*mixer)->add(*slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // A real-time render, as a sound card's: the joining stream, starved, plays silence.
    std::vector<float> buf(2 * 64);
    RenderReport report;
    (*mixer)->render(buf.data(), 2, 0, 64, 0, false, report);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!delivered && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(delivered.load());
    release.open();
    joiner.join();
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
