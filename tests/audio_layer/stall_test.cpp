// Reads that block (a hung network share) and long jobs (prescans) hold decoder workers; the
// other streams must go on being decoded, and no control call may wait for such a read.
#include "audio_layer/fixtures.h"

#include <gtest/gtest.h>

namespace oa::test {
namespace {

constexpr int kRate = 44100;

TEST(Stall, StalledReadsAndJobsDoNotStarveOtherStreams) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 10 * kRate);
    const std::string bytes = fileBytes(dir / "a.wav");
    enum class Holds { Reads, Jobs };
    for (const Holds holds : {Holds::Reads, Holds::Jobs}) {
        SCOPED_TRACE(holds == Holds::Reads ? "two stalled reads" : "two stuck jobs");
        // More workers are stuck than the pool starts with.
        Rig rig(kRate, 4096);
        auto gate = std::make_shared<BlockingSource::Gate>();
        OpenAtExit open{gate};
        std::vector<StreamPtr> stalled;
        if (holds == Holds::Reads) {
            for (int i = 0; i < 2; ++i) {
                auto s = rig.engine.openUser(std::make_unique<BlockingSource>(bytes, gate), {}, "share.wav");
                ASSERT_TRUE(s) << s.text();
                stalled.push_back(*s);
            }
            gate->set(true);
            // Each seek sends a worker to read, and there it waits.
            for (const auto& s : stalled) {
                ASSERT_EQ(s->setPosition(5 * kRate), Err::Ok);
            }
        } else {
            gate->set(true);
            for (int i = 0; i < 2; ++i) {
                rig.engine.core()->pool.post([gate] { gate->pass(); });
            }
        }
        ASSERT_TRUE(gate->waitForReaders(2));

        auto good = rig.open(dir / "a.wav");
        ASSERT_EQ(rig.mixer->add(good), Err::Ok);
        // Far more than one decode-ahead: only a worker still free can keep it coming.
        for (Frames done = 0; done < 3 * kRate; done += 4096) {
            ASSERT_EQ(rig.out->render(4096), Err::Ok) << "starved at " << done;
        }
        const auto& out = rig.out->samples();
        for (Frames k = 0; k < 3 * kRate; k += 997) {
            ASSERT_EQ(out[2 * k], rampValue(k)) << k;
        }
        EXPECT_GE(good->position(), 3 * kRate);
    }
}

TEST(Stall, ControlCallsNeverWaitForAStalledRead) {
    TempDir dir;
    writeRamp(dir / "a.wav", Kind::Wav16, kRate, 2, 10 * kRate);
    Rig rig;
    auto gate = std::make_shared<BlockingSource::Gate>();
    OpenAtExit open{gate};
    auto s = rig.engine.openUser(std::make_unique<BlockingSource>(fileBytes(dir / "a.wav"), gate), {},
                                 "share.wav");
    ASSERT_TRUE(s) << s.text();
    StreamPtr slow = *s;
    gate->set(true);
    ASSERT_EQ(slow->setPosition(5 * kRate), Err::Ok);
    ASSERT_TRUE(gate->waitForReaders(1));

    const bool returned = returnsWithoutWaiting(
        [&] {
            // A player loading into cue mode, then starting, pausing and starting again.
            EXPECT_EQ(slow->setLoop(1000, 500), Err::Ok);
            slow->clearLoop();
            slow->setVolume(0.5f);
            slow->slideVolume(1.0f, 100);
            EXPECT_EQ(slow->setPosition(1000), Err::Ok);
            EXPECT_EQ(rig.mixer->add(slow, {}, true), Err::Ok);
            EXPECT_EQ(slow->resume(), Err::Ok);
            EXPECT_EQ(rig.mixer->remove(slow), Err::Ok);
            EXPECT_EQ(rig.mixer->add(slow), Err::Ok);
            EXPECT_EQ(slow->position(), 1000);
            EXPECT_EQ(slow->heardPosition(), 1000);
            EXPECT_EQ(rig.mixer->remove(slow), Err::Ok);
        },
        [&] { gate->set(false); });
    EXPECT_TRUE(returned) << "a control call waited for the stalled read";
}

} // namespace
} // namespace oa::test
