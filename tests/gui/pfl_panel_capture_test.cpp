// The pre-listen panel of the item editor on the audio engine's capture outputs: the
// pre-listen player sounds on the phones while the on-air player keeps the studio output,
// stepped one block at a time on the manual clock.

#include "gui/players/interactive_players.h"
#include "gui/support/pfl_capture.h"

namespace ondavera::test {
namespace {

class PFLPanelCaptureTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        SetUpOutputs(2);
        onAir_ = NewPlayer(0, "studio.wav", 440, 3 * Rate, 0.5);
        pfl_ = NewPlayer(1, "pfl.wav", 1000, 3 * Rate, 0.5);
    }
    void TearDown() override {
        onAir_.reset();
        pfl_.reset();
        TearDownOutputs();
    }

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
