#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "audio/layer/null_output.h"
#include "audio/layer/push_queue.h"
#include "audio/network/url_source.h"
#include "playlist/items/network_file_item.h"
#include "playlist/items/stream_item.h"
#include "support/http_test_server.h"
#include "support/message_recorder.h"
#include "support/stereo_wav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace ondavera::test {
namespace {

// Polls `done` until it holds; false when patience runs out (a hang guard, no timing).
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The pitch of the tone in the left channel of interleaved stereo from sample `from` on, from the
// median period between upward zero crossings placed between samples. Only swings that reach
// -0.25 count, and the median passes over the odd period, so the near-silent junction where a
// station's file starts over (anywhere in the window, depending on when a player joined) leaves
// the figure as it is.
double ToneHz(const std::vector<float>& s, std::size_t from, int rate) {
    std::vector<double> at;
    bool armed = false;
    for (std::size_t i = from + 2; i < s.size(); i += 2) {
        armed = armed || s[i] < -0.25f;
        if (armed && s[i - 2] < 0 && s[i] >= 0) {
            at.push_back(static_cast<double>(i / 2 - 1) + s[i - 2] / (s[i - 2] - s[i]));
            armed = false;
        }
    }
    if (at.size() < 3) {
        return 0.0;
    }
    std::vector<double> periods;
    for (std::size_t k = 1; k < at.size(); ++k) {
        periods.push_back(at[k] - at[k - 1]);
    }
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                     periods.end());
    return rate / periods[periods.size() / 2];
}

// Stream sources on the capture output (direct, or mixed with software mixing) against the
// loopback stream server.
class UrlSourceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        mp3 = ToneMp3(dir.Path(), 44100, 2);
        if (mp3.empty()) {
            GTEST_SKIP() << "ffmpeg cannot encode MP3";
        }
        module = audio.LoadModule(std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}}));
        if (GetParam()) {
            module->SetDeviceOptions(1, module->GetDeviceOptions(1) | BassOption(bdoSoftwareMixing));
        }
        module->InitDevice(1, 0);
        capture = dynamic_cast<oa::CaptureOutput*>(module->GetOutput(1));
        ASSERT_NE(capture, nullptr);
        server = std::make_unique<THttpTestServer>(StationOptions());
        server->SetTitle("Artist - Title");
    }
    THttpTestServer::TOptions StationOptions() const {
        THttpTestServer::TOptions o;
        o.body = mp3;
        o.metaInt = 4000;
        o.extraHeaders = {"icy-name:Radio One"};
        return o;
    }
    void TearDown() override {
        if (module) {
            audio.Instance().WaitUntilIdle();
            module->ReleaseDevice(1);
        }
    }

    Ref<TBaseBassURLSource> Build(const std::string& url) {
        auto item = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
        item->SetURL(url);
        Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
        Ref<IAudioSource> built = item->BuildSource(device, nullptr);
        Ref<TBaseBassURLSource> source(dynamic_cast<TBaseBassURLSource*>(built.get()));
        EXPECT_TRUE(source);
        return source;
    }
    // The loudest left sample of the next n frames.
    float Peak(int frames) {
        const std::size_t before = capture->samples().size();
        EXPECT_EQ(capture->render(frames), oa::Err::Ok);
        float peak = 0;
        const auto& s = capture->samples();
        for (std::size_t i = before; i < s.size(); i += 2) {
            peak = std::max(peak, std::fabs(s[i]));
        }
        return peak;
    }
    // The pitch of the last n frames rendered.
    double Pitch(int frames) {
        const auto& s = capture->samples();
        return ToneHz(s, s.size() - 2 * static_cast<std::size_t>(frames), 44100);
    }

    TTempDir dir;
    TAudioInstance audio;
    Ref<TBassAudioModule> module;
    oa::CaptureOutput* capture = nullptr;
    std::string mp3;
    std::unique_ptr<THttpTestServer> server;
};

TEST_P(UrlSourceTest, TwoPlayersShareOneConnectionAndEachPlaysIt) {
    Ref<TBaseBassURLSource> a = Build(server->Url());
    Ref<TBaseBassURLSource> b = Build(server->Url());
    EXPECT_EQ(server->Connections(), 1);
    EXPECT_EQ(a->SharedStream().get(), b->SharedStream().get());
    EXPECT_EQ(a->SharedStream()->GetStationName(), "Radio One");
    EXPECT_TRUE(Eventually([&] { return b->GetDynamicTitle() == "Artist - Title"; })) << b->GetDynamicTitle();

    // Muted until started.
    EXPECT_EQ(Peak(4410), 0.0f);
    a->Start();
    EXPECT_NEAR(Peak(8820), 0.5f, 0.05f);
    a->Stop();
    b->Start();
    Peak(1024);
    EXPECT_NEAR(Peak(8820), 0.5f, 0.05f);
    // Closing one keeps the other playing.
    a = nullptr;
    EXPECT_NEAR(Peak(8820), 0.5f, 0.05f);
    EXPECT_EQ(server->Open(), 1);
    b = nullptr;
    EXPECT_TRUE(Eventually([&] { return server->Open() == 0; }));
    EXPECT_EQ(server->Connections(), 1);
}

// Titles come in UTF-8 or, from older stations, in Latin-1; both reach the program as UTF-8.
TEST_P(UrlSourceTest, TitlesInUtf8AndLatin1) {
    server->SetTitle("Caf\xe9 - \xc4rger");
    Ref<TBaseBassURLSource> s = Build(server->Url());
    EXPECT_TRUE(Eventually([&] { return s->GetDynamicTitle() == "Caf\xc3\xa9 - \xc3\x84rger"; })) << s->GetDynamicTitle();
    server->SetTitle("Caf\xc3\xa9 it's");
    EXPECT_TRUE(Eventually([&] { return s->GetDynamicTitle() == "Caf\xc3\xa9 it's"; })) << s->GetDynamicTitle();
}

// Players of one URL come and go on two threads at once: a lookup that meets the last release
// gets either the live stream or a new one, never one that is going.
TEST_P(UrlSourceTest, PlayersComingAndGoingAtOnceNeverShareAStreamThatIsGoing) {
    // Each new connection gets its pre-buffer at once: thirty of them at the stream's pace would
    // take most of a minute on a busy machine, and the race is in the lookup, not the network.
    THttpTestServer::TOptions o = StationOptions();
    o.burstBytes = o.bytesPerSecond * 10;
    server = std::make_unique<THttpTestServer>(o);
    // A shorter pre-buffer: each connection decodes it, which the sanitizers make slow.
    audio.Config().WriteInteger(ccBASS, "General", "NetworkPreBuffer", 30);
    std::atomic<int> built{0};
    const auto churn = [&] {
        for (int i = 0; i < 15; ++i) {
            Ref<TBaseBassURLSource> s = Build(server->Url());
            if (s && s->SharedStream()->GetChannels() == 2) {
                ++built;
            }
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(built.load(), 30);
    EXPECT_TRUE(Eventually([&] { return server->Open() == 0; }));
}

// Players join and leave the shared stream on two threads while the pump feeds it and the
// output plays it: each one that joins gets the pre-buffer at once, and the stream flows on.
TEST_P(UrlSourceTest, PlayersJoiningAndLeavingWhileTheStreamFlows) {
    // A pre-buffer of 1.5 s, still more than the decode-ahead a join may lose: each join copies
    // it, which the sanitizers make slow.
    audio.Config().WriteInteger(ccBASS, "General", "NetworkPreBuffer", 30);
    Ref<TBaseBassURLSource> s = Build(server->Url());
    ASSERT_EQ(s->SharedStream()->PreBufferFrames(), 44100 * 5000 / 1000 * 30 / 100);
    s->Start();
    const Ref<TBassHTTPSharedStream> shared = s->SharedStream();
    oa::Engine& engine = module->GetEngine();
    const oa::Format format{44100, 2};
    // A player that stays, with room for all that comes meanwhile: it shows the flow.
    auto stay = engine.createPush(format, 44100 * 60, "stay");
    ASSERT_TRUE(stay);
    shared->AddChannel(*stay);
    const oa::Frames atStart = (*stay)->pushQueue()->queued();
    std::atomic<bool> flowed{false};
    std::atomic<int> joins{0};
    std::atomic<int> empty{0};
    // Each join copies the pre-buffer, seconds of audio, which the sanitizers make slow: a dozen
    // or so joins beside the pump show the list's lock as well as many more would.
    constexpr int Joins = 16;
    const auto churn = [&] {
        while (!flowed.load() || joins.load() < Joins) {
            // Room for the pre-buffer it is given at once, and no more: a big queue costs the
            // sanitizers its clearing at every join.
            auto push = engine.createPush(format, shared->PreBufferFrames() + 44100, "churn");
            if (!push) {
                ++empty;
                return;
            }
            shared->AddChannel(*push);
            // The decoder may already have taken its decode-ahead (half a second) from it.
            if ((*push)->pushQueue()->queued() < shared->PreBufferFrames() - 44100) {
                ++empty;
            }
            shared->RemoveChannel(*push);
            ++joins;
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    // A second of the station's audio reaches the player that stays while the others churn.
    const bool grew = Eventually([&] {
        Peak(1024);
        return (*stay)->pushQueue()->queued() >= atStart + 44100;
    });
    flowed = true;
    a.join();
    b.join();
    EXPECT_TRUE(grew);
    EXPECT_GE(joins.load(), Joins);
    EXPECT_EQ(empty.load(), 0);
    shared->RemoveChannel(*stay);
    EXPECT_NEAR(Peak(8820), 0.5f, 0.05f);
}

TEST_P(UrlSourceTest, AUrlInAnotherCaseIsAnotherConnection) {
    Ref<TBaseBassURLSource> a = Build(server->Url("/stream"));
    Ref<TBaseBassURLSource> b = Build(server->Url("/Stream"));
    EXPECT_EQ(server->Connections(), 2);
    EXPECT_NE(a->SharedStream().get(), b->SharedStream().get());
}

// The server goes away: "Reconnecting..." until it answers again, then the next title, played at
// the right speed although the station now sends mono at half the rate.
TEST_P(UrlSourceTest, ReconnectsWithTheNextTitleAtTheRightSpeed) {
    const std::string half = ToneMp3(dir.Path(), 22050, 1);
    ASSERT_FALSE(half.empty());
    Ref<TBaseBassURLSource> s = Build(server->Url());
    s->Start();
    Peak(4410);
    server->SetRefusing(true);
    server->DropAll();
    EXPECT_TRUE(Eventually([&] { return s->GetDynamicTitle() == "Reconnecting..."; })) << s->GetDynamicTitle();
    // Play out what the old connection left (seconds of the pre-buffer) but what is decoded
    // ahead, less than the render below skips. Each step has its frames decoded: a render never
    // waits for audio that does not come.
    for (;;) {
        module->GetEngine().waitIdle();
        if (s->Stream()->pushQueue()->queued() < 1024) {
            break;
        }
        Peak(1024);
    }
    server->SetBody(half);
    server->SetTitle("Next - Song");
    server->SetRefusing(false);
    EXPECT_TRUE(Eventually([&] { return s->GetDynamicTitle() == "Next - Song"; })) << s->GetDynamicTitle();
    EXPECT_EQ(s->SharedStream()->Connects(), 2);
    // The 2 s rendered below come from the new connection: wait until they are there, or a busy
    // machine renders silence.
    ASSERT_TRUE(Eventually([&] { return s->Stream()->pushQueue()->queued() >= 2 * 44100; }))
        << s->Stream()->pushQueue()->queued();
    // Past the join, the tone at its pitch.
    Peak(3 * 44100 / 2);
    const float peak = Peak(44100 / 2);
    EXPECT_NEAR(peak, 0.5f, 0.05f);
    EXPECT_NEAR(Pitch(44100 / 2), 441.0, 0.5);
}

// A stop mid-fade ends the fade: no late end-of-fade, and the next start is at full level.
TEST_P(UrlSourceTest, FadeEndsWithItsMessageAndAStopCancelsIt) {
    Ref<TBaseBassURLSource> s = Build(server->Url());
    auto recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Sync);
    s->AddObserver(recorder->Handle());
    const auto posted = [&] {
        audio.Instance().WaitUntilIdle();
        std::vector<std::string> types;
        for (const auto& record : recorder->Records()) {
            if (record.message->GetMessageType().rfind("AUDIOSOURCE_", 0) == 0) {
                types.push_back(record.message->GetMessageType());
            }
        }
        return types;
    };
    s->Start();
    Peak(4410);
    s->FadeOut(TTimeValue{1'000'000}); // 100 ms
    Peak(2205);
    s->Stop();
    EXPECT_EQ(Peak(8820), 0.0f);
    EXPECT_EQ(posted(), std::vector<std::string>{});
    s->Start();
    Peak(1024);
    EXPECT_NEAR(Peak(4410), 0.5f, 0.05f);
    s->FadeOut(TTimeValue{1'000'000});
    Peak(8820);
    EXPECT_EQ(Peak(4410), 0.0f);
    EXPECT_EQ(posted(), std::vector<std::string>{"AUDIOSOURCE_ENDOFFADE"});
}

// Releasing the last player while the server holds the connection without answering.
TEST_P(UrlSourceTest, ReleasingWhileTheServerHangsReturns) {
    Ref<TBaseBassURLSource> s = Build(server->Url());
    server->SetHanging(true);
    server->DropAll();
    ASSERT_TRUE(Eventually([&] { return server->Connections() == 2; }));
    s = nullptr;
    EXPECT_TRUE(Eventually([&] { return server->Open() == 0; }));
    server->SetHanging(false);
}

TEST_P(UrlSourceTest, AUrlThatCannotBeOpenedFailsWithNoCredentialsInTheText) {
    server->SetRefusing(true);
    try {
        Build("http://dj:secret@127.0.0.1:" + std::to_string(server->Port()) + "/stream");
        ADD_FAILURE() << "built";
    } catch (const EBassAudio& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

// A network file is played from an HTTP server like a local file: decoded ahead, and a seek
// lands on its frame through a byte range.
TEST_P(UrlSourceTest, ANetworkFilePlaysAndSeeksThroughByteRanges) {
    const auto wav = dir.Path() / "ramp.wav";
    // The left sample tells the frame; the ramp repeats every 20000 frames.
    WriteStereoWav16(wav, 44100, 3 * 44100, [](std::int64_t f) {
        const auto v = static_cast<std::int16_t>(f % 20000 - 10000);
        return StereoSample{v, v};
    });
    std::ifstream in(wav, std::ios::binary);
    THttpTestServer::TOptions o;
    o.body.assign(std::istreambuf_iterator<char>(in), {});
    o.contentType = "audio/wav";
    o.file = true;
    o.bytesPerSecond = 4 << 20;
    o.burstBytes = 1 << 20;
    THttpTestServer files(o);

    auto item = MakeRef<TNetworkFilePlaylistItem>(&audio.Instance());
    item->SetURL(files.Url("/music/ramp.wav"));
    Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
    Ref<IAudioSource> built = item->BuildSource(device, nullptr);
    auto source = Ref<TBaseBassCueableSource>(dynamic_cast<TBaseBassCueableSource*>(built.get()));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetDuration(), TTimeValue{30000000});

    const oa::Frames target = 50000; // 2.5 periods of the ramp in
    source->SetPosition(TTimeValue{target * 10000000 / 44100});
    audio.Instance().WaitUntilIdle();
    module->GetEngine().waitIdle();
    source->Start();
    const std::size_t before = capture->samples().size();
    ASSERT_EQ(capture->render(4410), oa::Err::Ok);
    const auto& s = capture->samples();
    const float expected = static_cast<float>(target % 20000 - 10000) / 32768.0f;
    EXPECT_NEAR(s[before], expected, 2.0f / 32768) << "the seek did not land on its frame";
    EXPECT_GE(files.RangeRequests(), 1);
    source->Stop();
}

// Live streams joined mid-frame, at a low and a high bit rate: the server's Content-Type names
// the demuxer, so they open at once, with the title that came while opening.
TEST_P(UrlSourceTest, LiveStreamsJoinedMidFrameOpenWithTheirTitles) {
    struct TCase {
        int rate;
        int kbps;
    };
    for (const TCase c : {TCase{22050, 24}, TCase{44100, 256}}) {
        SCOPED_TRACE(c.kbps);
        THttpTestServer::TOptions o;
        o.body = ToneMp3(dir.Path(), c.rate, 2, c.kbps);
        ASSERT_FALSE(o.body.empty());
        o.bytesPerSecond = c.kbps * 125;
        // A station's burst: ten seconds at once, joined a few bytes into a frame.
        o.burstBytes = o.bytesPerSecond * 10;
        o.startAt = 1001;
        o.metaInt = 2000;
        THttpTestServer live(o);
        live.SetTitle("Live - Now");
        Ref<TBaseBassURLSource> source = Build(live.Url());
        ASSERT_TRUE(source);
        EXPECT_EQ(source->GetDynamicTitle(), "Live - Now");
        source->Start();
        Peak(4410);
        EXPECT_NEAR(Peak(8820), 0.5f, 0.1f);
        source->Stop();
    }
}

// Playlist links lead to the stream they name; a web page is no audio.
TEST_P(UrlSourceTest, PlaylistLinksPlayAndAWebPageIsAnUnsupportedFormat) {
    struct TCase {
        const char* name;
        std::string body;
        const char* contentType;
        const char* path;
        bool plays;
    };
    const std::string stream = server->Url();
    const TCase cases[] = {
        {"pls", "[playlist]\r\nNumberOfEntries=1\r\nFile1=" + stream + "\r\nTitle1=One\r\n", "audio/x-scpls",
         "/listen.pls", true},
        {"m3u", "#EXTM3U\n#EXTINF:-1,One\n" + stream + "\n", "audio/x-mpegurl", "/listen.m3u", true},
        {"m3u by its name", "# a list\n" + stream + "\n", "application/octet-stream", "/radio.m3u?x=1", true},
        {"html", "<html><body>Not here</body></html>", "text/html; charset=utf-8", "/index.html", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        THttpTestServer::TOptions o;
        o.body = c.body;
        o.contentType = c.contentType;
        o.file = true;
        THttpTestServer lists(o);
        if (!c.plays) {
            try {
                Build(lists.Url(c.path));
                ADD_FAILURE() << "built";
            } catch (const EBassAudio& e) {
                EXPECT_EQ(std::string(e.what()), BassErrorText(static_cast<int>(oa::Err::FileForm)));
            }
            continue;
        }
        Ref<TBaseBassURLSource> source = Build(lists.Url(c.path));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->SharedStream()->GetStationName(), "Radio One");
        source->Start();
        Peak(4410);
        EXPECT_NEAR(Peak(8820), 0.5f, 0.05f);
        source->Stop();
    }
}

// A finite file served as a stream is read at the pace it plays, not fetched again and again.
TEST_P(UrlSourceTest, AFileServedAsAStreamIsNotFetchedOverAndOver) {
    THttpTestServer::TOptions o;
    o.body = mp3;
    o.file = true;
    o.bytesPerSecond = 16 << 20;
    o.burstBytes = 16 << 20;
    THttpTestServer files(o);
    const auto began = std::chrono::steady_clock::now();
    Ref<TBaseBassURLSource> source = Build(files.Url("/tone.mp3"));
    ASSERT_TRUE(source);
    source->Start();
    for (int i = 0; i < 10; ++i) {
        Peak(44100 / 2);
    }
    // The file ends with each connection, and each next one waits at least a second, twice as
    // long as the wait before: however long a busy machine took for the renders, they leave
    // room for only as many connections as those waits fit into the time gone by.
    const int connections = files.Connections();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int allowed = 1;
    for (double waited = 1.0; waited <= seconds; waited = 2 * waited + 1) {
        ++allowed;
    }
    EXPECT_LE(connections, allowed) << seconds << " s";
    source->Stop();
}

INSTANTIATE_TEST_SUITE_P(DirectAndMixed, UrlSourceTest, ::testing::Bool());

// A station sending the tone with titles; no body without ffmpeg.
THttpTestServer::TOptions ToneStation(const std::filesystem::path& dir) {
    THttpTestServer::TOptions o;
    o.body = ToneMp3(dir, 44100, 2);
    o.metaInt = 4000;
    return o;
}

// One URL played on two outputs at 44.1 and 48 kHz: each rate gets its own connection, decoded
// at its rate, and both play the tone at its pitch and level.
TEST(UrlSourceRates, OneUrlOnOutputsAtTwoRatesPlaysAtItsPitchOnEach) {
    TTempDir dir;
    const THttpTestServer::TOptions o = ToneStation(dir.Path());
    if (o.body.empty()) {
        GTEST_SKIP() << "ffmpeg cannot encode MP3";
    }
    THttpTestServer server(o);
    TAudioInstance audio;
    auto module = audio.LoadModule(
        std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Card", 2}, {"Other", 2}}));
    const int rates[] = {44100, 48000};
    std::vector<Ref<TBaseBassURLSource>> sources;
    std::vector<oa::CaptureOutput*> captures;
    for (int d = 1; d <= 2; ++d) {
        module->SetSampleRate(d, rates[d - 1]);
        module->InitDevice(d, 0);
        captures.push_back(dynamic_cast<oa::CaptureOutput*>(module->GetOutput(d)));
        ASSERT_NE(captures.back(), nullptr);
        ASSERT_EQ(captures.back()->rate(), rates[d - 1]);
        Ref<IAudioDevice> device;
        for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
            if (audio.Devices()->GetItem(i)->GetID() == "BASS:" + std::to_string(d) + ":0") {
                device = audio.Devices()->GetItem(i);
            }
        }
        ASSERT_TRUE(device);
        auto item = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
        item->SetURL(server.Url());
        Ref<IAudioSource> built = item->BuildSource(device, nullptr);
        sources.emplace_back(dynamic_cast<TBaseBassURLSource*>(built.get()));
        ASSERT_TRUE(sources.back());
        EXPECT_EQ(sources.back()->SharedStream()->GetSampleRate(), rates[d - 1]);
        sources.back()->Start();
    }
    EXPECT_NE(sources[0]->SharedStream().get(), sources[1]->SharedStream().get());
    EXPECT_EQ(server.Connections(), 2);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(rates[k]);
        oa::CaptureOutput& capture = *captures[k];
        const int rate = rates[k];
        // Half a second in, then one second of each. Where the station's file starts over in
        // that second depends on how long the player took to join.
        ASSERT_EQ(capture.render(rate / 2), oa::Err::Ok);
        const std::size_t from = capture.samples().size();
        ASSERT_EQ(capture.render(rate), oa::Err::Ok);
        const auto& s = capture.samples();
        ASSERT_EQ(s.size() - from, static_cast<std::size_t>(rate) * 2);
        float peak = 0.0f;
        for (std::size_t i = from; i < s.size(); i += 2) {
            peak = std::max(peak, std::fabs(s[i]));
        }
        EXPECT_NEAR(ToneHz(s, from, rate), 441.0, 0.5);
        EXPECT_NEAR(peak, 0.5f, 0.05f);
    }
    sources.clear();
    audio.Instance().WaitUntilIdle();
    module->ReleaseDevice(1);
    module->ReleaseDevice(2);
}

// A stream starting on the null output, paced by the clock like a sound card, with the default
// network buffer and pre-buffer. The pre-buffer is read before the first player joins, so it is
// there the moment the player joins, whatever the network does meanwhile; then the player plays in
// real time at its level. Whether a decode worker keeps pace on a busy machine is no
// verdict on the stream: underruns are not counted. Waits are on the output's own frame count.
TEST(UrlSourceRealTime, APlayerJoinsWithThePreBufferAndPlaysInRealTime) {
    TTempDir dir;
    const THttpTestServer::TOptions o = ToneStation(dir.Path());
    if (o.body.empty()) {
        GTEST_SKIP() << "ffmpeg cannot encode MP3";
    }
    THttpTestServer server(o);
    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    module->InitDevice(1, 0);
    auto* output = dynamic_cast<oa::NullOutput*>(module->GetOutput(1));
    ASSERT_NE(output, nullptr);
    auto item = MakeRef<TInfiniteStreamPlaylistItem>(&audio.Instance());
    item->SetURL(server.Url());
    Ref<IAudioDevice> device = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
    Ref<IAudioSource> source = item->BuildSource(device, nullptr);
    auto* url = dynamic_cast<TBaseBassURLSource*>(source.get());
    ASSERT_NE(url, nullptr);
    // Taken at once: the decode-ahead has taken half a second of it at most, the clock a few
    // periods, and the network adds as the clock takes. Without the pre-buffer only the
    // station's first burst (two seconds) would be there.
    EXPECT_EQ(url->SharedStream()->PreBufferFrames(), 44100 * 5000 / 1000 * 75 / 100);
    EXPECT_GE(url->Stream()->pushQueue()->queued(), url->SharedStream()->PreBufferFrames() - 44100)
        << "the player joined without the pre-buffer";

    source->Start();
    const oa::Frames started = output->framesRendered();
    EXPECT_TRUE(Eventually([&] { return output->framesRendered() >= started + 44100 + output->periodFrames(); }));
    EXPECT_NEAR(output->peak(), 0.5f, 0.05f) << "the stream did not play";
    source->Stop();
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    module->ReleaseDevice(1);
}


} // namespace
} // namespace ondavera::test
