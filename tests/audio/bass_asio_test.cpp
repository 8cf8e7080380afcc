#include "audio/audio_fixtures.h"

#include "audio/asio/asio_device.h"
#include "audio/layer/mixer.h"
#include "audio/network/url_source.h"
#include "audio/sources/bass_source.h"
#include "audio_layer/jack_peer.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "playlist/items/file_item.h"
#include "support/http_test_server.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <fstream>
#include "support/stereo_wav.h"

namespace ondavera::test {
namespace {

constexpr int Rate = 48000;

// A 16-bit stereo WAV whose left sample tells its frame (the ramp repeats every 20000 frames)
// and whose right sample is the left one negated.
std::int16_t RampSample(std::int64_t frame) {
    return static_cast<std::int16_t>(frame % 20000 - 10000);
}

void WriteRampWav(const std::filesystem::path& path, int frames) {
    WriteStereoWav16(path, Rate, frames, [](std::int64_t f) {
        const std::int16_t left = RampSample(f);
        return StereoSample{left, static_cast<std::int16_t>(-left)};
    });
}

// Two jackd peers (8 and 3 playback ports) with a server name between them that nobody runs,
// the BASS module on the null output, and the ASIO module over the three names.
class BassASIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eight.up() && three.up()) << "jackd did not start";
        logger = MakeRef<TLogger>(&audio.Instance());
        audio.Instance().SetLogger(Ref<ILogger>(logger));
        bass = audio.LoadModule(std::make_unique<TNullOutputHost>());
        modules = MakeRef<TModuleList>();
        modules->Add(Ref<IModule>(bass.get()));
        audio.Instance().SetModules(Ref<IModuleList>(modules));
    }
    void TearDown() override {
        if (asio) {
            asio->Finalize();
        }
        audio.Instance().WaitUntilIdle();
        audio.Instance().SetModules(nullptr);
        audio.Instance().SetLogger(nullptr);
    }
    void Load() {
        asio = MakeRef<TBassASIOModule>(
            &audio.Instance(), oa::JackConfig{false, {eight.name(), "oa-nobody-runs-this", three.name()}});
        asio->Initialize();
        self = Ref<IBassASIOModule>(static_cast<IBassASIOModule*>(asio.get()));
    }
    std::vector<std::string> Warnings() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == lcWarning) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }
    Ref<IAudioDevice> Output(const std::string& id) {
        for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
            if (audio.Devices()->GetItem(i)->GetID() == id) {
                return audio.Devices()->GetItem(i);
            }
        }
        return nullptr;
    }

    // Long periods: a sanitizer build keeps up with them.
    oa::test::JackPeer eight{Rate, 1024, 8};
    oa::test::JackPeer three{Rate, 1024, 3};
    TTempDir dir;
    TAudioInstance audio;
    Ref<TLogger> logger;
    Ref<TBassAudioModule> bass;
    Ref<TModuleList> modules;
    Ref<TBassASIOModule> asio;
    Ref<IBassASIOModule> self;
};

TEST_F(BassASIOTest, EveryPairOfPhysicalPortsIsAnOutput) {
    Load();
    EXPECT_EQ(asio->GetID(), "BassASIO");
    EXPECT_EQ(asio->GetDescription(), "JACK Audio");
    EXPECT_EQ(asio->GetMaxDevice(), 1);
    const std::string a = "ASIO: " + eight.name() + " - ";
    std::vector<std::string> ids = audio.DeviceIDs();
    ids.erase(ids.begin(), ids.begin() + 2); // the null output's two
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "BASSASIO:0:0 " + a + "playback_1 + playback_2",
                       "BASSASIO:0:1 " + a + "playback_3 + playback_4",
                       "BASSASIO:0:2 " + a + "playback_5 + playback_6",
                       "BASSASIO:0:3 " + a + "playback_7 + playback_8",
                       // Three ports make one pair.
                       "BASSASIO:1:0 ASIO: " + three.name() + " - playback_1 + playback_2",
                   }));
    // Nothing stays open after start-up.
    EXPECT_EQ(asio->OpenCount(0), 0);
    EXPECT_EQ(asio->OpenCount(1), 0);
    EXPECT_EQ(asio->GetDeviceName(1), three.name());

    self->InitDevice(0);
    const TBassASIODeviceInfo info = self->GetDeviceInfo(0);
    self->ReleaseDevice(0);
    EXPECT_EQ(info.name, eight.name());
    EXPECT_EQ(info.outputs, 8);
    EXPECT_EQ(info.preferredBufferLength, 1024);
}

TEST_F(BassASIOTest, ServersNamedInTheSettingsFollowTheDefaultOne) {
    audio.Config().WriteString(ccBASS, "ASIO", "JackServers",
                               " " + three.name() + " , oa-nobody-runs-this," + eight.name());
    asio = MakeRef<TBassASIOModule>(&audio.Instance());
    asio->Initialize();
    // Whether a default server runs here is not the test's to say: the named ones come last.
    const int last = asio->GetMaxDevice();
    ASSERT_GE(last, 1);
    EXPECT_EQ(asio->GetDeviceName(last - 1), three.name());
    EXPECT_EQ(asio->GetDeviceName(last), eight.name());
}

TEST_F(BassASIOTest, SettingsAndTheServersRate) {
    audio.Config().WriteInteger(ccBASS, "ASIO Device 0", "Samplerate", Rate);
    audio.Config().WriteOnOff(ccBASS, "ASIO Device 1", "Pitching", true);
    audio.Config().WriteOnOff(ccBASS, "ASIO Device 1", "StreamPrescan", true);
    Load();
    EXPECT_EQ(asio->GetSampleRate(0), Rate);
    EXPECT_EQ(asio->GetSampleRate(1), 44100);
    EXPECT_EQ(asio->GetDeviceOptions(0), 0);
    EXPECT_EQ(asio->GetDeviceOptions(1), ASIOOption(badoPitching) | ASIOOption(badoStreamPrescan));
    EXPECT_EQ(ASIODeviceOptionsToStreamFlags(asio->GetDeviceOptions(1)), BASS_STREAM_PRESCAN);

    // Device 1 keeps 44100 stored: the server's 48000 wins, said once however often it starts.
    const std::string note = "JACK device 1 (server \"" + three.name() +
                             "\") runs at 48000 Hz; its sample rate of 44100 Hz is not used.";
    EXPECT_EQ(Warnings(), std::vector<std::string>{note});
    for (int round = 0; round < 2; ++round) {
        Ref<TBassASIOMixer> mixer = MakeRef<TBassASIOMixer>(self, 1, 0);
        EXPECT_EQ(mixer->GetHandle()->format().rate, Rate);
    }
    EXPECT_EQ(Warnings(), std::vector<std::string>{note});
    // A rate set anew is compared again.
    asio->SetSampleRate(0, 96000);
    MakeRef<TBassASIOMixer>(self, 0, 0);
    EXPECT_EQ(Warnings().size(), 2u);
}

TEST_F(BassASIOTest, PitchingGivesFilesTempo) {
    audio.Config().WriteOnOff(ccBASS, "ASIO Device 1", "Pitching", true);
    Load();
    const auto file = dir.Path() / "ramp.wav";
    WriteRampWav(file, Rate / 10);
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(file.string());
    Ref<IPlaylistItem> plain(item.get());
    for (const auto& [id, pitchable] : {std::pair{"BASSASIO:1:0", true}, std::pair{"BASSASIO:0:0", false}}) {
        Ref<IAudioDevice> output = Output(id);
        ASSERT_TRUE(output);
        Ref<IAudioSource> source = output->BuildFileSource(plain, file.string());
        EXPECT_EQ(Query<IPitchableAudioSource>(source) != nullptr, pitchable) << id;
        source = nullptr;
        audio.Instance().WaitUntilIdle();
    }
}

TEST_F(BassASIOTest, TheDeviceRunsFromTheFirstMixerToTheLast) {
    Load();
    const int bassReferences = bass->DeviceReferences(0);
    std::weak_ptr<oa::Mixer> pairTwo;
    {
        Ref<TBassASIOMixer> first = MakeRef<TBassASIOMixer>(self, 0, 2);
        pairTwo = first->GetHandle();
        EXPECT_EQ(asio->ActiveCount(0), 1);
        EXPECT_EQ(asio->OpenCount(0), 1);
        EXPECT_EQ(bass->DeviceReferences(0), bassReferences + 1);
        Ref<TBassASIOMixer> second = MakeRef<TBassASIOMixer>(self, 0, 0);
        EXPECT_NE(second->GetHandle(), first->GetHandle());
        EXPECT_EQ(asio->ActiveCount(0), 2);
        EXPECT_EQ(asio->OpenCount(0), 1);
        first = nullptr;
        EXPECT_EQ(asio->ActiveCount(0), 1);
        EXPECT_EQ(asio->OpenCount(0), 1);
        // The pair mixers stay while the device runs.
        EXPECT_FALSE(pairTwo.expired());
    }
    EXPECT_EQ(asio->ActiveCount(0), 0);
    EXPECT_EQ(asio->OpenCount(0), 0);
    EXPECT_EQ(bass->DeviceReferences(0), bassReferences);
    EXPECT_TRUE(pairTwo.expired());

    // Out of range, and a stop without a start.
    const struct {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[&] { self->StartChannels(2, 0); }, "Invalid ASIO device: 2"},
        {[&] { self->StartChannels(-1, 0); }, "Invalid ASIO device: -1"},
        {[&] { self->StartChannels(0, 4); }, "Invalid speaker index: 4"},
        {[&] { self->StartChannels(1, 1); }, "Invalid speaker index: 1"},
        {[&] { self->StopChannels(2, 0); }, "Invalid ASIO device: 2"},
        {[&] { self->InitDevice(2); }, "Invalid ASIO device: 2"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    self->StopChannels(0, 0);
    self->ReleaseDevice(0);
    EXPECT_EQ(asio->ActiveCount(0), 0);
    EXPECT_EQ(asio->OpenCount(0), 0);
}

TEST_F(BassASIOTest, ASourcePlaysIntoTheServer) {
    Load();
    const auto file = dir.Path() / "ramp.wav";
    WriteRampWav(file, 20 * Rate);
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(file.string());
    Ref<IAudioDevice> output = Output("BASSASIO:0:1");
    ASSERT_TRUE(output);
    Ref<IAudioSource> source = output->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string());
    ASSERT_TRUE(dynamic_cast<TBassMixCueableSource*>(source.get()));
    EXPECT_EQ(asio->ActiveCount(0), 1);

    // Decoded ahead, so the start is heard at once.
    bass->GetEngine().waitIdle();
    source->Start();
    // Pair 0 is silent; pair 1 plays the ramp. A recording during which the server missed a
    // cycle proves nothing (a late client's port buffers are read as they are): made again.
    bool clean = false;
    for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
        oa::test::JackRecorder recorder(eight.name(), {"Ondavera:out_1", "Ondavera:out_3", "Ondavera:out_4"},
                                        Rate / 2);
        ASSERT_TRUE(recorder.ready()) << "the recorder did not connect";
        const auto outcome = recorder.finish();
        ASSERT_NE(outcome, oa::test::JackRecorder::Outcome::Failed) << "the recorder got no audio";
        if (outcome == oa::test::JackRecorder::Outcome::Recorded) {
            clean = true;
            EXPECT_GT(oa::test::expectRamp(recorder.samples(0), recorder.samples(1), recorder.samples(2)),
                      Rate / 4);
        }
    }

    source->Stop();
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(asio->ActiveCount(0), 0);
    EXPECT_EQ(asio->OpenCount(0), 0);
    EXPECT_FALSE(oa::test::JackProbe(eight.name()).portExists("Ondavera:out_1"));
    if (!clean) {
        GTEST_SKIP() << "the server missed cycles during every recording";
    }
}

TEST_F(BassASIOTest, AFailedStartGivesBackWhatItTook) {
    Load();
    const int bassReferences = bass->DeviceReferences(0);
    // Held running while its server goes away: the last stop still lets go of everything.
    Ref<TBassASIOMixer> held = MakeRef<TBassASIOMixer>(self, 1, 0);
    three.stop();
    held = nullptr;
    EXPECT_EQ(asio->ActiveCount(1), 0);
    EXPECT_EQ(asio->OpenCount(1), 0);
    EXPECT_EQ(bass->DeviceReferences(0), bassReferences);

    // The server is gone: every try fails the same way and leaves the counts as they were.
    Ref<IPlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()).get());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Output("BASSASIO:1:0")->BuildFileSource(item, (dir.Path() / "none.wav").string());
            ADD_FAILURE() << "source built";
        } catch (const EOndavera& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open JACK device 1: can't find a free sound driver");
        }
        EXPECT_EQ(asio->ActiveCount(1), 0);
        EXPECT_EQ(asio->OpenCount(1), 0);
        EXPECT_EQ(bass->DeviceReferences(0), bassReferences);
    }
    // The other server plays on.
    EXPECT_NO_THROW(MakeRef<TBassASIOMixer>(self, 0, 3));
    EXPECT_EQ(asio->OpenCount(0), 0);

    // Back under the same name with two ports instead of eight: the device opens, but its four
    // pairs cannot start, and the open device and its mixers are given back.
    const std::string name = eight.name();
    eight.stop();
    oa::test::JackPeer smaller(Rate, 1024, 2, name);
    ASSERT_TRUE(smaller.up());
    try {
        MakeRef<TBassASIOMixer>(self, 0, 0);
        ADD_FAILURE() << "device started";
    } catch (const EOndavera& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot start JACK device 0: unavailable speaker");
    }
    EXPECT_EQ(asio->ActiveCount(0), 0);
    EXPECT_EQ(asio->OpenCount(0), 0);
    EXPECT_EQ(bass->DeviceReferences(0), bassReferences);
}

// A stream item on a JACK output is a mixed stream source over the shared connection.
TEST_F(BassASIOTest, AStreamPlaysOnAJackOutput) {
    Load();
    const auto mp3 = dir.Path() / "tone.mp3";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=441:sample_rate=48000:"
                            "duration=3 -c:a libmp3lame -b:a 128k '" + mp3.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(mp3, std::ios::binary);
    THttpTestServer::TOptions o;
    o.body.assign(std::istreambuf_iterator<char>(in), {});
    THttpTestServer server(o);
    Ref<IPlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()).get());
    Ref<IAudioSource> source = Output("BASSASIO:0:1")->BuildURLSource(item, server.Url());
    ASSERT_TRUE(dynamic_cast<TBassMixURLSource*>(source.get()));
    EXPECT_EQ(asio->ActiveCount(0), 1);
    source->Start();
    source->Stop();
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(asio->ActiveCount(0), 0);
}

// A server that goes away mid-item: the loss is logged as an error, the source on it ends, and
// the device joins the server again once it is back. The waits are hang guards only.
TEST_F(BassASIOTest, ALostServerEndsItsSourcesAndIsJoinedAgainWhenBack) {
    Load();
    const auto file = dir.Path() / "ramp.wav";
    WriteRampWav(file, 20 * Rate);
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(file.string());
    Ref<IAudioSource> source = Output("BASSASIO:1:0")->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string());
    Ref<TMessageRecorder> recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Thread);
    source->AddObserver(recorder->Handle());
    // Held across the loss, so the device has a reason to come back.
    Ref<TBassASIOMixer> held = MakeRef<TBassASIOMixer>(self, 1, 0);
    source->Start();

    const std::string name = three.name();
    three.stop();
    auto until = [](auto done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    EXPECT_TRUE(until([&] {
        const auto types = recorder->Types();
        return std::find(types.begin(), types.end(), "AUDIOSOURCE_EOF") != types.end();
    })) << "the source did not end";
    const auto errors = LogTexts(*logger, lcError);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Sound device lost: JACK device 1 (server \"" + name + "\")"),
              errors.end())
        << ::testing::PrintToString(errors);
    source = nullptr;
    audio.Instance().WaitUntilIdle();

    // While it is gone no new source joins it.
    EXPECT_THROW(Output("BASSASIO:1:0")->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string()),
                 EOndavera);

    oa::test::JackPeer again(Rate, 1024, 3, name);
    ASSERT_TRUE(again.up());
    EXPECT_TRUE(until([&] { return oa::test::JackProbe(name).portExists("Ondavera:out_1"); }))
        << "the device did not join the server again";
    source = Output("BASSASIO:1:0")->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string());
    EXPECT_TRUE(source);
    source = nullptr;
    held = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(asio->ActiveCount(1), 0);
    EXPECT_EQ(asio->OpenCount(1), 0);
}

} // namespace
} // namespace ondavera::test
