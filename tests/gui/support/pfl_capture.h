#pragma once

// Players on the audio engine's capture outputs "Studio" (on air) and "Phones" (pre-listen),
// stepped one block at a time on the manual clock: the shared base of the pre-listen tests.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/ordinary_player_control.h"
#include "support/manual_clock.h"
#include "support/stereo_wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace ondavera::test {

class TPFLCaptureTest : public ::testing::Test {
protected:
    static constexpr int Rate = 8000;
    static constexpr int Block = 400;

    // Commands run at once, as the playback control would run them.
    static void Obey(TPlayerControl* player, TPlayerCommand command) {
        switch (command) {
        case pcStart:
            player->DoStart();
            break;
        case pcPFLOn:
            player->DoSetPFL(true);
            break;
        case pcPFLOff:
            player->DoSetPFL(false);
            break;
        default:
            break;
        }
    }

    // Both outputs set up, every one of `players` sounding on the studio and pre-listening on
    // the phones.
    void SetUpOutputs(int players) {
        InstallPlaylistModel();
        module_ = audio_.LoadModule(std::make_unique<TFakeOutputHost>(
            std::vector<TFakeOutputHost::TSpec>{{"Studio", 2}, {"Phones", 2}}));
        module_->InitDevice(1, 0);
        module_->InitDevice(2, 0);
        studio_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(1));
        phones_ = dynamic_cast<oa::CaptureOutput*>(module_->GetOutput(2));
        ASSERT_NE(studio_, nullptr);
        ASSERT_NE(phones_, nullptr);
        for (auto* output : {studio_, phones_}) {
            output->setSettleHook([this] { audio_.Instance().WaitUntilIdle(); });
        }
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            const std::string name = devices->GetItem(i)->GetDisplayName();
            const bool phones = name.find("Phones") != std::string::npos;
            if (phones || name.find("Studio") != std::string::npos) {
                for (int player = 0; player < players; ++player) {
                    audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, phones,
                                                   devices->GetItem(i));
                }
            }
        }
    }
    // Call with the players already released.
    void TearDownOutputs() {
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        module_->ReleaseDevice(2);
        module_->ReleaseDevice(1);
    }
    // A loaded player on a mono sine file.
    Owned<TOrdinaryPlayerControl> NewPlayer(int index, const std::string& file, double frequency, int frames,
                                            double amplitude) {
        const auto path = dir_.Path() / file;
        WriteMonoSineWav16(path, Rate, frames, frequency, amplitude);
        auto player = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock_, index, 0);
        player->OnCommand = &Obey;
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(path.string());
        item->SetTitle(file);
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        EXPECT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
        return player;
    }
    // One block on both outputs, the clock moved by as much; the peaks of the block (studio,
    // phones). The window thread is this thread: what the windows changed is delivered before
    // the block is pulled, as the running program would between two blocks.
    std::pair<float, float> Step() {
        DrainEvents(audio_.Instance());
        std::pair<float, float> peaks;
        for (auto [output, peak] : {std::pair{studio_, &peaks.first}, std::pair{phones_, &peaks.second}}) {
            const std::size_t before = output->samples().size();
            EXPECT_EQ(output->render(Block), oa::Err::Ok);
            const auto& s = output->samples();
            for (std::size_t i = before; i < s.size(); ++i) {
                *peak = std::max(*peak, std::fabs(s[i]));
            }
        }
        clock_.clock.Advance(std::chrono::nanoseconds(std::int64_t{Block} * 1000000000 / Rate));
        DrainEvents(audio_.Instance());
        return peaks;
    }

    TManualClockScope clock_;
    TTempDir dir_;
    TAudioInstance audio_;
    Ref<TBassAudioModule> module_;
    oa::CaptureOutput* studio_ = nullptr;
    oa::CaptureOutput* phones_ = nullptr;
    Ref<IMutex> lock_ = Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist));
};

} // namespace ondavera::test
