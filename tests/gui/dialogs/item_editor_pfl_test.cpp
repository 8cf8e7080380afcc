// The item editor's own pre-listen on the audio engine's capture outputs: the edited copy
// sounds on the phones while two players stay on air, stepped one block at a time.

#include "dialogs/itemeditor/item_editor.h"
#include "gui/framework/item_dialogs.h"
#include "dialogs/prelisten/advanced_pfl.h"
#include "gui/players/interactive_players.h"
#include "gui/support/modal_script.h"
#include "gui/support/pfl_capture.h"
#include "playout/ordinary_player_control.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>

namespace ondavera::test {
namespace {

constexpr TTimeValue Ms(std::int64_t ms) { return TTimeValue{ms * 10'000}; }
// The outputs are opened at the default rate; the files are resampled to it.
constexpr int MixRate = 44100;

class ItemEditorPFLTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        saved_ = PanelDialogs();
        InstallAdvancedPFL();
        SetUpOutputs(2);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Phones") != std::string::npos) {
                for (bool pfl : {false, true}) {
                    audio_.Assignment()->SetDevice(ptPFLPlayer, -1, -1, -1, pfl, devices->GetItem(i));
                }
            }
        }
        onAir_ = NewPlayer(0, "one.wav", 440, 30 * Rate, 0.25);
        onAir2_ = NewPlayer(1, "two.wav", 660, 30 * Rate, 0.25);
        const auto path = dir_.Path() / "edit.wav";
        WriteMonoSineWav16(path, Rate, 12 * Rate + Rate * 3 / 10, 1000, 0.25);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&audio_.Instance()));
        item->SetFilename(path.string());
        item->SetTitle("Edited");
        item_ = Ref<IPlaylistItem>(item);
        onAir_->Start();
        onAir2_->Start();
    }
    void TearDown() override {
        onAir_.reset();
        onAir2_.reset();
        TearDownOutputs();
        PanelDialogs() = saved_;
    }
    // Blocks on both outputs: the studio never drops (asserted), the phones' peak and their
    // zero crossings of all blocks on the left channel.
    std::pair<float, int> Listen(int blocks) {
        float phones = 0.0f;
        int crossings = 0;
        for (int i = 0; i < blocks; ++i) {
            const std::size_t before = phones_->samples().size();
            const auto [studio, peak] = Step();
            EXPECT_GT(studio, 0.3f) << "the studio went quiet in block " << i;
            phones = std::max(phones, peak);
            const auto& s = phones_->samples();
            for (std::size_t j = before + 2; j < s.size(); j += 2) {
                crossings += (s[j - 2] < 0.0f) != (s[j] < 0.0f) ? 1 : 0;
            }
        }
        return {phones, crossings};
    }

    TPanelDialogs saved_;
    Owned<TOrdinaryPlayerControl> onAir_;
    Owned<TOrdinaryPlayerControl> onAir2_;
    Ref<IPlaylistItem> item_;
};

// The advanced pre-listen shown inside the editor leaves the editor as wide as it is without it.
TEST_F(ItemEditorPFLTest, ThePreListenInsideTheEditorKeepsItsWidth) {
    // A value in the cue list, the widest it shows.
    item_->SetCuePosition(ptFadeOut, Ms(11'000));
    TEditItemForm plain(nullptr, item_, &audio_.Instance(), false, false);
    plain.show();
    DrainEvents(audio_.Instance());
    TEditItemForm form(nullptr, item_, &audio_.Instance(), false, true);
    form.show();
    DrainEvents(audio_.Instance());
    ASSERT_NE(form.PFLPanel()->AdvancedPFL(), nullptr);
    Listen(2);
    EXPECT_LE(form.width(), plain.width());
    SaveScreenshot(form, "pfl");
    // And the page fits it: nothing scrolls sideways, the buttons and the cue list's values are
    // in sight.
    QWidget* page = form.Page("PFL");
    ASSERT_NE(page, nullptr);
    for (QScrollBar* bar : page->findChildren<QScrollBar*>()) {
        EXPECT_FALSE(bar->orientation() == Qt::Horizontal && bar->isVisible())
            << "a sideways scroll bar in " << bar->parentWidget()->metaObject()->className();
    }
    auto inSight = [&](QWidget* w, const std::string& what) {
        ASSERT_TRUE(w->isVisible()) << what;
        // Inside every ancestor up to the page, so no viewport hides part of it.
        for (QWidget* up = w->parentWidget(); up && up != page->parentWidget(); up = up->parentWidget()) {
            const QRect placed(w->mapTo(up, QPoint(0, 0)), w->size());
            EXPECT_TRUE(up->rect().contains(placed))
                << what << " sticks out of a " << up->metaObject()->className() << " " << up->width() << " wide";
        }
    };
    for (QPushButton* button : form.PFLPanel()->AdvancedPFL()->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            inSight(button, button->text().toStdString());
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
                << button->text().toStdString();
        }
    }
    auto* advanced = dynamic_cast<TAdvancedPFLForm*>(form.PFLPanel()->AdvancedPFL());
    ASSERT_NE(advanced, nullptr);
    QTreeWidget* cues = advanced->CueList();
    inSight(cues, "cue list");
    for (int row = 0; row < cues->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = cues->topLevelItem(row);
        for (int column = 0; column < 2; ++column) {
            EXPECT_LE(cues->fontMetrics().horizontalAdvance(item->text(column)), cues->columnWidth(column))
                << item->text(column).toStdString();
        }
        EXPECT_LE(cues->columnWidth(0) + cues->columnWidth(1), cues->viewport()->width());
    }
    form.close();
    plain.close();
    Listen(2);
}

TEST_F(ItemEditorPFLTest, TheCopySoundsOnThePhonesWhileTwoPlayersStayOnAir) {
    TEditItemForm form(nullptr, item_, &audio_.Instance(), false, true);
    ASSERT_TRUE(form.WithPFL());
    form.resize(700, 760);
    form.show();
    DrainEvents(audio_.Instance());
    TPFLPlayerControl* pfl = form.PFLControl();
    ASSERT_NE(pfl, nullptr);
    EXPECT_TRUE(pfl->GetPFL());
    EXPECT_EQ(pfl->GetItem().get(), form.Copy().get()) << "the copy is pre-listened, not the item";
    EXPECT_EQ(form.Pages()->currentWidget(), form.Page("PFL"));
    EXPECT_FALSE(form.StartPFLButton()->isVisible());
    ASSERT_NE(form.PFLPanel()->AdvancedPFL(), nullptr);
    EXPECT_TRUE(form.AdvancedPFLHost()->isAncestorOf(form.PFLPanel()->AdvancedPFL()));

    // The edited item's 1 kHz, not the on-air 440 or 660 Hz: two crossings per period.
    auto [peak, crossings] = Listen(10);
    EXPECT_NEAR(peak, 0.25f, 0.02f);
    EXPECT_NEAR(crossings, 2 * 1000 * 10 * Block / MixRate, 4);
    SaveScreenshot(form, "pfl");

    // Stop PFL silences the phones; Start PFL brings the copy back from its start.
    form.StartPFLButton()->show();
    form.TogglePFL();
    EXPECT_EQ(form.StartPFLButton()->text(), "Start PFL");
    EXPECT_FALSE(pfl->GetPFL());
    EXPECT_EQ(form.PFLPanel()->AdvancedPFL(), nullptr);
    EXPECT_LT(Listen(3).first, 0.01f);
    form.TogglePFL();
    EXPECT_EQ(form.StartPFLButton()->text(), "Stop PFL");
    EXPECT_NEAR(Listen(4).first, 0.25f, 0.02f);
    SaveScreenshot(form, "pfl-restarted");

    // Cued on the embedded advanced pre-listen: PAUSE silences, the bar seeks, SET takes the
    // cue-in into the copy; OK hands it to the item.
    auto* advanced = dynamic_cast<TAdvancedPFLForm*>(form.PFLPanel()->AdvancedPFL());
    ASSERT_NE(advanced, nullptr);
    advanced->PlayPause();
    EXPECT_LT(Listen(2).first, 0.01f);
    advanced->PositionBar()->setValue(5);
    advanced->SelectCueType(ptCueIn);
    advanced->SetCue({});
    EXPECT_EQ(form.Copy()->GetCuePosition(ptCueIn), Ms(5000));
    EXPECT_EQ(item_->GetCuePosition(ptCueIn), Ms(0)) << "the item waits for OK";
    advanced->PlayPause();
    EXPECT_NEAR(Listen(2).first, 0.25f, 0.02f);

    // The file tag closes the pre-listen first, so the file is free (a WAV takes no tag).
    TModalScript script({[](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); }});
    form.ExecuteCommand("EXTRAPFL SAVE TAG");
    EXPECT_TRUE(form.LastError().starts_with("Error saving file tag: ")) << form.LastError();
    EXPECT_FALSE(pfl->GetPFL());
    EXPECT_LT(Listen(3).first, 0.01f);
    ASSERT_TRUE(form.Save());
    EXPECT_EQ(item_->GetCuePosition(ptCueIn), Ms(5000));
}

TEST_F(ItemEditorPFLTest, AnItemOnAirIsHeardFromItsEnd) {
    TEditItemForm form(nullptr, item_, &audio_.Instance(), true, true);
    form.show();
    DrainEvents(audio_.Instance());
    auto* source = dynamic_cast<ICueableAudioSource*>(form.PFLControl()->GetPFLSource().get());
    ASSERT_NE(source, nullptr);
    // 12.3 s with 10 s of end monitor: from 2.3 s.
    EXPECT_EQ(form.PFLControl()->GetEndMonDuration(), Ms(10000));
    EXPECT_EQ(source->GetPosition(), Ms(2300));
    EXPECT_NEAR(Listen(2).first, 0.25f, 0.02f);
    EXPECT_GT(source->GetPosition(), Ms(2300));
}

TEST_F(ItemEditorPFLTest, TheToggleOpensPreListeningAndClosingEndsIt) {
    const TItemDialogs saved = ItemDialogs();
    InstallItemEditor();
    ItemDialogs().ToggleEditItemForm(nullptr, &audio_.Instance(), item_, false);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    TEditItemForm* form = TEditItemForm::OpenEditors()[0];
    EXPECT_TRUE(form->WithPFL()) << "EXTRAPFL ON pre-listens";
    EXPECT_GT(Listen(2).first, 0.2f);
    ItemDialogs().ToggleEditItemForm(nullptr, &audio_.Instance(), item_, false);
    EXPECT_TRUE(TEditItemForm::OpenEditors().empty());
    EXPECT_LT(Listen(2).first, 0.01f) << "closing the editor ends its pre-listen";
    ItemDialogs() = saved;
}

} // namespace
} // namespace ondavera::test
