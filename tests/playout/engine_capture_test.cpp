// The program's instance with the playback engine on the audio engine's capture output: a
// desktop of three tones is loaded and played under automation, switched on and started by
// command texts through the remote controller, and the system log keeps what went on air.
// The output is stepped one block at a time on the manual clock with the dispatcher idle
// between blocks.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module.h"
#include "core/instance/module_registry.h"
#include "core/lists/factory.h"
#include "core/log/logger.h"
#include "core/object/message_dispatcher.h"
#include "core/services/recycle_bin_intf.h"
#include "core/services/remote_intf.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "remote/remote_controller.h"
#include "support/log_texts.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/stereo_wav.h"

#include <cmath>
#include <cstdint>
#include <fstream>

namespace ondavera::test {
namespace {

constexpr int Rate = 2000;
constexpr int Block = Rate / 50;

// A 16-bit mono WAV with a sine of `frequency` at a quarter of full scale.
void WriteTone(const std::filesystem::path& path, double frequency, double seconds) {
    WriteMonoSineWav16(path, Rate, static_cast<std::int64_t>(seconds * Rate), frequency, 0.25);
}

class EngineCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path config = dir_.Path() / "config";
        std::filesystem::create_directory(config);
        std::ofstream(config / "bass.ini", std::ios::binary) << "[Device 1]\r\nSamplerate=" << Rate << "\r\n";
        std::ofstream(config / "Ondavera.ini", std::ios::binary)
            << "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nMaxHistoryCount=10\r\n";
        RegisterRemoteController();
        InstallPlaylistModel();
        RegisterCoreModule(registry_);
        registry_.Register("BassAudio", [](IInstanceData* instance) {
            return Ref<IModule>(MakeRef<TBassAudioModule>(
                instance, std::make_unique<TFakeOutputHost>(std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}})));
        });
        instance_ = Ref<IOndaveraInstance>(MakeRef<TOndaveraInstance>(config.string() + "/", registry_));
        instance_->Initialize();
        for (int i = 0; i < instance_->GetModules()->GetCount(); ++i) {
            if (auto* bass = dynamic_cast<TBassAudioModule*>(instance_->GetModules()->GetItem(i).get())) {
                module_ = bass;
            }
        }
        ASSERT_NE(module_, nullptr);
        module_->InitDevice(1, 0);
        output_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        ASSERT_NE(output_, nullptr);
        output_->setSettleHook([this] { WaitUntilIdle(); });
        Ref<IAudioDeviceList> devices = instance_->GetAudioDevices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Studio") != std::string::npos) {
                for (int player = 0; player < 2; ++player) {
                    instance_->GetDeviceConfig()->SetDevice(ptOrdinaryPlayer, 0, player, -1, false,
                                                           devices->GetItem(i));
                }
            }
        }
    }
    void TearDown() override {
        if (engine_) {
            engine_->Finalize();
            WaitUntilIdle();
            engine_ = nullptr;
        }
        if (instance_) {
            WaitUntilIdle();
            JoinActionRuns(instance_.get());
            WaitUntilIdle();
            if (module_) {
                module_->ReleaseDevice(1);
            }
            instance_->Finalize();
            instance_ = nullptr;
        }
        SetRecycleBinCreator(nullptr);
    }

    void WaitUntilIdle() {
        ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    }
    void Step() {
        ASSERT_EQ(output_->render(Block), oa::Err::Ok);
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        WaitUntilIdle();
    }
    // A tone file with a start-next marker at 2 s, as a file item of a desktop.
    Ref<IFilePlaylistItem> Tone(const std::string& title, double frequency, double seconds) {
        const auto path = dir_.Path() / (title + ".wav");
        WriteTone(path, frequency, seconds);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(path.string());
        item->SetTitle(title);
        item->SetCuePosition(ptStartNext, TTimeValue{20000000});
        return item;
    }

    TManualClockScope clock_;
    TTempDir dir_;
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
    TBassAudioModule* module_ = nullptr;
    oa::CaptureOutput* output_ = nullptr;
    Ref<TPlaybackEngine> engine_;
};

// The desktop's three tones of 3, 4 and 5 s follow each other at their start-next points under
// automation; the play log has each start and each stop, with the seconds each one played.
TEST_F(EngineCaptureTest, DesktopOfThreeTonesUnderAutomationByCommandTexts) {
    engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
    engine_->Initialize();
    EXPECT_TRUE(SameObject(instance_->GetEngine(), Ref<IEngine>(engine_.get())));
    EXPECT_TRUE(SameObject(instance_->GetEngineInfo(), Ref<IEngineInfo>(engine_.get())));
    EXPECT_EQ(instance_->GetEngineInfo()->GetPlayerCount(0), 2);

    // The desktop, written as the program writes one.
    Ref<IPlaylist> playlist = instance_->GetFactory()->CreateTemporaryPlaylist();
    playlist->Add(Ref<IInterface>(Tone("A", 250, 3)));
    playlist->Add(Ref<IInterface>(Tone("B", 500, 4)));
    playlist->Add(Ref<IInterface>(Tone("C", 750, 5)));
    const std::string desktop = (dir_.Path() / "show.vqd").string();
    std::ofstream(desktop, std::ios::binary) << "<?xml version=\"1.0\"?>\n<Ondavera Version=\"5\"><PlaybackControl>"
                                             << playlist->GetXML() << "</PlaybackControl></Ondavera>\n";
    playlist = nullptr;
    engine_->LoadDesktop(desktop);
    EXPECT_EQ(engine_->GetDesktopFilename(), desktop);
    Ref<TPlaybackControl> control = engine_->GetPlaybackControlObject(0);
    ASSERT_EQ(control->GetCount(), 3);

    Ref<IRemoteController> remote = instance_->GetRemoteController();
    remote->ExecuteCommand("ON AIR");
    remote->ExecuteCommand("AUTOMATION 1 ON");
    WaitUntilIdle();
    EXPECT_TRUE(instance_->GetOnAir());
    EXPECT_TRUE(control->GetAutomation());
    remote->ExecuteCommand("AUTOMATION 1 PLAY");
    WaitUntilIdle();
    ASSERT_TRUE(control->GetAutomationPlaying());

    // C starts at 4 s and ends at 9 s.
    for (int i = 0; i < 10 * Rate / Block; ++i) {
        Step();
    }
    std::vector<std::string> starts;
    std::vector<std::string> stops;
    for (const std::string& text : LogTexts(*instance_->GetLogger(), lcPlaylist)) {
        (text.rfind("Start: ", 0) == 0 ? starts : stops).push_back(text);
    }
    // A file item is logged by its file name.
    const std::string folder = dir_.Folder();
    EXPECT_EQ(starts, (std::vector<std::string>{"Start: " + folder + "A.wav", "Start: " + folder + "B.wav",
                                                "Start: " + folder + "C.wav"}));
    EXPECT_EQ(stops, (std::vector<std::string>{"Stop: " + folder + "A.wav (3 seconds)",
                                               "Stop: " + folder + "B.wav (4 seconds)",
                                               "Stop: " + folder + "C.wav (5 seconds)"}));
    EXPECT_EQ(engine_->GetActivePlayers().GetCount(), 0);
}

} // namespace
} // namespace ondavera::test
