/*
 * Tests the JACK output host against a real jackd run by JackPeer, apart from the first test,
 * which feeds fillPortPair directly. The host is used in a fixed order: scan finds the servers,
 * open takes a device by its index in that scan, start registers two ports per mixer, and stop or
 * close removes them. What the host plays is recorded by a client in another process and compared
 * with a known ramp. Port names and mixer reference counts show that nothing stays behind after a
 * stop or a refused start.
 */
#include "audio/layer/jack_host.h"
#include "audio_layer/fixtures.h"
#include "audio_layer/jack_peer.h"

#include <gtest/gtest.h>

namespace oa::test {
namespace {

constexpr int kRate = 48000;

// A read may answer fewer frames than asked, none, or a negative count, and whatever it did not
// deliver must come out as zeros. With 100 of 512 frames delivered, frames 0 to 99 hold 0.25 and
// -0.5, and frames 100 to 511 must be 0 instead of the stale 0.9.
TEST(JackHost, ShortReadsAreFilledWithSilence) {
    constexpr Frames kCycle = 512;
    const struct {
        Frames delivered; // what the read answers
        Frames capacity;  // frames the scratch holds
        Frames expected;
    } cases[] = {
        {100, 1024, 100},
        {kCycle, 1024, kCycle},
        {0, 1024, 0},
        {-1, 1024, 0},
        // A cycle longer than the scratch: the rest of it is silence.
        {256, 256, 256},
    };
    for (const auto& c : cases) {
        // The scratch is interleaved stereo, hence two floats per frame of capacity.
        std::vector<float> scratch(static_cast<std::size_t>(c.capacity) * 2);
        // Ports hold what an earlier cycle left in them.
        std::vector<float> left(kCycle, 0.9f), right(kCycle, 0.9f);
        const Frames got = fillPortPair(
            [&](float* dst, Frames n) {
                // Writes stay within the n frames asked for, and a delivery of -1 writes nothing.
                for (Frames i = 0; i < std::min(n, c.delivered); ++i) {
                    dst[2 * i] = 0.25f;
                    dst[2 * i + 1] = -0.5f;
                }
                return c.delivered;
            },
            scratch.data(), c.capacity, left.data(), right.data(), kCycle);
        EXPECT_EQ(got, c.expected) << c.delivered;
        for (Frames i = 0; i < kCycle; ++i) {
            const bool delivered = i < c.expected;
            ASSERT_EQ(left[i], delivered ? 0.25f : 0.0f) << c.delivered << " frame " << i;
            ASSERT_EQ(right[i], delivered ? -0.5f : 0.0f) << c.delivered << " frame " << i;
        }
    }
}

// The unknown server is left out of the scan, so the running one gets index 0 and index 1 is no
// device. The expected 256 frames and eight outputs are JackPeer's defaults.
TEST(JackHost, NamedServersThatAnswerAreTheDevices) {
    JackPeer peer;
    ASSERT_TRUE(peer.up()) << "jackd did not start";
    JackHost host({false, {"oa-no-such-server", peer.name()}});
    const std::vector<JackServerInfo> servers = host.scan();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(host.count(), 1);
    EXPECT_EQ(servers[0].name, peer.name());
    EXPECT_EQ(servers[0].rate, kRate);
    EXPECT_EQ(servers[0].bufferFrames, 256);
    EXPECT_EQ(servers[0].outputs,
              (std::vector<std::string>{"playback_1", "playback_2", "playback_3", "playback_4", "playback_5",
                                        "playback_6", "playback_7", "playback_8"}));
    EXPECT_EQ(host.open(1), Err::Device);
    EXPECT_EQ(host.info(0).error(), Err::Init);
    ASSERT_EQ(host.open(0), Err::Ok);
    EXPECT_EQ(host.open(0), Err::Already);
    EXPECT_EQ(host.info(0)->outputs.size(), 8u);
    host.close(0);
    EXPECT_FALSE(host.isOpen(0));
}

TEST(JackHost, PairsPlayTheirMixersIntoTheServer) {
    // Long periods: a sanitizer build keeps up with them.
    JackPeer peer(kRate, 1024);
    ASSERT_TRUE(peer.up()) << "jackd did not start";
    TempDir dir;
    writeRamp(dir / "ramp.wav", Kind::WavFloat, kRate, 2, 20 * kRate);

    Engine engine;
    std::vector<MixerPtr> mixers;
    // Four stereo mixers take eight ports: mixer p plays into entries 2p and 2p + 1 of the port
    // list.
    for (int p = 0; p < 4; ++p) {
        mixers.push_back(engine.createMixer(Format{kRate, 2}).value());
    }
    auto stream = engine.openFile(dir / "ramp.wav");
    ASSERT_TRUE(stream) << stream.text();
    ASSERT_EQ(mixers[1]->add(*stream), Err::Ok);
    engine.waitIdle();

    JackHost host({false, {peer.name()}});
    ASSERT_EQ(host.scan().size(), 1u);
    ASSERT_EQ(host.open(0), Err::Ok);
    ASSERT_EQ(host.start(0, mixers), Err::Ok);
    EXPECT_EQ(host.start(0, mixers), Err::Already);
    const std::vector<std::string> ports = host.portNames(0);
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_NE(ports[0].find(":out_1"), std::string::npos);

    // Pair 0 stays silent; pair 1 (ports 3 and 4) plays the ramp, left and right in place. A
    // recording during which the server missed a cycle proves nothing (a late client's port
    // buffers are read as they are), so such a one is made again.
    bool clean = false;
    for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
        // Records half a second, 24000 frames, of one silent port and both ports of pair 1. More
        // than 12000 of them must carry the ramp, which leaves room for silence before it starts
        // and for gaps.
        JackRecorder recorder(peer.name(), {ports[0], ports[2], ports[3]}, kRate / 2);
        ASSERT_TRUE(recorder.ready()) << "the recorder did not connect";
        const JackRecorder::Outcome outcome = recorder.finish();
        ASSERT_NE(outcome, JackRecorder::Outcome::Failed) << "the recorder got no audio";
        if (outcome == JackRecorder::Outcome::Recorded) {
            clean = true;
            EXPECT_GT(expectRamp(recorder.samples(0), recorder.samples(1), recorder.samples(2)), kRate / 4);
        }
    }
    JackProbe probe(peer.name());
    host.stop(0);
    EXPECT_FALSE(host.isRunning(0));
    EXPECT_FALSE(probe.portExists(ports[0]));
    // The host holds none of the mixers any more.
    for (const MixerPtr& m : mixers) {
        EXPECT_EQ(m.use_count(), 1);
    }
    // Started again, the ports come back.
    ASSERT_EQ(host.start(0, mixers), Err::Ok);
    EXPECT_TRUE(probe.portExists(ports[7]));
    host.close(0);
    EXPECT_FALSE(probe.portExists(ports[7]));
    // Reported last, so that the checks of stop, restart and close run even without a usable
    // recording.
    if (!clean) {
        GTEST_SKIP() << "the server missed cycles during every recording";
    }
}

TEST(JackHost, AStartThatFailsLeavesNothingBehind) {
    JackPeer peer;
    ASSERT_TRUE(peer.up()) << "jackd did not start";
    Engine engine;
    auto mixer = [&](int rate) { return engine.createMixer(Format{rate, 2}).value(); };
    JackHost host({false, {peer.name()}});
    ASSERT_EQ(host.scan().size(), 1u);
    EXPECT_EQ(host.start(0, {mixer(kRate)}), Err::Init); // not open
    ASSERT_EQ(host.open(0), Err::Ok);
    const MixerPtr good = mixer(kRate);
    {
        // The table holds seven more references to good. Its block has to end before use_count is
        // checked below, or the count could not be 1.
        const struct {
            std::vector<MixerPtr> mixers;
            Err expected;
        } cases[] = {
            {{}, Err::Speaker},
            {{good, good, good, good, mixer(kRate)}, Err::Speaker},
            {{good, nullptr}, Err::Handle},
            {{good, mixer(44100)}, Err::Freq},
            {{good, engine.createMixer(Format{kRate, 4}).value()}, Err::Format},
        };
        // Five stereo mixers need ten ports where the server has eight. A refused start leaves the
        // device open but not running, so the next case begins from the same state.
        for (const auto& c : cases) {
            EXPECT_EQ(host.start(0, c.mixers), c.expected);
            EXPECT_FALSE(host.isRunning(0));
            EXPECT_TRUE(host.portNames(0).empty());
        }
    }
    EXPECT_EQ(good.use_count(), 1);
    // Nothing registered is left: the same ports can be registered again.
    ASSERT_EQ(host.start(0, {good, mixer(kRate)}), Err::Ok);
    EXPECT_EQ(host.portNames(0).size(), 4u);
}

} // namespace
} // namespace oa::test
