#include "audio_layer/fixtures.h"

#include "audio/layer/push_queue.h"
#include "audio/layer/url_stream.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace oa::test {
namespace {

using ondavera::test::THttpTestServer;

constexpr int kRate = 44100;

// Two seconds of a 441 Hz tone as a constant-bit-rate MP3 (128 kbit/s, 16,000 bytes a second).
std::string toneMp3(const TempDir& dir) {
    writeAudio(dir / "tone.wav", Kind::Wav16, kRate, 2, 2 * kRate,
               [](Frames f, int) { return 0.5f * std::sin(2.0 * M_PI * 441.0 * f / kRate); });
    if (!encodeMp3(dir / "tone.wav", dir / "tone.mp3", false)) {
        return {};
    }
    return fileBytes(dir / "tone.mp3");
}

THttpTestServer::TOptions serving(std::string body) {
    THttpTestServer::TOptions o;
    o.body = std::move(body);
    return o;
}

// Collects Meta events as they arrive on the event thread.
struct MetaLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    // True once some text holds `part`; false when patience runs out (a hang guard only).
    bool waitFor(const std::string& part) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(texts.begin(), texts.end(),
                               [&](const std::string& t) { return t.find(part) != std::string::npos; });
        });
    }
};

TEST(UrlStream, DecodesAnIcyStreamWithHeadersTitlesAndUserAgent) {
    TempDir dir;
    const std::string mp3 = toneMp3(dir);
    if (mp3.empty()) {
        GTEST_SKIP() << "no MP3 encoder";
    }
    THttpTestServer::TOptions o;
    o.body = mp3;
    o.metaInt = 8000;
    o.extraHeaders = {"icy-name:Radio One", "icy-genre: Jazz"};
    THttpTestServer server(o);
    server.SetTitle("Artist - First");
    Engine engine;
    UrlOptions opts;
    opts.userAgent = "Ondavera/1.0";
    auto s = engine.openUrl(server.Url(), opts);
    ASSERT_TRUE(s) << s.text();
    UrlStream& url = *s.value();
    EXPECT_EQ(url.format().rate, kRate);
    EXPECT_EQ(url.format().channels, 2);
    EXPECT_EQ(url.codec(), CodecGroup::Mp3);
    EXPECT_NE(server.LastRequest().find("User-Agent: Ondavera/1.0"), std::string::npos) << server.LastRequest();
    const auto headers = url.icyHeaders();
    EXPECT_NE(std::find(headers.begin(), headers.end(), "icy-name: Radio One"), headers.end());

    MetaLog log;
    const SyncId id = url.setSync(SyncType::Meta, [&](const SyncEvent& e) {
        EXPECT_EQ(e.type, SyncType::Meta);
        std::lock_guard lock(log.m);
        log.texts.push_back(url.metadata());
        log.cv.notify_all();
    });
    ASSERT_NE(id, 0u);
    std::vector<float> buf(4096 * 2);
    double peak = 0;
    // A second of audio: the tone at its level, and the first title.
    for (Frames got = 0; got < kRate;) {
        const Frames n = url.read(buf.data(), 4096);
        ASSERT_GT(n, 0);
        for (Frames i = 0; i < n * 2; ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(buf[i])));
        }
        got += n;
    }
    EXPECT_NEAR(peak, 0.5, 0.05);
    EXPECT_NE(url.metadata().find("StreamTitle='Artist - First';"), std::string::npos) << url.metadata();
    server.SetTitle("Artist - Second");
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        // Bounded: about 20 s of audio at most.
        for (int i = 0; i < 220 && reading.load() && url.read(buf.data(), 4096) > 0; ++i) {
        }
    });
    EXPECT_TRUE(log.waitFor("Artist - Second"));
    reading.store(false);
    reader.join();
    url.removeSync(id);
}

TEST(UrlStream, EndsWhenTheServerDrops) {
    TempDir dir;
    const std::string mp3 = toneMp3(dir);
    if (mp3.empty()) {
        GTEST_SKIP() << "no MP3 encoder";
    }
    THttpTestServer server(serving(mp3));
    Engine engine;
    auto s = engine.openUrl(server.Url());
    ASSERT_TRUE(s) << s.text();
    std::vector<float> buf(4096 * 2);
    ASSERT_GT(s.value()->read(buf.data(), 4096), 0);
    server.DropAll();
    Frames n = 1;
    // What was sent before the drop plays out (at most the burst), then the stream ends.
    for (int i = 0; i < 1000 && n > 0; ++i) {
        n = s.value()->read(buf.data(), 4096);
    }
    EXPECT_EQ(n, 0);
}

TEST(UrlStream, OpenFailsOnRefusalAndOnAnythingButHttp) {
    THttpTestServer server(serving("x"));
    server.SetRefusing(true);
    Engine engine;
    auto s = engine.openUrl("http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/stream");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.text().find("secret"), std::string::npos) << s.text();
    EXPECT_FALSE(engine.openUrl("file:///etc/passwd"));
    EXPECT_FALSE(engine.openUrl("/etc/passwd"));
}

// A hung server: the connect waits until cancelled, and the time-out ends it on its own.
TEST(UrlStream, AHungConnectEndsOnCancelAndOnTheTimeOut) {
    THttpTestServer server(serving("x"));
    server.SetHanging(true);
    Engine engine;
    UrlOptions opts;
    opts.timeout = std::chrono::minutes(10); // far beyond the patience: only the cancel can end it
    opts.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller;
    Result<std::unique_ptr<UrlStream>> r{Err::Unknown};
    EXPECT_TRUE(returnsWithoutWaiting(
        [&] {
            canceller = std::thread([&] {
                // Cancels once the server holds the connection.
                for (int i = 0; i < 2000 && server.Connections() == 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                opts.cancel->store(true);
            });
            r = engine.openUrl(server.Url(), opts);
        },
        [&] { server.SetHanging(false); }));
    canceller.join();
    EXPECT_FALSE(r);
    UrlOptions shortWait;
    shortWait.timeout = std::chrono::milliseconds(300);
    Result<std::unique_ptr<UrlStream>> t{Err::Unknown};
    EXPECT_TRUE(returnsWithoutWaiting([&] { t = engine.openUrl(server.Url(), shortWait); },
                                      [&] { server.SetHanging(false); }));
    EXPECT_FALSE(t);
    server.SetHanging(false);
}

TEST(PushStream, PlaysWhatIsPutAndWaitsWhenNothingIs) {
    Rig rig;
    auto s = rig.engine.createPush(Format{kRate, 2}, kRate);
    ASSERT_TRUE(s) << s.text();
    StreamPtr push = s.value();
    EXPECT_EQ(push->length(), -1);
    ASSERT_EQ(rig.mixer->add(push), Err::Ok);
    std::vector<float> block(2 * 2048);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<float>(i / 2) / 4096.0f;
    }
    push->put(block);
    rig.engine.waitIdle(); // nothing more is fed: this must not wait for ever
    const std::vector<float> out = rig.render(2048);
    EXPECT_TRUE(expectSameAudio(out, block, 2, kRate, "push-played"));
    EXPECT_NE(push->active(), Active::Stopped);
    // Fed again after a pause in the feed: it goes on, it has not ended.
    push->put(block);
    EXPECT_TRUE(expectSameAudio(rig.render(2048), block, 2, kRate, "push-resumed"));
}

TEST(PushStream, AFeederFasterThanPlayKeepsOnlyTheNewestFrames) {
    PushQueue q(2, 1000);
    std::vector<float> frames(2 * 700);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i] = static_cast<float>(round * 700 + static_cast<int>(i / 2));
        }
        q.put(frames);
    }
    EXPECT_EQ(q.queued(), 1000);
    EXPECT_EQ(q.dropped(), 1100u);
    std::vector<float> out(2 * 1000);
    ASSERT_EQ(q.read(out.data(), 1000), 1000);
    EXPECT_EQ(out[0], 1100.0f);
    EXPECT_EQ(out[2 * 999], 2099.0f);
    EXPECT_EQ(q.read(out.data(), 10), 0);
    // A block larger than the whole queue keeps its newest part.
    std::vector<float> big(2 * 2500);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<float>(i / 2);
    }
    q.put(big);
    ASSERT_EQ(q.read(out.data(), 1000), 1000);
    EXPECT_EQ(out[0], 1500.0f);
}

} // namespace
} // namespace oa::test
