#include "audio/audio_fixtures.h"

#include "audio/devices/bass_device.h"
#include "audio/layer/portaudio_output.h"
#include "audio/layer/stream.h"
#include "audio/sources/bass_source.h"
#include "audio_layer/jack_peer.h"
#include "core/log/logger.h"
#include "playlist/items/file_item.h"
#include "support/log_texts.h"
#include "support/message_recorder.h"
#include "support/pulse_server.h"
#include "support/stereo_wav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

namespace ondavera::test {
namespace {

// ALSA configurations of a test's own, in its temporary folder; the previous one comes back
// when the test ends. The default device plays into the given PCM. ALSA's null PCM admits any
// buffer size and PortAudio's open then takes the largest, a buffer of gigabytes that the
// sanitizers must shadow (a minute per open under load): the tests play into a PulseAudio server
// of their own instead, whose plugin bounds the buffer to a few megabytes.
class TAlsaConfig {
public:
    TAlsaConfig(const std::filesystem::path& file, std::string defaultPcm)
        : file_(file), default_(std::move(defaultPcm)) {
        if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
            old_ = old;
        }
        ::setenv("ALSA_CONFIG_PATH", file_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~TAlsaConfig() {
        if (old_) {
            ::setenv("ALSA_CONFIG_PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("ALSA_CONFIG_PATH");
        }
    }
    // ALSA reads the file again at the next open once its time stamp has changed, to the
    // second: a rewrite within the same second is moved on by one.
    void Write(const std::string& pcms) {
        {
            std::ofstream out(file_);
            // Only what the test names: the system's list of plugin devices (sound servers,
            // converters) would each be opened to be probed, slowly under the thread checker.
            out << "pcm.!default " << default_ << "\n" << pcms;
        }
        using namespace std::chrono;
        auto stamp = std::filesystem::last_write_time(file_);
        if (written_ && floor<seconds>(stamp) <= floor<seconds>(*written_)) {
            stamp = floor<seconds>(*written_) + seconds(1);
            std::filesystem::last_write_time(file_, stamp);
        }
        written_ = stamp;
    }

private:
    std::filesystem::path file_;
    std::string default_;
    std::optional<std::string> old_;
    std::optional<std::filesystem::file_time_type> written_;
};

// A PCM playing into the test's PulseAudio server (and recording from its sink's monitor).
std::string PulsePcm(const TPulseServer& pulse) {
    return "{ type pulse server \"" + pulse.Server() + "\" }";
}

std::string FilePcm(const std::string& name, const std::string& slave, const std::filesystem::path& file) {
    return "pcm." + name + " { type file slave.pcm " + slave + " file \"" + file.string() + "\" format \"raw\" }\n";
}

int DeviceNamed(TAudioInstance& audio, const std::string& name) {
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        Ref<IAudioDevice> output = audio.Devices()->GetItem(i);
        if (output->GetDisplayName().rfind(name + " - ", 0) == 0) {
            return Query<IBassOutput>(output)->GetBassDevice();
        }
    }
    return -1;
}

template <class Done> bool WaitUntil(Done done, std::chrono::seconds patience = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::uintmax_t SizeOf(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

// A machine without a sound card: ALSA's default device names a card that is not there, so
// PortAudio lists no device, and the null output is device 1, standing in for the cards.
TEST(PortAudioTest, WithoutAnyDeviceTheNullOutputStandsIn) {
    TTempDir dir;
    const auto file = dir.Path() / "none.conf";
    std::ofstream(file) << "pcm.!default { type hw card 31 device 31 }\n";
    std::optional<std::string> old;
    if (const char* value = std::getenv("ALSA_CONFIG_PATH")) {
        old = value;
    }
    ::setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    TPortAudioOutputHost host;
    const std::vector<THostDevice> devices = host.Devices();
    old ? ::setenv("ALSA_CONFIG_PATH", old->c_str(), 1) : ::unsetenv("ALSA_CONFIG_PATH");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Null output");
    EXPECT_TRUE(host.IsStandIn(1));
    EXPECT_FALSE(TNullOutputHost().IsStandIn(1)) << "the null output asked for stands in for nothing";
}

// ALSA's default device: PortAudio lists it, and it plays and records without a sound card.
// No timing is asserted here.
TEST(PortAudioTest, DefaultDeviceOpensPlaysAndCloses) {
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << "pulseaudio did not start";
    TTempDir dir;
    TAlsaConfig alsa(dir.Path() / "asound.conf", PulsePcm(pulse));
    alsa.Write("");

    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TPortAudioOutputHost>());
    int device = -1;
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        Ref<IAudioDevice> output = audio.Devices()->GetItem(i);
        if (output->GetDisplayName() == "default - default") {
            device = Query<IBassOutput>(output)->GetBassDevice();
            EXPECT_EQ(output->GetID(), "BASS:" + std::to_string(device) + ":0");
        }
        // Plug devices count as stereo: pairs 0 and 1 only.
        EXPECT_LE(Query<IBassOutput>(output)->GetSpeakerPair(), MaxSpeakerPair);
    }
    ASSERT_GE(device, 1) << "ALSA's default device is not listed";
    EXPECT_EQ(audio.Devices()->GetItem(audio.Devices()->GetCount() - 1)->GetID().rfind("BASS:", 0), 0u);

    module->InitDevice(device, 0);
    auto* output = dynamic_cast<oa::PortAudioOutput*>(module->GetOutput(device));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->channels(), 2);
    for (int i = 0; i < 500 && output->framesRendered() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(output->framesRendered(), 0);
    module->ReleaseDevice(device);
    EXPECT_EQ(module->GetOutput(device), nullptr);
    EXPECT_EQ(module->DeviceReferences(device), 0);

    // Its capture side is a record device: opened at the rate asked for and read.
    const std::vector<std::string> inputs = module->GetRecordDeviceNames();
    const auto named = std::find(inputs.begin(), inputs.end(), "default");
    ASSERT_NE(named, inputs.end()) << "ALSA's default device is not listed for recording";
    auto input = module->OpenRecord(static_cast<int>(named - inputs.begin()), oa::Format{48000, 2});
    ASSERT_TRUE(input) << input.text();
    EXPECT_EQ((*input)->stream()->info().format.rate, 48000);
    (*input)->start();
    for (int i = 0; i < 500 && (*input)->framesRecorded() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT((*input)->framesRecorded(), 0);
    EXPECT_FALSE((*input)->failed());
    EXPECT_EQ(module->OpenRecord(static_cast<int>(inputs.size()), oa::Format{48000, 2}).error(), oa::Err::Device);
}

// PortAudio numbers its devices again each time it starts: a PCM defined ahead of an output's
// device between two opens must not move the output to another device. What is not assigned
// plays on ALSA's "default".
TEST(PortAudioTest, AnOutputStaysOnItsNamedDeviceAndTheDefaultComesFirst) {
    TPulseServer pulse;
    ASSERT_TRUE(pulse.Start()) << "pulseaudio did not start";
    TTempDir dir;
    TAlsaConfig alsa(dir.Path() / "asound.conf", PulsePcm(pulse));
    // No JACK server: PortAudio then starts afresh at every open.
    ::setenv("JACK_DEFAULT_SERVER", "oa-nobody-runs-this", 1);
    const auto mine = dir.Path() / "mine.raw";
    const auto added = dir.Path() / "added.raw";
    alsa.Write(FilePcm("mine", PulsePcm(pulse), mine));

    TAudioInstance audio;
    auto module = audio.LoadModule(std::make_unique<TPortAudioOutputHost>());
    const int device = DeviceNamed(audio, "mine");
    ASSERT_GE(device, 1) << "the file PCM is not listed";
    EXPECT_EQ(audio.Devices()->GetItem(0)->GetDisplayName().rfind("default - ", 0), 0u);
    Ref<IAudioDevice> unassigned = audio.Assignment()->BuildDevice(ptOrdinaryPlayer, 0, 0, -1, false);
    EXPECT_EQ(unassigned->GetDisplayName().rfind("default - ", 0), 0u) << unassigned->GetDisplayName();
    // PortAudio starts again (and numbers the devices anew) only once no output holds it.
    unassigned = nullptr;
    audio.Instance().WaitUntilIdle();
    ASSERT_TRUE(WaitUntil([] { return OutputsClosing() == 0; }));

    // "added" comes first in the file, so PortAudio lists it before "mine" from now on.
    std::filesystem::remove(mine);
    alsa.Write(FilePcm("added", PulsePcm(pulse), added) + FilePcm("mine", PulsePcm(pulse), mine));
    module->InitDevice(device, 0);
    ASSERT_NE(module->GetOutput(device), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return SizeOf(mine) > 0; })) << "nothing played on the named device";
    module->ReleaseDevice(device);
    EXPECT_EQ(SizeOf(added), 0u);
    ::unsetenv("JACK_DEFAULT_SERVER");
}

// ALSA's jack plugin over a dummy server that the test stops: the output's loss is logged, the
// source on it ends, its release does not hang, and the device plays again once the server is
// back. Times are not asserted: the waits are hang guards.
TEST(PortAudioTest, ALostOutputEndsItsSourcesAndPlaysAgainWhenBack) {
    // The server goes away and comes back under the same turn.
    oa::test::JackTurn turn;
    auto peer = std::make_unique<oa::test::JackPeer>(48000, 1024, 2);
    ASSERT_TRUE(peer->up()) << "jackd did not start";
    const std::string server = peer->name();
    TTempDir dir;
    // Nothing opens the default here: listing it costs no buffer.
    TAlsaConfig alsa(dir.Path() / "asound.conf", "{ type null }");
    alsa.Write("pcm.onair { type plug slave.pcm { type jack playback_ports { 0 system:playback_1 "
               "1 system:playback_2 } } }\n");
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);

    TAudioInstance audio;
    Ref<TLogger> logger = MakeRef<TLogger>(&audio.Instance());
    audio.Instance().SetLogger(Ref<ILogger>(logger));
    auto module = audio.LoadModule(std::make_unique<TPortAudioOutputHost>());
    const int device = DeviceNamed(audio, "onair");
    ASSERT_GE(device, 1) << "the jack PCM is not listed";
    module->SetSampleRate(device, 48000);

    const auto file = dir.Path() / "tone.wav";
    WriteStereoWav16(file, 48000, 48000 * 30, [](std::int64_t f) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(f * 0.05));
        return StereoSample{v, v};
    });
    Ref<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(&audio.Instance()));
    item->SetFilename(file.string());
    Ref<IAudioDevice> output;
    for (int i = 0; i < audio.Devices()->GetCount(); ++i) {
        if (audio.Devices()->GetItem(i)->GetID() == "BASS:" + std::to_string(device) + ":0") {
            output = audio.Devices()->GetItem(i);
        }
    }
    ASSERT_TRUE(output);
    Ref<IAudioSource> source = output->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string());
    Ref<TMessageRecorder> recorder = MakeRef<TMessageRecorder>(&audio.Instance(), TMessageRecorder::TKind::Thread);
    source->AddObserver(recorder->Handle());
    // The test holds the device too, so it is there to come back.
    module->InitDevice(device, 0);
    source->Start();
    // Playing is judged by what a source heard: the module may close and replace its output
    // object on its own thread at any time, so the test holds no pointer to it.
    const TTimeValue quarter(2'500'000);
    ASSERT_TRUE(WaitUntil([&] { return Query<ICueableAudioSource>(source)->GetPosition() > quarter; })) << "the output does not play";

    // The loss is logged and the source ends within a second of the server's death (that of
    // an idle machine); the bound leaves a loaded machine as much again.
    const auto reported = std::chrono::seconds(2);
    peer->stop();
    const auto died = std::chrono::steady_clock::now();
    auto ended = [&] {
        const auto types = recorder->Types();
        return std::find(types.begin(), types.end(), "AUDIOSOURCE_EOF") != types.end();
    };
    EXPECT_TRUE(WaitUntil(ended)) << "the source did not end";
    const auto lostAfter = std::chrono::steady_clock::now() - died;
    EXPECT_LT(lostAfter, reported) << "the loss was seen late";
    ::testing::Test::RecordProperty(
        "lost_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(lostAfter).count()));
    const auto errors = LogTexts(*logger, lcError);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Sound device lost: onair"), errors.end())
        << ::testing::PrintToString(errors);
    EXPECT_FALSE(source->GetIsPlaying());
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    EXPECT_EQ(module->DeviceReferences(device), 1);

    // The server probe below is a JACK client of this process: like the module's own opens, it
    // waits until the lost output's client is closed, which libjack cannot take at the same time.
    ASSERT_TRUE(WaitUntil([] { return OutputsClosing() == 0; }));
    oa::test::JackPeer again(48000, 1024, 2, server);
    ASSERT_TRUE(again.up());
    const auto back = std::chrono::steady_clock::now();
    source = output->BuildFileSource(Ref<IPlaylistItem>(item.get()), file.string());
    source->Start();
    EXPECT_TRUE(WaitUntil([&] { return Query<ICueableAudioSource>(source)->GetPosition() > TTimeValue{0}; }))
        << "the output did not come back";
    // Within two seconds of the server's return, as above with room for a loaded machine.
    const auto backAfter = std::chrono::steady_clock::now() - back;
    EXPECT_LT(backAfter, std::chrono::seconds(4)) << "the output came back late";
    ::testing::Test::RecordProperty(
        "back_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(backAfter).count()));
    EXPECT_TRUE(WaitUntil([&] { return Query<ICueableAudioSource>(source)->GetPosition() > quarter; }));
    source = nullptr;
    audio.Instance().WaitUntilIdle();
    module->ReleaseDevice(device);
    EXPECT_EQ(module->GetOutput(device), nullptr);
    audio.Instance().SetLogger(nullptr);
    ::unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace
} // namespace ondavera::test
