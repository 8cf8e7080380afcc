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
#include "core/services/cart_wall_intf.h"
#include "core/services/recycle_bin_intf.h"
#include "core/services/remote_intf.h"
#include "core/text/range_errors.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playback_control_intf.h"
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
                instance_->GetDeviceConfig()->SetDevice(ptCartPlayer, -1, -1, -1, false, devices->GetItem(i));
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
    // The RMS of what the output rendered since sample `from` (both channels).
    double RmsSince(std::size_t from) const {
        const std::vector<float>& samples = output_->samples();
        double sum = 0;
        for (std::size_t i = from; i < samples.size(); ++i) {
            sum += double{samples[i]} * samples[i];
        }
        return samples.size() > from ? std::sqrt(sum / static_cast<double>(samples.size() - from)) : 0.0;
    }
    // Steps `blocks` blocks and answers the RMS of what they rendered.
    double Play(int blocks) {
        const std::size_t from = output_->samples().size();
        for (int i = 0; i < blocks; ++i) {
            Step();
        }
        return RmsSince(from);
    }
    // The engine as a window reaches it: created once, then only through the instance.
    Ref<IEngine> StartEngine() {
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        engine_->Initialize();
        WaitUntilIdle();
        return instance_->GetEngine();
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

// A window's view of a playlist in assist mode: its players load the items by themselves and
// start, pause and stop on command; states, positions and the items they hold are read through
// the interfaces, and what sounds is measured on the output.
TEST_F(EngineCaptureTest, PlayersDrivenThroughTheInterfaces) {
    Ref<IEngine> engine = StartEngine();
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPlaybackControlCount(), 1);
    EXPECT_THROW(engine->GetPlaybackControl(1), ERangeError);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    EXPECT_EQ(control->GetIndex(), 0);
    EXPECT_FALSE(control->GetAutomation());
    ASSERT_EQ(control->GetPlayerCount(), 2);
    EXPECT_THROW(control->GetPlayer(2), ERangeError);
    IPlayerControl* first = control->GetPlayer(0);
    IPlayerControl* second = control->GetPlayer(1);
    EXPECT_EQ(first->GetIndex(), 0);
    EXPECT_EQ(first->GetPlaybackControlIndex(), 0);
    EXPECT_EQ(first->GetCommandID(), "PLAYER 1-1");

    Ref<IFilePlaylistItem> a = Tone("A", 250, 3);
    Ref<IFilePlaylistItem> b = Tone("B", 500, 3);
    control->Add(Ref<IInterface>(a));
    control->Add(Ref<IInterface>(b));
    WaitUntilIdle();
    ASSERT_EQ(first->GetState(), psLoaded);
    EXPECT_TRUE(SameObject(first->GetItem(), a));
    EXPECT_EQ(second->GetItem()->GetTitle(), "B");
    EXPECT_EQ(control->GetPlayerOfItem(Ref<IPlaylistItem>(b)), 1);
    EXPECT_TRUE(first->GetIsNext());
    EXPECT_EQ(control->GetNextIndex(), 0) << "the item of the player marked next";
    EXPECT_LT(Play(5), 1e-6) << "nothing sounds before a start";

    // Half a second of A, then a pause that holds the position and silences the output.
    first->Start();
    WaitUntilIdle();
    EXPECT_EQ(first->GetState(), psPlaying);
    EXPECT_TRUE(control->IsPlaying());
    EXPECT_EQ(engine->GetActivePlayers().GetPlayers(), std::vector<IPlayerControl*>{first});
    EXPECT_GT(Play(25), 0.1);
    const TTimeValue half = first->GetPosition();
    EXPECT_NEAR(static_cast<double>(half.count()), 5000000.0, 200000.0);
    first->Pause();
    WaitUntilIdle();
    EXPECT_EQ(first->GetState(), psPaused);
    EXPECT_FALSE(control->IsPlaying());
    EXPECT_LT(Play(10), 1e-6);
    EXPECT_NEAR(static_cast<double>(first->GetPosition().count()), static_cast<double>(half.count()), 200000.0);

    // A start again goes on from where the pause left it.
    first->Start();
    WaitUntilIdle();
    EXPECT_NEAR(static_cast<double>(first->GetPlaybackStartPos().count()), static_cast<double>(half.count()),
                200000.0);
    EXPECT_GT(Play(25), 0.1);
    EXPECT_NEAR(static_cast<double>(first->GetPosition().count()), 10000000.0, 400000.0);

    // In assist mode a stop unloads the player and marks its item as played.
    first->Stop();
    WaitUntilIdle();
    EXPECT_EQ(first->GetState(), psEmpty);
    EXPECT_FALSE(first->GetItem());
    EXPECT_TRUE(a->GetHistoryFlag());
    EXPECT_EQ(engine->GetActivePlayers().GetCount(), 0);
    EXPECT_LT(Play(5), 1e-6);

    // The player's own settings, through the interface.
    second->SetVolume(50);
    second->SetCaption("Second");
    EXPECT_EQ(second->GetVolume(), 50);
    EXPECT_EQ(second->GetCaption(), "Second");
    EXPECT_EQ(second->GetState(), psLoaded);
}

// The cart wall as a window reaches it through the engine: a cart's start trigger starts a
// second cart, both sound and stand in the active players, the most recent first; CloseAll
// leaves the cart that plays.
TEST_F(EngineCaptureTest, CartWallDrivenThroughTheInterfaces) {
    instance_->GetConfig()->WriteOnOff("Ondavera", "Cartwall", "Enabled", true);
    instance_->GetConfig()->WriteInteger("Ondavera", "Cartwall", "PlayerCountX", 2);
    instance_->GetConfig()->WriteInteger("Ondavera", "Cartwall", "PlayerCountY", 1);
    Ref<IEngine> engine = StartEngine();
    Ref<ICartWallControl> wall = engine->GetCartwallControl();
    ASSERT_TRUE(wall);
    ASSERT_EQ(wall->GetPlayerCount(), 2);
    EXPECT_THROW(wall->GetPlayerControl(2), EOndavera);
    ICartPlayerControl* jingle = wall->GetPlayerControl(0);
    ICartPlayerControl* bed = wall->GetPlayerControl(1);

    jingle->Open(Ref<IPlaylistItem>(Tone("Jingle", 250, 1)));
    bed->Open(Ref<IPlaylistItem>(Tone("Bed", 500, 3)));
    WaitUntilIdle();
    ASSERT_EQ(jingle->GetState(), psLoaded);
    ASSERT_EQ(bed->GetState(), psLoaded);
    EXPECT_EQ(jingle->GetStack()->GetCount(), 1);
    jingle->SetStartTrigger(1, true);
    EXPECT_THROW(jingle->SetStartTrigger(2, true), ERangeError);

    jingle->Start();
    WaitUntilIdle();
    EXPECT_EQ(jingle->GetState(), psPlaying);
    EXPECT_EQ(bed->GetState(), psPlaying) << "started by the trigger";
    EXPECT_EQ(engine->GetActivePlayers().GetPlayers(),
              (std::vector<IPlayerControl*>{bed, jingle}));
    EXPECT_GT(Play(10), 0.1);

    // The jingle ends after its second; the bed plays on and CloseAll leaves it.
    Play(50);
    EXPECT_NE(jingle->GetState(), psPlaying);
    EXPECT_EQ(engine->GetActivePlayers().GetPlayers(), std::vector<IPlayerControl*>{bed});
    wall->CloseAll();
    WaitUntilIdle();
    EXPECT_EQ(jingle->GetState(), psEmpty);
    EXPECT_EQ(bed->GetState(), psPlaying);
    EXPECT_GT(Play(10), 0.1);
    bed->Stop();
    WaitUntilIdle();
    EXPECT_NE(bed->GetState(), psPlaying);
    EXPECT_LT(Play(5), 1e-6);
}

} // namespace
} // namespace ondavera::test
