#include "dialogs/itemeditor/item_editor.h"

#include "core/lists/strings.h"
#include "gui/framework/item_dialogs.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/file_item.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/support/modal_script.h"
#include "gui/support/gui_test.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <filesystem>

namespace ondavera {
namespace {

using test::TDialogFixture;

// A playable item that refuses one title, to show what a failure while applying does.
class TPickyItem final : public TCueablePlaylistItem {
public:
    explicit TPickyItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("Picky")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TPickyItem)
    void SetTitle(const std::string& iValue) override {
        if (iValue == "boom") {
            throw EOndavera("no such title");
        }
        TCueablePlaylistItem::SetTitle(iValue);
    }
};

class TPlainItem final : public TPlaylistItem {
public:
    explicit TPlainItem(IInstanceData* instance) : TPlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("Plain")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TPlainItem)
};

class ItemEditorTest : public ::testing::Test, public TDialogFixture {
protected:
    Ref<IPlaylistItem> FileItem() {
        const auto path = dir_.Path() / "song.wav";
        test::WriteMonoSineWav16(path, 8000, 8000, 440, 0.25);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
        item->SetFilename(path.string());
        item->SetTitle("Song");
        return Ref<IPlaylistItem>(item);
    }
    test::TTempDir dir_;
};

TEST_F(ItemEditorTest, OkWritesEveryFieldAndCancelNothing) {
    Ref<IPlaylistItem> item = FileItem();
    item->SetFadeDuration(SecondsToTimeValue(1.0f));
    {
        TEditItemForm form(nullptr, item, &instance);
        EXPECT_EQ(form.TitleEdit()->text(), "Song");
        EXPECT_EQ(form.FadeEdit()->value(), 1000);
        EXPECT_FALSE(form.FixedTime()->isChecked());
        form.TitleEdit()->setText("Changed");
        form.reject();
    }
    EXPECT_EQ(item->GetTitle(), "Song") << "Cancel leaves the item";

    TEditItemForm form(nullptr, item, &instance);
    form.show();
    form.TitleEdit()->setText("New Title");
    form.ArtistsEdit()->setPlainText("Ann\nBo");
    form.CommentEdit()->setPlainText("a note");
    form.FixedTime()->setChecked(true);
    form.FixedTimeEdit()->setTime(QTime(10, 30, 0));
    form.FadeEdit()->setValue(2500);
    form.OptionsList()->item(pioNoLogging)->setCheckState(Qt::Checked);
    ASSERT_NE(form.Page("Actions"), nullptr);
    test::SaveScreenshot(form, "options");
    form.Pages()->setCurrentWidget(form.Page("Actions"));
    test::SaveScreenshot(form, "actions");
    form.Pages()->setCurrentWidget(form.Page("General"));
    test::SaveScreenshot(form, "general");
    EXPECT_EQ(item->GetTitle(), "Song") << "edits go to the copy until OK";
    ASSERT_TRUE(form.Save());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(item->GetTitle(), "New Title");
    EXPECT_EQ(item->GetArtists()->GetCount(), 2);
    EXPECT_EQ(item->GetArtists()->GetItem(1), "Bo");
    EXPECT_EQ(item->GetComment(), "a note");
    EXPECT_NEAR(item->GetStartTime(sttFixed).Value, 10.5 / 24.0, 1e-9);
    EXPECT_EQ(item->GetFadeDuration(), SecondsToTimeValue(2.5f));
    EXPECT_TRUE(item->GetOptions().Contains(pioNoLogging));
    EXPECT_FALSE(item->GetOptions().Contains(pioLinked));

    // Unchecked, the fixed time is stored as -1.
    TEditItemForm again(nullptr, item, &instance);
    EXPECT_TRUE(again.FixedTime()->isChecked());
    again.FixedTime()->setChecked(false);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(item->GetStartTime(sttFixed).Value, -1.0);
}

TEST_F(ItemEditorTest, MetadataFileIsWrittenFromTheCopyAndReadsBack) {
    Ref<IPlaylistItem> item = FileItem();
    TEditItemForm form(nullptr, item, &instance);
    EXPECT_TRUE(form.MetadataButton()->isEnabled());
    EXPECT_FALSE(form.DatabaseButton()->isEnabled()) << "the item comes from no database";
    form.TitleEdit()->setText("Tagged");
    ASSERT_TRUE(form.SaveVQM()) << form.LastError();
    EXPECT_TRUE(form.isVisible() || !form.result()) << "exports leave the dialog open";
    EXPECT_EQ(item->GetTitle(), "Song") << "exports leave the item";

    auto back = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    back->SetFilename(dynamic_cast<IFilePlaylistItem*>(item.get())->GetFilename());
    ASSERT_TRUE(back->LoadVQM());
    EXPECT_EQ(Ref<IPlaylistItem>(back)->GetTitle(), "Tagged");
}

TEST_F(ItemEditorTest, AFailureWhileApplyingAssignsNothingAndStaysOpen) {
    Ref<IPlaylistItem> item(MakeRef<TPickyItem>(&instance));
    item->SetTitle("Before");
    TEditItemForm form(nullptr, item, &instance);
    form.show();
    form.TitleEdit()->setText("boom");
    test::TModalScript script({[](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); }});
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(form.LastError(), "Update failed: no such title");
    EXPECT_EQ(item->GetTitle(), "Before");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ItemEditorTest, NotPlayableHasNoPreListenAndKeepsItsFade) {
    Ref<IPlaylistItem> item(MakeRef<TPlainItem>(&instance));
    TEditItemForm form(nullptr, item, &instance);
    EXPECT_EQ(form.Page("PFL"), nullptr);
    EXPECT_EQ(form.Page("Actions"), nullptr);
    EXPECT_FALSE(form.FadeEdit()->isVisibleTo(&form));
    // Such an item refuses a fade duration: storing one would fail the save.
    form.TitleEdit()->setText("Plain");
    ASSERT_TRUE(form.Save()) << form.LastError();
    EXPECT_EQ(item->GetTitle(), "Plain");
}

TEST_F(ItemEditorTest, SaveCommandReachesEveryOpenEditor) {
    Ref<IPlaylistItem> first = FileItem();
    Ref<IPlaylistItem> second(MakeRef<TPickyItem>(&instance));
    TEditItemForm a(nullptr, first, &instance);
    TEditItemForm b(nullptr, second, &instance);
    a.TitleEdit()->setText("A");
    b.TitleEdit()->setText("B");
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    for (TEditItemForm* editor : std::vector<TEditItemForm*>(TEditItemForm::OpenEditors())) {
        editor->ExecuteCommand("EXTRAPFL SAVE");
    }
    EXPECT_EQ(first->GetTitle(), "A");
    EXPECT_EQ(second->GetTitle(), "B");
}

TEST_F(ItemEditorTest, ToggleOpensOneEditorPerItemAndCloseEndsIt) {
    const TItemDialogs saved = ItemDialogs();
    InstallItemEditor();
    Ref<IPlaylistItem> first = FileItem();
    Ref<IPlaylistItem> second(MakeRef<TPickyItem>(&instance));
    ItemDialogs().ToggleEditItemForm(nullptr, &instance, first, false);
    ItemDialogs().ShowEditItemForm(nullptr, &instance, second);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    EXPECT_TRUE(TEditItemForm::OpenEditors()[0]->isVisible());
    ItemDialogs().ToggleEditItemForm(nullptr, &instance, first, false);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    EXPECT_EQ(TEditItemForm::OpenEditors()[0]->Item().get(), second.get());
    ItemDialogs().CloseEditItemForm(first);
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 1u) << "no editor of that item: nothing";
    // Closed by the window's close box, it frees itself.
    TEditItemForm::OpenEditors()[0]->close();
    test::DrainEvents(instance);
    EXPECT_TRUE(TEditItemForm::OpenEditors().empty());
    ItemDialogs() = saved;
}

} // namespace
} // namespace ondavera
