// The advanced pre-listen on the audio engine's capture outputs: the pre-listen player sounds
// on the phones and is cued from the window while the on-air player keeps the studio output,
// stepped one block at a time on the manual clock.

#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/players/interactive_players.h"
#include "gui/support/pfl_capture.h"
#include "playlist/items/cueable_item.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

namespace ondavera::test {
namespace {

constexpr TTimeValue Ms(std::int64_t ms) { return TTimeValue{ms * 10'000}; }

class AdvancedPFLTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        saved_ = PanelDialogs();
        InstallAdvancedPFL();
        SetUpOutputs(3);
        // Two players on air, the third cued on the phones: 12.3 s, so the bar has a part second.
        onAir_ = NewPlayer(0, "one.wav", 440, 30 * Rate, 0.25);
        onAir2_ = NewPlayer(1, "two.wav", 660, 30 * Rate, 0.25);
        pfl_ = NewPlayer(2, "pfl.wav", 1000, 12 * Rate + Rate * 3 / 10, 0.25);
    }
    void TearDown() override {
        onAir_.reset();
        onAir2_.reset();
        pfl_.reset();
        TearDownOutputs();
        PanelDialogs() = saved_;
    }
    ICueableAudioSource* PFLSource() { return dynamic_cast<ICueableAudioSource*>(pfl_->GetPFLSource().get()); }

    TPanelDialogs saved_;
    Owned<TOrdinaryPlayerControl> onAir_;
    Owned<TOrdinaryPlayerControl> onAir2_;
    Owned<TOrdinaryPlayerControl> pfl_;
};

TEST_F(AdvancedPFLTest, CuesThePreListenWhileTwoPlayersStayOnAir) {
    QWidget host;
    host.resize(640, 520);
    TPFLPlayer panel(nullptr, pfl_.get(), &audio_.Instance());
    panel.PFLHostPanel = &host;
    panel.resize(420, panel.GetRequiredHeight());
    panel.show();
    host.show();
    onAir_->Start();
    onAir2_->Start();
    pfl_->SetPFL(true);
    DrainEvents(audio_.Instance());
    auto* form = dynamic_cast<TAdvancedPFLForm*>(panel.AdvancedPFL());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(host.isAncestorOf(form));
    ICueableAudioSource* source = PFLSource();
    ASSERT_NE(source, nullptr);
    Ref<IPlaylistItem> item = pfl_->GetItem();
    // The studio carries both on-air players without a gap, whatever the window does.
    auto onAirBlocks = [&](int blocks) {
        float quietest = 1.0f;
        float phones = 0.0f;
        for (int i = 0; i < blocks; ++i) {
            const auto [s, p] = Step();
            quietest = std::min(quietest, s);
            phones = std::max(phones, p);
        }
        EXPECT_GT(quietest, 0.3f) << "the studio went quiet";
        return phones;
    };

    // The bar: 12.3 s is 0..13, and 13 is the end itself.
    EXPECT_EQ(form->PositionBar()->maximum(), 13);
    form->PositionBar()->setValue(13);
    EXPECT_EQ(source->GetPosition(), source->GetDuration());
    form->PositionBar()->setValue(5);
    EXPECT_EQ(source->GetPosition(), Ms(5000));

    // Pre-listen starts playing; PAUSE silences the phones and PLAY brings them back.
    EXPECT_TRUE(pfl_->GetPFLSource()->GetIsPlaying());
    QTest::mouseClick(form->PlayButton(), Qt::LeftButton);
    EXPECT_LT(onAirBlocks(2), 0.01f);
    form->PositionBar()->setValue(5);
    QTest::mouseClick(form->PlayButton(), Qt::LeftButton);
    EXPECT_NEAR(onAirBlocks(10), 0.25f, 0.02f);
    form->RefreshDisplay();
    EXPECT_EQ(form->PlayButton()->text(), "PAUSE");
    const TTimeValue playing = source->GetPosition();
    EXPECT_GT(playing, Ms(5000));
    EXPECT_EQ(form->Elapsed()->text().toStdString(), TimeValueToHMSZ(playing));
    EXPECT_EQ(form->Remaining()->text().toStdString(), TimeValueToHMSZ(Ms(12300) - playing));
    EXPECT_EQ(form->PositionBar()->value(), 5);

    // Steps: "-" at 5 ms gives 0; Shift and Ctrl on the press; "+" stops at the duration.
    item->SetCuePosition(ptCueIn, Ms(5));
    QTest::mouseClick(form->MinusButton(), Qt::LeftButton);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Ms(0));
    QTest::mouseClick(form->PlusButton(), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Ms(100));
    QTest::mouseClick(form->PlusButton(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Ms(1100));
    // Up repeats the step of the latest press, whichever control has the focus.
    form->CueList()->setFocus();
    QTest::keyClick(form->CueList(), Qt::Key_Up);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Ms(2100));
    QTest::keyClick(form->CueList(), Qt::Key_Down);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), Ms(1100));
    item->SetCuePosition(ptCueIn, Ms(12295));
    form->Plus(Qt::ControlModifier);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), source->GetDuration());
    DrainEvents(audio_.Instance());
    EXPECT_EQ(form->CueValue()->text(), "0:00:12.30") << "the item's change reached the window";

    // Commands: CUEOUT SET takes the position; JUMP moves; unknown words do nothing.
    const TTimeValue before = source->GetPosition();
    form->ExecuteCommand("PFL CUEOUT SET");
    EXPECT_EQ(form->CueType(), ptCueOut);
    EXPECT_EQ(item->GetCuePosition(ptCueOut), before);
    form->ExecuteCommand("PFL FOO SET");
    form->ExecuteCommand("PFL CUEIN BAR");
    EXPECT_EQ(form->CueType(), ptCueOut);
    EXPECT_EQ(item->GetCuePosition(ptCueOut), before);
    source->SetPosition(Ms(9000));
    form->ExecuteCommand("PFL JUMP -5000");
    EXPECT_EQ(source->GetPosition(), Ms(4000));

    // TEST on a cue-out at 1.5 s starts at 0 and sounds.
    form->ExecuteCommand("PFL PAUSE");
    EXPECT_FALSE(pfl_->GetPFLSource()->GetIsPlaying());
    EXPECT_LT(onAirBlocks(2), 0.01f) << "paused pre-listen is silent";
    item->SetCuePosition(ptCueOut, Ms(1500));
    form->TestCue();
    EXPECT_EQ(source->GetPosition(), Ms(0));
    EXPECT_NEAR(onAirBlocks(4), 0.25f, 0.02f);

    // END MON plays the last seconds: the end-monitor time before the playback end.
    item->SetCuePosition(ptCueOut, Ms(0));
    form->EndMonitor();
    const TTimeValue endMon = pfl_->GetEndMonDuration();
    EXPECT_EQ(source->GetPosition(), std::max(TTimeValue::zero(), item->GetEffectivePlaybackEnd() - endMon));

    // Alternatives: added at the cue point, tested, adopted.
    form->SelectCueType(ptHookIn);
    item->SetCuePosition(ptHookIn, Ms(3000));
    form->AddAlternative();
    item->SetCuePosition(ptHookIn, Ms(7000));
    form->AddAlternative();
    ASSERT_EQ(form->Alternatives()->count(), 2);
    EXPECT_EQ(form->Alternatives()->item(0)->text(), "0:00:03.00");
    form->TestAlternative(0);
    EXPECT_EQ(source->GetPosition(), Ms(3000));
    form->AdoptAlternative(0);
    EXPECT_EQ(item->GetCuePosition(ptHookIn), Ms(3000));
    form->SelectCueType(ptCueIn);
    EXPECT_EQ(form->Alternatives()->count(), 0) << "only the current type's alternatives";

    // Amplification: 0 dB is 1000, +6 dB 1995; the bar writes back into the item.
    auto* amplifyable = dynamic_cast<IAmplifyable*>(item.get());
    ASSERT_NE(amplifyable, nullptr);
    amplifyable->SetAmplification(6.0f);
    DrainEvents(audio_.Instance());
    if (form->AmplificationRow()->isVisibleTo(form)) {
        EXPECT_EQ(form->AmplificationBar()->value(), 1995);
        form->AmplificationBar()->setValue(1000);
        EXPECT_NEAR(amplifyable->GetAmplification(), 0.0f, 0.001f);
    }
    EXPECT_EQ(form->TempoRow()->isVisibleTo(form),
              dynamic_cast<IPitchableAudioSource*>(pfl_->GetPFLSource().get()) != nullptr);
    EXPECT_TRUE(form->MetadataButton()->isEnabled());
    EXPECT_FALSE(form->DatabaseButton()->isEnabled()) << "the item comes from no database";
    EXPECT_EQ(onAir_->GetState(), psPlaying);
    EXPECT_EQ(onAir2_->GetState(), psPlaying);
    SaveScreenshot(host, "advanced_pfl_embedded");

    pfl_->SetPFL(false);
    DrainEvents(audio_.Instance());
    EXPECT_EQ(panel.AdvancedPFL(), nullptr);
    EXPECT_LT(onAirBlocks(2), 0.01f);
}

TEST_F(AdvancedPFLTest, OwnWindowWithoutHost) {
    TPFLPlayer panel(nullptr, pfl_.get(), &audio_.Instance());
    panel.show();
    pfl_->SetPFL(true);
    DrainEvents(audio_.Instance());
    auto* form = dynamic_cast<TAdvancedPFLForm*>(panel.AdvancedPFL());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->windowTitle().toStdString(), "PFL " + pfl_->GetCaption());
    EXPECT_TRUE(form->CueArea()->isVisibleTo(form));
    EXPECT_FALSE(form->ExportRow()->isVisibleTo(form)) << "no save buttons in the panel's options";
    SaveScreenshot(*form, "advanced_pfl_window");
    pfl_->SetPFL(false);
    DrainEvents(audio_.Instance());
}

} // namespace
} // namespace ondavera::test
