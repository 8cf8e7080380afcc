// A console on a serial line driving the program's playout engine, as a studio uses it: the
// remote comes from the settings through the SAS module, the engine's start enables it, and
// the players play on the audio engine's capture output, stepped one block at a time.

#include "audio/audio_fixtures.h"

#include "app/composition.h"
#include "audio/layer/capture_output.h"
#include "core/instance/core_module.h"
#include "core/instance/instance.h"
#include "core/instance/module_registry.h"
#include "core/object/message_dispatcher.h"
#include "core/services/recycle_bin_intf.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/playback_control.h"
#include "playout/playback_engine.h"
#include "playout/player_control.h"
#include "remote/remote_controller.h"
#include "remote/sas_module.h"
#include "remote/sas_remote.h"
#include "remote/serial_port_manager.h"
#include "sas_console.h"
#include "serial_fixture.h"
#include "support/log_texts.h"
#include "support/manual_clock.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace ondavera {

namespace {

using test::Bytes;
using test::TSASConsole;
using Frame = TSASConsole::TFrame;

constexpr int Rate = 2000;
// 40 frames, or 20 ms at this rate.
constexpr int Block = Rate / 50;

// Fixture with two playlists of two players, all loaded with tones, and a console on the other end
// of the pty. The console borrows the pty's descriptor, so it is declared after the pty: it is
// then built later and destroyed first, joining its reader while the descriptor is still open.
class SASEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path config = dir_.Path() / "config";
        std::filesystem::create_directory(config);
        std::ofstream(config / "bass.ini", std::ios::binary) << "[Device 1]\r\nSamplerate=" << Rate << "\r\n";
        std::ofstream(config / "Ondavera.ini", std::ios::binary)
            << "[General]\r\nPlaylistCount=2\r\n[Playlist0]\r\nPlayerCount=2\r\n[Playlist1]\r\nPlayerCount="
               "2\r\n";
        // CD1 and JINGLE in the first playlist, mic1 in the second; JINGLE and mic1 share GPI 3.
        std::ofstream(config / "remote.ini", std::ios::binary)
            << "[Remote0]\r\nType=SerialSAS\r\nPort=" << pty_.Path()
            << "\r\nPlayer_0_0_SourceName=CD1\r\nPlayer_0_0_GPI=1\r\n"
               "Player_0_1_SourceName=JINGLE\r\nPlayer_0_1_GPI=3\r\n"
               "Player_1_0_SourceName=mic1\r\nPlayer_1_0_GPI=3\r\nGPI_1_On=ON AIR\r\n";
        // Assigned before the engine starts, because the console answers selections as they
        // arrive. mic1 is left out on purpose of the table, so its selection is acknowledged
        // without a fader.
        console_.Assign("CD1", 5);
        console_.Assign("JINGLE", 6);

        RegisterRemoteController();
        RegisterSerialPortManager();
        InstallPlaylistModel();
        InstallPlayerAccess();
        RegisterCoreModule(registry_);
        registry_.Register("BassAudio", [](IInstanceData* instance) {
            return Ref<IModule>(MakeRef<TBassAudioModule>(
                instance, std::make_unique<test::TFakeOutputHost>(
                              std::vector<test::TFakeOutputHost::TSpec>{{"Studio", 2}})));
        });
        RegisterSASModule(registry_);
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
        // Lets the output drain the message dispatcher through the fixture's own wait.
        output_->setSettleHook([this] { WaitUntilIdle(); });
        Ref<IAudioDeviceList> devices = instance_->GetAudioDevices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            // Both the normal and the pre-listen output of all four players go to the one captured
            // device, eight assignments in total.
            if (devices->GetItem(i)->GetDisplayName().find("Studio") != std::string::npos) {
                for (int playlist = 0; playlist < 2; ++playlist) {
                    for (int player = 0; player < 2; ++player) {
                        for (bool pfl : {false, true}) {
                            instance_->GetDeviceConfig()->SetDevice(ptOrdinaryPlayer, playlist, player, -1,
                                                                    pfl, devices->GetItem(i));
                        }
                    }
                }
            }
        }
        engine_ = MakeRef<TPlaybackEngine>(instance_.get(), dir_.Folder());
        // Enables the remote controller last: the console hears the reset and the selections.
        engine_->Initialize();
        // Eight frames are one reset, three selections, and a level and a gain request for each of
        // the two sources that got a fader (1 + 3 + 2 * 2). Just the first four are compared.
        const std::vector<Frame> frames = console_.WaitFrames(8);
        EXPECT_EQ(std::vector<Frame>(frames.begin(), frames.begin() + 4),
                  (std::vector<Frame>{{SAS_RESET, ""},
                                      {SAS_SELECT_SOURCE, "CD1     "},
                                      {SAS_SELECT_SOURCE, "JINGLE  "},
                                      {SAS_SELECT_SOURCE, "mic1    "}}));
        WaitUntilIdle();
        remote_ = Query<ISASRemote>(instance_->GetRemoteController()->GetItem(0));
        ASSERT_TRUE(remote_);
        for (int playlist = 0; playlist < 2; ++playlist) {
            for (int player = 0; player < 2; ++player) {
                // Numbers the tones 0 to 3, so each player has a file and a pitch of its own.
                Player(playlist, player)->DoOpen(Tone(playlist * 2 + player), false);
            }
        }
        WaitUntilIdle();
        // Drops the start-up traffic, so the frame counts in the tests begin with their own.
        console_.Clear();
    }
    // Also runs when an assertion in SetUp failed, hence the null checks. The engine is finalized
    // while the instance and its dispatcher still exist, and the device is released before the
    // instance is finalized.
    void TearDown() override {
        remote_ = nullptr;
        if (engine_) {
            engine_->Finalize();
            WaitUntilIdle();
            engine_ = nullptr;
        }
        if (instance_) {
            WaitUntilIdle();
            JoinActionRuns(instance_.get());
            // Drains whatever the action runs posted before they were joined.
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
        // A fatal assertion leaves just this helper: the failure is recorded, but the calling test
        // goes on.
        ASSERT_TRUE(instance_->GetMessageDispatcher()->WaitUntilIdle(std::chrono::minutes(1)));
    }
    void Step() {
        ASSERT_EQ(output_->render(Block), oa::Err::Ok);
        // Moves the manual clock by the length of the rendered block, 40 * 1000000000 / 2000 =
        // 20000000 ns, so time and audio stay in step. The product does not fit a 32-bit int,
        // hence the 64-bit operand.
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        WaitUntilIdle();
    }
    // The loudest sample of the last block.
    float LastBlockPeak() {
        const std::vector<float>& samples = output_->samples();
        // The device has two channels, so a block is 80 samples. With fewer captured the loop
        // takes them all, and with none the peak stays 0.
        float peak = 0;
        for (std::size_t i = samples.size() - std::min<std::size_t>(samples.size(), Block * 2);
             i < samples.size(); ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        return peak;
    }
    TPlayerControl* Player(int playlist, int player) {
        return engine_->GetPlaybackControlObject(playlist)->GetPlayer(player);
    }
    Ref<IPlaylistItem> Tone(int n) {
        const auto path = dir_.Path() / ("tone" + std::to_string(n) + ".wav");
        // Ten seconds of sine, long enough to outlast the few blocks a test renders. The highest
        // pitch, 500 Hz for tone 3, stays below half the sample rate.
        test::WriteMonoSineWav16(path, Rate, 10 * Rate, 200 + 100 * n, 0.25);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(instance_.get()));
        item->SetFilename(path.string());
        return Ref<IPlaylistItem>(item);
    }
    // The console sends a frame; returns once the program acknowledged and handled it.
    void FromConsole(std::uint8_t command, const std::string& data) {
        // Waiting for zero replies returns at once with those so far, which gives the count to
        // wait beyond. The ACK shows that the frame arrived, not that the players acted on it, so
        // the dispatcher is drained as well.
        const std::size_t before = console_.WaitReplies(0).size();
        console_.SendFrame(command, data);
        EXPECT_EQ(console_.WaitReplies(before + 1).back(), '\x06');
        WaitUntilIdle();
    }

    test::TManualClockScope clock_;
    test::TTempDir dir_;
    test::TPty pty_;
    TSASConsole console_{pty_.Master()};
    TModuleRegistry registry_;
    Ref<IOndaveraInstance> instance_;
    TBassAudioModule* module_ = nullptr;
    oa::CaptureOutput* output_ = nullptr;
    Ref<TPlaybackEngine> engine_;
    Ref<ISASRemote> remote_;
};

TEST_F(SASEngineTest, AGPIStartsItsPlayerOnAirAndPausesIt) {
    // The settings say CD1: the remote looks up sources without regard to case.
    EXPECT_EQ(remote_->GetFader("cd1"), 5);
    EXPECT_FALSE(instance_->GetOnAir());
    Step();
    EXPECT_EQ(LastBlockPeak(), 0.0f);

    // The wire counts GPIs from 0, so byte 0 is GPI 1; the second byte is 1 for on and 0 for off.
    FromConsole(SAS_GPI_EVENT, Bytes({0, 1}));
    EXPECT_EQ(Player(0, 0)->GetState(), psPlaying);
    // GPI 1's command went through the remote controller to the instance.
    EXPECT_TRUE(instance_->GetOnAir());
    // Five blocks are 100 ms. Just the last one is measured, so the first moments after the start
    // do not count.
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_GT(LastBlockPeak(), 0.2f);

    // Off, with "Use PAUSE/STOP" on: a playing player pauses.
    FromConsole(SAS_GPI_EVENT, Bytes({0, 0}));
    EXPECT_EQ(Player(0, 0)->GetState(), psPaused);
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_EQ(LastBlockPeak(), 0.0f);
    // The neighbour is bound to GPI 3 and must not have moved.
    EXPECT_EQ(Player(0, 1)->GetState(), psLoaded);
}

// Wire number 2 is GPI 3, which the settings give to both JINGLE (playlist 0, player 1) and mic1
// (playlist 1, player 0). Just the latter may start.
TEST_F(SASEngineTest, TheLastPlaylistWithTheGPIWins) {
    FromConsole(SAS_GPI_EVENT, Bytes({2, 1}));
    EXPECT_EQ(Player(1, 0)->GetState(), psPlaying);
    EXPECT_EQ(Player(0, 1)->GetState(), psLoaded);
    // Off without "Use PAUSE/STOP": stopped.
    remote_->SetPlayerOptions(1, 0, TSASPlayerOptions{1u << spoPFL});
    FromConsole(SAS_GPI_EVENT, Bytes({2, 0}));
    // Leaves the exact state open: it is enough that the player neither plays on nor pauses.
    EXPECT_NE(Player(1, 0)->GetState(), psPlaying);
    EXPECT_NE(Player(1, 0)->GetState(), psPaused);
}

TEST_F(SASEngineTest, PreListenFollowsTheConsoleAndAnswersItOnce) {
    FromConsole(SAS_SET_PRELISTEN1_ON, Bytes({5}));
    EXPECT_TRUE(Player(0, 0)->GetPFL());
    // The comparison covers the whole list, so a second answer that had already arrived would fail
    // it too.
    EXPECT_EQ(console_.WaitFrames(1), (std::vector<Frame>{{SAS_SET_PRELISTEN1_ON, Bytes({5})}}));
    FromConsole(SAS_SET_PRELISTEN1_OFF, Bytes({5}));
    EXPECT_FALSE(Player(0, 0)->GetPFL());
    const std::vector<std::string> debug = test::LogTexts(*instance_->GetLogger(), lcDebug);
    // One line for each of the two key events.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "SAS Debug: 0 0 0"), 2);
    EXPECT_EQ(console_.WaitFrames(2), (std::vector<Frame>{{SAS_SET_PRELISTEN1_ON, Bytes({5})},
                                                          {SAS_SET_PRELISTEN1_OFF, Bytes({5})}}));
    // The player's own key reaches the console the same way.
    Player(0, 0)->SetPFL(true);
    WaitUntilIdle();
    // Nothing is cleared in this test, so the counts add up: frames 1 and 2 came from the
    // console's key, 3 and 4 from the player's.
    EXPECT_EQ(console_.WaitFrames(3).back(), (Frame{SAS_SET_PRELISTEN1_ON, Bytes({5})}));
    Player(0, 0)->SetPFL(false);
    WaitUntilIdle();
    EXPECT_EQ(console_.WaitFrames(4).size(), 4u);
}

TEST_F(SASEngineTest, ThePlayersSourceNameMatchesWithItsCase) {
    // The console reports the second playlist's source as MIC1: the remote finds it by name,
    // the player bound to mic1 does not follow its key.
    FromConsole(SAS_SOURCE_SELECTED, "MIC1    " + Bytes({7}));
    EXPECT_EQ(remote_->GetFader("mic1"), 7);
    // The new selection makes the remote ask for the fader's level and gain. Both requests must be
    // in before the Clear, or they would spoil the check for no frames at the end.
    console_.WaitFrames(2);
    console_.Clear();
    FromConsole(SAS_SET_PRELISTEN1_ON, Bytes({7}));
    EXPECT_FALSE(Player(1, 0)->GetPFL());
    // Without spoPFL the key does not switch the player either.
    remote_->SetPlayerOptions(0, 0, TSASPlayerOptions{1u << spoUsePause});
    // Fader 5 belongs to CD1, whose name matches its player exactly, so here the missing option
    // alone holds the key back.
    FromConsole(SAS_SET_PRELISTEN1_ON, Bytes({5}));
    EXPECT_FALSE(Player(0, 0)->GetPFL());
    // Covers both keys since the Clear: one that switches no player is not answered with a
    // pre-listen frame either.
    EXPECT_TRUE(console_.Frames().empty());
}

} // namespace

} // namespace ondavera
