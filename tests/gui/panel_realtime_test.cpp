// A player panel beside a player on the paced null output in real time: the panel's timers
// and messages meet the item's end wherever the machine puts them, so only the states the
// panel ends in are checked.

#include "audio/audio_fixtures.h"

#include "audio/devices/output_host.h"
#include "gui/players/player_panel.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/ordinary_player_control.h"
#include "support/stereo_wav.h"

#include <thread>

namespace ondavera::test {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 44100;

void Obey(TPlayerControl* player, TPlayerCommand command) {
    if (command == pcStart) {
        player->DoStart();
    } else if (command == pcStop) {
        player->DoStop();
    }
}

TEST(PanelRealtimeTest, TheEOFWarningEndsWithTheItem) {
    InstallPlaylistModel();
    TTempDir dir;
    TAudioInstance audio;
    audio.Config().WriteInteger(ccBASS, "Device 1", "Samplerate", Rate);
    Ref<TBassAudioModule> module = audio.LoadModule(std::make_unique<TNullOutputHost>());
    module->InitDevice(1, 0);
    Ref<IAudioDeviceList> devices = audio.Devices();
    ASSERT_GT(devices->GetCount(), 0);
    audio.Assignment()->SetDevice(ptOrdinaryPlayer, 0, 0, -1, false, devices->GetItem(0));
    const auto tone = dir.Path() / "tone.wav";
    WriteMonoSineWav16(tone, Rate, Rate * 6 / 10, 440.0, 0.25);
    Ref<IMutex> lock = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
    {
        auto player = MakeOwned<TOrdinaryPlayerControl>(&audio.Instance(), lock, 0, 0);
        player->OnCommand = &Obey;
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio.Instance()));
        item->SetFilename(tone.string());
        item->SetTitle("Tone");
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
        player->SetEOFWarning(TTimeValue{5'000'000});
        {
            TPlayer panel(nullptr, "Player0_0", player.get(), &audio.Instance(),
                          TPlayerOptions{1u << poFlashEOFWarning}, TPlayerButtons{1u << btnStart});
            panel.StateColors[psFlashEOF] = 0x00FF00FF;
            panel.resize(400, panel.GetRequiredHeight());
            panel.show();
            player->Start();
            // Repaint and refresh as fast as the window can while the item ends.
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            while (player->GetState() == psPlaying && std::chrono::steady_clock::now() < giveUp) {
                ProcessQtEvents();
                panel.UpdateTime();
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_NE(player->GetState(), psPlaying) << "the item never ended";
            // The window's own queue is drained with Qt's events, not waited for.
            DrainEvents(audio.Instance());
            EXPECT_EQ(panel.StateCaption(), "EOF");
            EXPECT_NE(panel.DisplayColor(), panel.StateColors[psFlashEOF])
                << "no warning once the item ended";
            EXPECT_EQ(panel.DisplayColor(), panel.StateColors[psEOF]);
            SaveScreenshot(panel, "eof");
        }
        // Calls the panel's timer posted before it went still wait for the window thread.
        DrainEvents(audio.Instance());
        player.reset();
    }
    DrainEvents(audio.Instance());
    JoinActionRuns(&audio.Instance());
    DrainEvents(audio.Instance());
    module->ReleaseDevice(1);
}

} // namespace
} // namespace ondavera::test
