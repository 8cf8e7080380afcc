// The pre-listen panel of the item editor on the audio engine's capture outputs: the
// pre-listen player sounds on the phones while the on-air player keeps the studio output,
// stepped one block at a time on the manual clock.

#include "audio/audio_fixtures.h"

#include "audio/layer/capture_output.h"
#include "gui/players/interactive_players.h"
#include "gui/support/gui_test.h"
#include "playlist/core_classes.h"
#include "playlist/items/file_item.h"
#include "playout/ordinary_player_control.h"
#include "support/manual_clock.h"
#include "support/stereo_wav.h"

#include <cmath>

namespace ondavera::test {
namespace {

constexpr int Rate = 8000;
constexpr int Block = 400;

void Obey(TPlayerControl* player, TPlayerCommand command) {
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

class PFLPanelCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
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
                for (int player = 0; player < 2; ++player) {
                    audio_.Assignment()->SetDevice(ptOrdinaryPlayer, 0, player, -1, phones,
                                                   devices->GetItem(i));
                }
            }
        }
        onAir_ = NewPlayer(0, "studio.wav", 440);
        pfl_ = NewPlayer(1, "pfl.wav", 1000);
    }
    void TearDown() override {
        onAir_.reset();
        pfl_.reset();
        audio_.Instance().WaitUntilIdle();
        JoinActionRuns(&audio_.Instance());
        audio_.Instance().WaitUntilIdle();
        module_->ReleaseDevice(2);
        module_->ReleaseDevice(1);
    }
    Owned<TOrdinaryPlayerControl> NewPlayer(int index, const std::string& file, double frequency) {
        const auto path = dir_.Path() / file;
        WriteMonoSineWav16(path, Rate, 3 * Rate, frequency, 0.5);
        auto player = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock_, index, 0);
        player->OnCommand = &Obey;
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(path.string());
        item->SetTitle(file);
        player->DoOpen(Ref<IPlaylistItem>(item), false);
        EXPECT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage();
        return player;
    }
    // One block on both outputs, the clock moved by as much; the peaks of the block.
    std::pair<float, float> Step() {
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
    Owned<TOrdinaryPlayerControl> onAir_;
    Owned<TOrdinaryPlayerControl> pfl_;
};

TEST_F(PFLPanelCaptureTest, PreListenSoundsOnThePhonesWhileTheStudioKeepsPlaying) {
    QWidget host;
    std::vector<QWidget*> hosts;
    const TPanelDialogs saved = PanelDialogs();
    PanelDialogs().OpenAdvancedPFL = [&](QWidget* owner, QWidget* into, IInstanceData*, IPlayerControl*,
                                         const std::string&) {
        hosts.push_back(into);
        return new QWidget(owner);
    };
    {
        TPFLPlayer panel(nullptr, pfl_.get(), &audio_.Instance());
        panel.PFLHostPanel = &host;
        panel.resize(420, panel.GetRequiredHeight());
        panel.show();
        DrainEvents(audio_.Instance());

        onAir_->Start();
        for (int i = 0; i < 5; ++i) {
            const auto [studio, phones] = Step();
            EXPECT_NEAR(studio, 0.5f, 0.02f) << "block " << i;
            EXPECT_EQ(phones, 0.0f) << "block " << i;
        }
        pfl_->SetPFL(true);
        DrainEvents(audio_.Instance());
        ASSERT_TRUE(pfl_->GetPFL());
        for (int i = 0; i < 10; ++i) {
            const auto [studio, phones] = Step();
            EXPECT_NEAR(studio, 0.5f, 0.02f) << "the studio keeps playing, block " << i;
            EXPECT_NEAR(phones, 0.5f, 0.02f) << "block " << i;
        }
        EXPECT_EQ(onAir_->GetState(), psPlaying);
        EXPECT_EQ(panel.StateCaption().rfind("PFL ", 0), 0u) << panel.StateCaption();
        // The countdown runs on the pre-listen source: 3 s less 10 blocks of 50 ms.
        EXPECT_EQ(panel.TimeText(), "-00:02");
        EXPECT_EQ(hosts, std::vector<QWidget*>{&host}) << "the advanced dialog goes into the host panel";
        EXPECT_NE(panel.AdvancedPFL(), nullptr);
        SaveScreenshot(panel, "pfl");

        pfl_->SetPFL(false);
        DrainEvents(audio_.Instance());
        const auto [studio, phones] = Step();
        EXPECT_NEAR(studio, 0.5f, 0.02f);
        EXPECT_EQ(phones, 0.0f);
        EXPECT_EQ(panel.AdvancedPFL(), nullptr);
    }
    PanelDialogs() = saved;
}

} // namespace
} // namespace ondavera::test
