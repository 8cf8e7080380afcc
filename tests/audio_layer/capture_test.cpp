/*
 * Drives the capture output through a mixer and checks what arrives in memory or in a WAV file. A
 * capture is created from a config, a mixer is attached and streams are added; then frames are
 * pulled by render, which returns when they are done, or by start and stop, which run on their
 * own. Ramp files make each expected sample computable from its frame number. The tests cover
 * silence after the end, repeatable output, a join made by an end callback, failing writes and the
 * memory limit.
 */
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

TEST(Capture, WavSinkHoldsWhatWasRendered) {
    TempDir dir;
    writeRamp(dir / "a.flac", Kind::Flac, kRate, 2, 30000);
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.sink = CaptureConfig::Sink::WavFile;
    cfg.wavPath = dir / "out.wav";
    auto out = CaptureOutput::create(engine, cfg);
    ASSERT_TRUE(out) << out.text();
    auto mixer = engine.createMixer({kRate, 2});
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.flac");
    ASSERT_TRUE(s);
    (*mixer)->add(*s);
    int settled = 0;
    (*out)->setSettleHook([&] { ++settled; });
    // Two calls make one continuous capture of 35000 frames: the second goes on at frame 20000,
    // passes the ramp's end at 30000 and leaves 5000 frames of silence. The settle hook runs once
    // per call, hence the count of 2.
    ASSERT_EQ((*out)->render(20000), Err::Ok);
    ASSERT_EQ((*out)->render(15000), Err::Ok);
    EXPECT_EQ(settled, 2);
    ASSERT_EQ((*out)->close(), Err::Ok);

    SF_INFO info{};
    SNDFILE* f = sf_open(cfg.wavPath.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 35000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kRate);
    std::vector<float> got(35000 * 2);
    sf_readf_float(f, got.data(), 35000);
    sf_close(f);
    for (Frames i = 0; i < 30000; ++i) {
        ASSERT_EQ(got[2 * i], rampValue(i)) << i;
        ASSERT_EQ(got[2 * i + 1], -rampValue(i)) << i;
    }
    EXPECT_EQ(got[2 * 30000], 0.0f);

    // A path that cannot be opened must be reported by create itself, before anything is rendered.
    cfg.wavPath = dir / "no-such-folder" / "x.wav";
    EXPECT_EQ(CaptureOutput::create(engine, cfg).error(), Err::Create);
}

TEST(Capture, FreeRunningRenderIsTheSameAsSteppedOnEveryRun) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 200000);
    writeRamp(dir / "b.flac", Kind::Flac, kRate, 1, 200000);
    auto play = [&](bool freeRun) {
        // A small decode-ahead makes the render catch up with the decoders often.
        EngineConfig ec;
        // 10 ms is 441 frames at this rate, far less than one block of 4096.
        ec.bufferMs = 10;
        Engine engine(ec);
        CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.blockFrames = 4096;
        auto out = CaptureOutput::create(engine, cfg);
        auto mixer = engine.createMixer({kRate, 2});
        (*out)->attach(*mixer, 0);
        auto a = engine.openFile(dir / "a.wav");
        auto b = engine.openFile(dir / "b.flac");
        (*b)->setVolume(0.5f);
        (*mixer)->add(*a);
        (*mixer)->add(*b);
        if (freeRun) {
            (*out)->start();
            // The count may pass 190000 before stop takes effect, so a free run can hold more
            // frames than a stepped one.
            while ((*out)->framesRendered() < 190000) {
                std::this_thread::yield();
            }
            (*out)->stop();
        } else {
            (*out)->render(190000);
        }
        std::vector<float> s = (*out)->samples();
        // Cuts the overrun of a free run, so both ways return exactly 190000 stereo frames.
        s.resize(2 * 190000);
        return s;
    };
    const auto stepped = play(false);
    for (Frames i = 0; i < 190000; i += 37) {
        // The mono file plays on both channels at half volume, so the left sample is one and a
        // half times the ramp.
        ASSERT_EQ(stepped[2 * i], rampValue(i) + 0.5f * rampValue(i)) << i;
    }
    expectSameAudio(play(true), stepped, 2, kRate, "free-run-1");
    expectSameAudio(play(true), stepped, 2, kRate, "free-run-2");
}

TEST(Capture, JoinDrivenByAnEndSyncLandsOnTheSameFrameEveryRun) {
    // A segue in a mixdown: the next item joins when the one before ends. The end's callback runs
    // between two blocks, so the join lands at the start of the block after the end, every time.
    // A join left to the callback thread's timing lands elsewhere within a few runs; forty
    // show it. The files, the decode-ahead and the render are no longer than the join needs:
    // decoding more only slows the thread checker down.
    TempDir dir;
    constexpr Frames kFirst = 3000;
    constexpr int kBlock = 512;
    // The first block boundary after the end: 3000 / 512 is 5, so the join falls at 6 * 512 =
    // 3072, with frames 3000 to 3071 silent.
    constexpr Frames kJoin = (kFirst / kBlock + 1) * kBlock;
    writeAudio(dir / "first.wav", Kind::WavFloat, kRate, 2, kFirst, [](Frames, int) { return 0.5f; });
    writeRamp(dir / "next.wav", Kind::Wav16, kRate, 2, 4000);
    constexpr Frames kRender = kJoin + 2 * kBlock;
    EngineConfig ec;
    ec.bufferMs = 50;
    Engine engine(ec);
    std::vector<float> expected;
    // The engine is shared by the runs, but output, mixer and streams are new each time, so every
    // run starts at frame 0.
    for (int run = 0; run < 40; ++run) {
        CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.blockFrames = kBlock;
        auto out = CaptureOutput::create(engine, cfg);
        ASSERT_TRUE(out);
        auto mixer = engine.createMixer({kRate, 2});
        ASSERT_TRUE(mixer);
        (*out)->attach(*mixer, 0);
        auto first = engine.openFile(dir / "first.wav");
        auto next = engine.openFile(dir / "next.wav");
        ASSERT_TRUE(first && next);
        // The callback is stored in a stream that the mixer plays. Weak references keep it from
        // holding the mixer or the next stream alive.
        std::weak_ptr<Mixer> m = *mixer;
        std::weak_ptr<Stream> n = *next;
        (*first)->setSync({SyncType::End, 0, true, true}, [m, n](const SyncEvent&) {
            auto mm = m.lock();
            auto nn = n.lock();
            if (mm && nn) {
                mm->add(nn);
            }
        });
        ASSERT_EQ((*mixer)->add(*first), Err::Ok);
        ASSERT_EQ((*out)->render(kRender), Err::Ok);
        const auto& got = (*out)->samples();
        // The first run is checked against computed values and then becomes the reference for the
        // other 39.
        if (run == 0) {
            ASSERT_EQ(got.size(), 2u * kRender);
            EXPECT_EQ(got[2 * (kFirst - 1)], 0.5f);
            EXPECT_EQ(got[2 * kFirst], 0.0f);
            EXPECT_EQ(got[2 * (kJoin - 1)], 0.0f);
            for (Frames k = kJoin; k < kRender; ++k) {
                ASSERT_EQ(got[2 * k], rampValue(k - kJoin)) << k;
            }
            // A copy is needed, as got refers to samples owned by an output that goes away with
            // this run.
            expected = got;
        } else if (got != expected) {
            expectSameAudio(got, expected, 2, kRate, "segue-run-" + std::to_string(run));
            FAIL() << "run " << run << " differs from the first";
        }
    }
}

TEST(CaptureDeathTest, AWavWriteThatFailsIsReportedNeverSuccess) {
    // A full disk, made here by a file size limit; it holds for a whole process, so the capture
    // runs in a child process of its own.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // In the threadsafe style each child runs the test again from its start, so this set-up
    // happens there too. The source takes over 700000 bytes and must be written before the limit
    // is set.
    TempDir dir;
    writeAudio(dir / "dc.wav", Kind::WavFloat, kRate, 2, 2 * kRate, [](Frames, int) { return 0.5f; });
    const auto capture = [&](bool freeRun) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        // 64 KiB is well short of the capture: 44100 stereo frames need 176400 bytes even at 16
        // bits a sample.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Engine engine;
        CaptureConfig cfg;
        cfg.format = {kRate, 2};
        cfg.sink = CaptureConfig::Sink::WavFile;
        cfg.wavPath = dir / (freeRun ? "free.wav" : "stepped.wav");
        auto out = CaptureOutput::create(engine, cfg);
        auto mixer = engine.createMixer({kRate, 2});
        if (!out || !mixer) {
            // A code of its own tells a failed set-up from a wrong result, which exits with 1.
            std::_Exit(2);
        }
        (*out)->attach(*mixer, 0);
        (*mixer)->add(*engine.openFile(dir / "dc.wav"));
        Err reported = Err::Ok;
        if (freeRun) {
            (*out)->start();
            // This loop ends only if frames go on being counted after the write has failed.
            while ((*out)->framesRendered() < kRate) {
                std::this_thread::yield();
            }
            (*out)->stop();
            // start and stop hand back no result here, so the error of a free run is read from
            // lastError once it has stopped.
            reported = (*out)->lastError();
        } else {
            reported = (*out)->render(kRate);
        }
        // The parent cannot see the child's variables, so the verdict travels as the exit code: 0
        // only when the failed write was reported as Err::Create.
        std::_Exit(reported == Err::Create ? 0 : 1);
    };
    EXPECT_EXIT(capture(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(capture(true), testing::ExitedWithCode(0), "");
}

TEST(Capture, MemoryLimitKeepsTheStartAndCountsTheRest) {
    TempDir dir;
    writeAudio(dir / "a.wav", Kind::WavFloat, kRate, 2, 5000, [](Frames, int) { return -0.75f; });
    Engine engine;
    CaptureConfig cfg;
    cfg.format = {kRate, 2};
    cfg.memoryLimit = 100;
    auto out = CaptureOutput::create(engine, cfg);
    auto mixer = engine.createMixer({kRate, 2});
    (*out)->attach(*mixer, 0);
    auto s = engine.openFile(dir / "a.wav");
    (*mixer)->add(*s);
    ASSERT_EQ((*out)->render(3000), Err::Ok);
    // The limit counts frames, not floats: 100 stereo frames are 200 samples.
    EXPECT_EQ((*out)->samples().size(), 200u);
    EXPECT_EQ((*out)->framesRendered(), 3000);
    // The peak is a magnitude, so a constant -0.75 gives 0.75.
    EXPECT_EQ((*out)->peak(), 0.75f);
}

} // namespace
} // namespace oa::test
