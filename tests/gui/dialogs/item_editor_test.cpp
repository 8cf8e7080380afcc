/*
 * Drives the item editor dialog through its widgets and compares the item before and after. A form
 * works on a copy of its item: edits and imports change the form or that copy, exports write files
 * from it, and only a successful Save carries the result over to the item and accepts the dialog.
 * Modal boxes are answered by scripts that must exist before the call that opens the box.
 * Features, regions, the dialog table, the desktop handler and the list of open editors are state
 * outside the form, so tests that change them put them back.
 */
#include "dialogs/itemeditor/item_editor.h"

#include "core/lists/strings.h"
#include "core/settings/ini_configuration.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/framework/gui_routines.h"
#include "gui/framework/item_dialogs.h"
#include "gui/lists/text_playlist_view.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "playlist/containers/region_container.h"
#include "playlist/files/audio_file_types_module.h"
#include "playlist/files/file_type_handler.h"
#include "playlist/items/command_item.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/cueable_item.h"
#include "playlist/items/file_item.h"
#include "playlist/items/item_picture.h"
#include "playlist/items/stream_item.h"
#include "playout/ordinary_player_control.h"
#include "support/child_process.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        // The throw comes before the base class is called, so a refused title leaves the old one
        // in place. Any other title is stored as usual.
        if (iValue == "boom") {
            throw EOndavera("no such title");
        }
        TCueablePlaylistItem::SetTitle(iValue);
    }
};

// Derives from TPlaylistItem directly and not from the cueable class, which makes it the case of
// an item that cannot be played. It is no file either, so the file exports are refused for it.
class TPlainItem final : public TPlaylistItem {
public:
    explicit TPlainItem(IInstanceData* instance) : TPlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("Plain")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TPlainItem)
};

// Joins the instance of TDialogFixture with a temporary folder that holds both the configuration
// and the audio files, so a test leaves its settings and files in one place.
class ItemEditorTest : public ::testing::Test, public TDialogFixture {
protected:
    // The player panel of the pre-listen page reads its settings.
    ItemEditorTest() { instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir_.Folder()))); }
    // The body of a destructor runs before the members are destroyed, so the instance lets go of
    // the configuration while its folder still exists.
    ~ItemEditorTest() override { instance.SetConfig(nullptr); }
    // Every call rewrites the same song.wav and returns a new item. Two calls therefore give two
    // separate items that name one file, and both start with the title "Song" that the tests
    // compare against.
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

// Builds one step of a modal script. The step checks that the box is the expected question before
// it clicks, so another message box fails the test and is not answered by mistake. The lambda
// returns nothing because ASSERT_NE leaves the function with a plain return.
auto Answer(QMessageBox::StandardButton button) {
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Replace existing track markers?");
        box->button(button)->click();
    };
}

TEST_F(ItemEditorTest, OkWritesEveryFieldAndCancelNothing) {
    Ref<IPlaylistItem> item = FileItem();
    item->SetFadeDuration(SecondsToTimeValue(1.0f));
    {
        // The cancelled form has a block of its own, so it is gone before the item is checked and
        // the next form copies it.
        TEditItemForm form(nullptr, item, &instance);
        EXPECT_EQ(form.TitleEdit()->text(), "Song");
        // The edit counts in milliseconds, so the fade of 1.0 seconds appears as 1000; further
        // down 2500 is stored as 2.5 seconds.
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
    // The option's enum value serves as its row number, so the list has to keep its rows in the
    // order of the enum.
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
    // Each line of the artists edit becomes one artist: "Ann\nBo" gives two entries, with Bo at
    // index 1.
    EXPECT_EQ(item->GetArtists()->GetCount(), 2);
    EXPECT_EQ(item->GetArtists()->GetItem(1), "Bo");
    EXPECT_EQ(item->GetComment(), "a note");
    // A fixed time is stored as a fraction of the day without a date: 10:30 is 10.5 / 24 = 0.4375.
    // The tolerance allows for rounding in the conversion.
    EXPECT_NEAR(item->GetStartTime(sttFixed).Value, 10.5 / 24.0, 1e-9);
    EXPECT_EQ(item->GetFadeDuration(), SecondsToTimeValue(2.5f));
    EXPECT_TRUE(item->GetOptions().Contains(pioNoLogging));
    EXPECT_FALSE(item->GetOptions().Contains(pioLinked));

    // Unchecked, the fixed time is stored as -1.
    TEditItemForm again(nullptr, item, &instance);
    // The check box is not stored itself. A new form derives it from the start time, which is no
    // longer -1 after the first save.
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
    // This form was never shown, so isVisible() is false and the check rests on result() still
    // being 0, which means that the export did not accept the dialog.
    EXPECT_TRUE(form.isVisible() || !form.result()) << "exports leave the dialog open";
    EXPECT_EQ(item->GetTitle(), "Song") << "exports leave the item";

    // A second item with the same filename reads the metadata. It was never given a title here, so
    // "Tagged" can only come from what the export wrote.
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
    // Save reports the failure in a modal box and does not return until that box is closed. The
    // script has to be in place first, or the test would wait there for good.
    test::TModalScript script({[](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); }});
    EXPECT_FALSE(form.Save());
    // The message is a fixed prefix followed by the text of the exception that SetTitle threw.
    EXPECT_EQ(form.LastError(), "Update failed: no such title");
    EXPECT_EQ(item->GetTitle(), "Before");
    EXPECT_TRUE(form.isVisible());
}

// OK is an edit of what the desktop keeps, as an edit in the views is; Cancel and an OK
// that fails are not.
TEST_F(ItemEditorTest, OkMarksTheDesktopEditedCancelAndFailuresDoNot) {
    int edited = 0;
    // The handler holds a reference to the local counter and is kept outside this test, so it has
    // to be cleared before the counter goes out of scope.
    SetDesktopEditedHandler([&edited] { ++edited; });
    // Clicks the real button and does not call Save() or reject(), so the connections of the
    // button box are tested as well.
    auto press = [](TEditItemForm& form, QDialogButtonBox::StandardButton which) {
        auto* buttons = form.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        buttons->button(which)->click();
    };
    Ref<IPlaylistItem> item(MakeRef<TPickyItem>(&instance));
    item->SetTitle("Before");
    {
        TEditItemForm form(nullptr, item, &instance);
        form.show();
        form.TitleEdit()->setText("Cancelled");
        press(form, QDialogButtonBox::Cancel);
        EXPECT_EQ(edited, 0) << "Cancel";
    }
    {
        TEditItemForm form(nullptr, item, &instance);
        form.show();
        form.TitleEdit()->setText("boom");
        test::TModalScript script({[](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); }});
        press(form, QDialogButtonBox::Ok);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(edited, 0) << "a failed OK";
        // The form that failed is used again: a new title is enough for the second OK to succeed,
        // and the count goes from 0 to 1 only then.
        form.TitleEdit()->setText("After");
        press(form, QDialogButtonBox::Ok);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    SetDesktopEditedHandler({});
    EXPECT_EQ(item->GetTitle(), "After");
    EXPECT_EQ(edited, 1) << "OK";
}

TEST_F(ItemEditorTest, NotPlayableHasNoPreListenAndKeepsItsFade) {
    Ref<IPlaylistItem> item(MakeRef<TPlainItem>(&instance));
    TEditItemForm form(nullptr, item, &instance);
    // Page() gives null for a page that the form does not have, so a caller has to check it before
    // use.
    EXPECT_EQ(form.Page("PFL"), nullptr);
    EXPECT_EQ(form.Page("Actions"), nullptr);
    // The form is not shown here, so isVisible() would be false for any widget. isVisibleTo() asks
    // whether the edit would appear if the form were shown.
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
    // Neither form has been shown, so an editor is listed as open from its construction on.
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    // Goes through a copy of the list. A save closes its editor, which can change the list during
    // the loop and would make iterators into it invalid.
    for (TEditItemForm* editor : std::vector<TEditItemForm*>(TEditItemForm::OpenEditors())) {
        editor->ExecuteCommand("EXTRAPFL SAVE");
    }
    EXPECT_EQ(first->GetTitle(), "A");
    EXPECT_EQ(second->GetTitle(), "B");
}

TEST_F(ItemEditorTest, ToggleOpensOneEditorPerItemAndCloseEndsIt) {
    // ItemDialogs() is a table that can be written through its reference, and InstallItemEditor()
    // puts the editor's functions into it. The old table is kept here and put back at the end, so
    // later tests do not get this editor.
    const TItemDialogs saved = ItemDialogs();
    InstallItemEditor();
    Ref<IPlaylistItem> first = FileItem();
    Ref<IPlaylistItem> second(MakeRef<TPickyItem>(&instance));
    ItemDialogs().ToggleEditItemForm(nullptr, &instance, first, false);
    ItemDialogs().ShowEditItemForm(nullptr, &instance, second);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 2u);
    EXPECT_TRUE(TEditItemForm::OpenEditors()[0]->isVisible());
    // The second toggle for the same item closes its editor. The form leaves the list at once,
    // without events being run, and the other item's editor is not touched.
    ItemDialogs().ToggleEditItemForm(nullptr, &instance, first, false);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    EXPECT_EQ(TEditItemForm::OpenEditors()[0]->Item().get(), second.get());
    ItemDialogs().CloseEditItemForm(first);
    EXPECT_EQ(TEditItemForm::OpenEditors().size(), 1u) << "no editor of that item: nothing";
    // Closed by the window's close box, it frees itself.
    TEditItemForm::OpenEditors()[0]->close();
    // After close() the form goes away through pending events, so these must run before the list
    // can be expected to be empty.
    test::DrainEvents(instance);
    EXPECT_TRUE(TEditItemForm::OpenEditors().empty());
    ItemDialogs() = saved;
}

TEST_F(ItemEditorTest, PreListenAskedForWithoutTheFeatureOpensWithout) {
    const TItemDialogs saved = ItemDialogs();
    InstallItemEditor();
    instance.features.Exclude(rfExtraPFL);
    // The last argument asks for the pre-listen. With the feature excluded the request is dropped,
    // but the editor still opens: WithPFL() is false, the player is not in PFL and the PFL page is
    // not brought to the front.
    ItemDialogs().ShowEditItemFormPFL(nullptr, &instance, FileItem(), true);
    ASSERT_EQ(TEditItemForm::OpenEditors().size(), 1u);
    TEditItemForm* form = TEditItemForm::OpenEditors()[0];
    EXPECT_FALSE(form->WithPFL());
    ASSERT_NE(form->Page("PFL"), nullptr) << "the page is there to start it by hand";
    EXPECT_FALSE(form->PFLControl()->GetPFL());
    EXPECT_FALSE(form->StartPFLButton()->isHidden());
    EXPECT_NE(form->Pages()->currentWidget(), form->Page("PFL"));
    // The form was opened without a parent and has not been closed, so it is deleted by hand. That
    // also takes it off the list of open editors, which the next test expects to start empty.
    delete form;
    instance.features = DefaultOndaveraFeatures;
    ItemDialogs() = saved;
}

TEST_F(ItemEditorTest, FileTagIsWrittenFromTheCopyAndReadsBack) {
    Ref<TAudioFileTypesModule> module = MakeRef<TAudioFileTypesModule>(&instance);
    module->Initialize();
    const std::string wav = (dir_.Path() / "tone.wav").string();
    const std::string mp3 = (dir_.Path() / "tone.mp3").string();
    // Makes a one-second mono tone of 440 Hz and encodes it as an MP3 of 32 kbit/s. Both tools
    // must be installed; without the MP3 nothing below can be tested, so a failure ends the test
    // here.
    ASSERT_EQ(test::RunTool({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440"}), 0);
    ASSERT_EQ(test::RunTool({"lame", "--quiet", "-b", "32", wav, mp3}), 0);
    auto file = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    file->SetFilename(mp3);
    Ref<IPlaylistItem> item(file);
    item->SetTitle("Song");

    // A file whose handler cannot write tags, and an item that is no file, cannot export one.
    {
        // A wav file can have a metadata file although its handler writes no tags, so the two
        // buttons are enabled independently of each other.
        TEditItemForm wavForm(nullptr, FileItem(), &instance);
        EXPECT_FALSE(wavForm.FileTagButton()->isEnabled());
        EXPECT_TRUE(wavForm.MetadataButton()->isEnabled());
        TEditItemForm plainForm(nullptr, Ref<IPlaylistItem>(MakeRef<TPlainItem>(&instance)), &instance);
        EXPECT_FALSE(plainForm.FileTagButton()->isEnabled());
        EXPECT_FALSE(plainForm.MetadataButton()->isEnabled());
    }

    TEditItemForm form(nullptr, item, &instance);
    ASSERT_TRUE(form.FileTagButton()->isEnabled());
    form.TitleEdit()->setText("Tagged");
    form.ArtistsEdit()->setPlainText("Ann\nBo");
    form.ExecuteCommand("EXTRAPFL SAVE TAG");
    // The command is run for its effect and no result is looked at, so the empty error text is
    // what tells that the tag was written.
    EXPECT_EQ(form.LastError(), "");
    EXPECT_EQ(item->GetTitle(), "Song") << "exports leave the item";

    auto back = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    back->SetFilename(mp3);
    ASSERT_TRUE(back->GetFileTypeHandler()->ReadTags());
    EXPECT_EQ(Ref<IPlaylistItem>(back)->GetTitle(), "Tagged");
    // The tags are read back in two ways, by ReadTags() above and by ReadNativeTags() here, each
    // into a fresh item. The count of 2 shows that the artists were not joined into one on the
    // way.
    auto native = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(&instance));
    native->SetFilename(mp3);
    native->GetFileTypeHandler()->ReadNativeTags();
    EXPECT_EQ(Ref<IPlaylistItem>(native)->GetTitle(), "Tagged");
    EXPECT_EQ(Ref<IPlaylistItem>(native)->GetArtists()->GetCount(), 2);

    // A file that has gone: the failure is shown and the dialog stays.
    std::filesystem::remove(mp3);
    test::TModalScript script({[](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); }});
    EXPECT_FALSE(form.SaveTag());
    // Only the prefix is compared, since the rest is the text of the failure itself.
    EXPECT_TRUE(form.LastError().starts_with("Error saving file tag: ")) << form.LastError();
    module->Finalize();
}

TEST_F(ItemEditorTest, GeneralFieldsAndAudioFileAreWrittenOnOk) {
    Ref<IPlaylistItem> item = FileItem();
    item->GetStartTime(sttReal);
    TEditItemForm form(nullptr, item, &instance);
    form.show();
    EXPECT_EQ(form.LastPlayedLabel()->text(), "-");
    EXPECT_EQ(form.PlannedLabel()->text(), "-");
    EXPECT_FALSE(form.ColorReset()->isEnabled());
    EXPECT_FALSE(form.URLGroup()->isVisibleTo(&form));
    EXPECT_FALSE(form.CommandGroup()->isVisibleTo(&form));
    EXPECT_EQ(form.TypeList()->count(), 23);
    EXPECT_EQ(form.TypeList()->itemText(0), "");
    ASSERT_NE(form.Page("Audio File"), nullptr);
    form.EndingEdit()->setText("fade");
    // The position in the list is the item type itself: choosing index pitJingle stores pitJingle.
    // The entries must therefore follow the order of the enum, with the empty one at 0.
    form.TypeList()->setCurrentIndex(pitJingle);
    form.SetSwatchColor(QColor(0x11, 0x22, 0x33));
    EXPECT_TRUE(form.ColorReset()->isEnabled());
    const std::string moved = (dir_.Path() / "moved.wav").string();
    // No file of this name is ever created, and the save below succeeds all the same: the path is
    // stored without the file having to exist.
    form.FilenameEdit()->setText(QString::fromStdString(moved));
    form.Pages()->setCurrentWidget(form.Page("General"));
    test::SaveScreenshot(form, "general-fields");
    form.Pages()->setCurrentWidget(form.Page("Audio File"));
    test::SaveScreenshot(form, "audio-file");
    ASSERT_TRUE(form.Save()) << form.LastError();
    EXPECT_EQ(item->GetEndType(), "fade");
    EXPECT_EQ(item->GetItemType(), pitJingle);
    EXPECT_TRUE(item->GetColored());
    // The stored colour has red in the lowest byte and blue in the highest, so red 0x11, green
    // 0x22 and blue 0x33 become 0x332211.
    EXPECT_EQ(item->GetColor(), static_cast<TColor>(0x332211));
    EXPECT_EQ(dynamic_cast<IFilePlaylistItem*>(item.get())->GetFilename(), moved);

    // Reset takes the colour away again.
    TEditItemForm again(nullptr, item, &instance);
    EXPECT_TRUE(again.ColorReset()->isEnabled());
    again.ColorReset()->click();
    ASSERT_TRUE(again.Save());
    EXPECT_FALSE(item->GetColored());

    // A stream shows its URL, a command its command; both are written back. A stream's
    // duration may be typed; leaving the edit shows what will be stored.
    EXPECT_FALSE(again.DurationEdit()->isEnabled()) << "a file's duration comes from the file";
    Ref<IPlaylistItem> stream(MakeRef<TStreamPlaylistItem>(&instance));
    dynamic_cast<IURLPlaylistItem*>(stream.get())->SetURL("http://127.0.0.1:8000/live");
    TEditItemForm streamForm(nullptr, stream, &instance);
    ASSERT_TRUE(streamForm.DurationEdit()->isEnabled());
    streamForm.DurationEdit()->setText("1:30");
    // Qt sends editingFinished when the user presses Return or leaves the edit, not on setText(),
    // so the test sends it. The form then rewrites "1:30" as "00:01:30", and the save stores 90
    // seconds.
    emit streamForm.DurationEdit()->editingFinished();
    EXPECT_EQ(streamForm.DurationEdit()->text(), "00:01:30");
    EXPECT_TRUE(streamForm.URLGroup()->isVisibleTo(&streamForm));
    EXPECT_EQ(streamForm.URLEdit()->text(), "http://127.0.0.1:8000/live");
    EXPECT_EQ(streamForm.Page("Audio File"), nullptr);
    streamForm.URLEdit()->setText("http://127.0.0.1:8000/other");
    ASSERT_TRUE(streamForm.Save());
    EXPECT_EQ(dynamic_cast<IURLPlaylistItem*>(stream.get())->GetURL(), "http://127.0.0.1:8000/other");
    EXPECT_EQ(stream->GetDuration(), SecondsToTimeValue(90.0f));
    Ref<IPlaylistItem> command(MakeRef<TCommandPlaylistItem>(&instance));
    TEditItemForm commandForm(nullptr, command, &instance);
    EXPECT_TRUE(commandForm.CommandGroup()->isVisibleTo(&commandForm));
    commandForm.CommandEdit()->setCurrentText("PLAYER 1-1 START");
    ASSERT_TRUE(commandForm.Save());
    EXPECT_EQ(dynamic_cast<ICommandPlaylistItem*>(command.get())->GetCommand(), "PLAYER 1-1 START");
}

TEST_F(ItemEditorTest, IconIsLinkedOrWithShiftEmbeddedAndFilesReplaced) {
    const std::string png = (dir_.Path() / "icon.png").string();
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(QColor(200, 30, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    // Builds a script step that chooses a file in the file dialog. accept() is protected in
    // QFileDialog but public in QDialog, hence the cast; the call is virtual, so the file dialog's
    // own version still runs.
    auto pick = [](const std::string& file) {
        return [file](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(QString::fromStdString(file));
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    Ref<IPlaylistItem> item = FileItem();
    TEditItemForm form(nullptr, item, &instance);
    form.show();
    // This is the picture of the form's copy. SelectIcon() changes it in place, so one reference
    // shows the result of both rounds.
    Ref<IPlaylistItemPicture> picture = form.Copy()->GetPicture();
    // Which key is pressed does not matter. SelectIcon() has no parameter for Shift, so the key
    // click sets the modifier state it goes by: none here, Shift in the second round.
    QTest::keyClick(form.OptionsList(), Qt::Key_Down);
    {
        test::TModalScript script({pick(png)});
        form.SelectIcon();
    }
    EXPECT_EQ(picture->GetFilename(), png) << "without Shift the item refers to the file";
    QTest::keyClick(form.OptionsList(), Qt::Key_Up, Qt::ShiftModifier);
    // Emptied between the rounds, so that the picture found later comes from the second one. The
    // dialog still opens in the last folder, which shows that the folder is not taken from this
    // picture.
    picture->Clear();
    std::string openedIn;
    {
        test::TModalScript script({[&](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                openedIn = dialog->directory().absolutePath().toStdString();
            }
            pick(png)(w);
        }});
        form.SelectIcon();
    }
    // Both paths are made canonical first, because the temporary folder may be reached through a
    // symbolic link and the plain strings could then differ.
    EXPECT_EQ(std::filesystem::weakly_canonical(openedIn), std::filesystem::weakly_canonical(dir_.Path()))
        << "the icon dialog reopens where the last icon was";
    EXPECT_EQ(picture->GetFilename(), "") << "with Shift the picture's data is embedded";
    EXPECT_FALSE(picture->IsEmpty());
    test::SaveScreenshot(form, "icon");

    const std::string other = (dir_.Path() / "other.wav").string();
    test::WriteMonoSineWav16(other, 8000, 8000, 880, 0.25);
    {
        test::TModalScript script({pick(other)});
        form.ReplaceFile();
    }
    // The new name appears in the edit first; the item gets it from there with the save.
    EXPECT_EQ(form.FilenameEdit()->text().toStdString(), other);
    ASSERT_TRUE(form.Save());
    EXPECT_EQ(dynamic_cast<IFilePlaylistItem*>(item.get())->GetFilename(), other);
    EXPECT_FALSE(item->GetPicture()->IsEmpty());
}

TEST_F(ItemEditorTest, ConfiguredAttributesAreOfferedAndOnlyFilledOnesStored) {
    Ref<IConfiguration> config = instance.GetConfig();
    config->WriteString("gui", "Attributes", "Mood", "Calm ; Happy");
    config->WriteString("gui", "Attributes", "Genre", "Rock;Pop");
    Ref<IPlaylistItem> item = FileItem();
    item->GetAttributes()->Add("Label=Blue");
    TEditItemForm form(nullptr, item, &instance);
    form.show();
    QTableWidget* grid = form.AttributeGrid();
    // One row comes from the item and two from the settings. Label is first as the item's own,
    // followed by the configured names that the item lacks.
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), "Label");
    EXPECT_EQ(form.AttributeValue(0), "Blue");
    EXPECT_EQ(grid->item(1, 0)->text(), "Mood");
    EXPECT_EQ(form.AttributeValue(1), "");
    // A configured attribute has a combo box in the value column. "Calm ; Happy" is split at the
    // semicolon and trimmed into two entries, and neither is chosen beforehand: the value above is
    // still empty.
    auto* pick = qobject_cast<QComboBox*>(grid->cellWidget(1, 1));
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->count(), 2);
    EXPECT_EQ(pick->itemText(1), "Happy");
    pick->setCurrentIndex(1);
    form.AddAttributeRow();
    // The three rows above take the indexes 0 to 2, so the added one is 3. Its name is typed into
    // the grid, as it has no configured name.
    grid->item(3, 0)->setText("Tempo");
    form.SetAttributeValue(3, "fast");
    form.Pages()->setCurrentWidget(form.Page("Attributes"));
    test::SaveScreenshot(form, "attributes");
    ASSERT_TRUE(form.Save()) << form.LastError();
    // Genre stayed empty: not stored.
    Ref<IStrings> stored = item->GetAttributes();
    ASSERT_EQ(stored->GetCount(), 3);
    EXPECT_EQ(stored->GetItem(0), "Label=Blue");
    EXPECT_EQ(stored->GetItem(1), "Mood=Happy");
    EXPECT_EQ(stored->GetItem(2), "Tempo=fast");

    // Without the attribute feature the page goes; the properties feature takes General too.
    instance.features.Exclude(rfAttributeEditing);
    {
        TEditItemForm noAttributes(nullptr, item, &instance);
        EXPECT_EQ(noAttributes.Page("Attributes"), nullptr);
        EXPECT_NE(noAttributes.Page("General"), nullptr);
    }
    instance.features.Exclude(rfProperties);
    // The export group is hidden only when none of its targets is left, so all three features have
    // to go.
    for (TOndaveraFeature feature : {rfSaveToTag, rfSaveToVQM, rfSaveToDatabase}) {
        instance.features.Exclude(feature);
    }
    TEditItemForm bare(nullptr, item, &instance);
    EXPECT_EQ(bare.Page("General"), nullptr);
    EXPECT_FALSE(bare.ExportGroup()->isVisibleTo(&bare));
    instance.features = DefaultOndaveraFeatures;
}

TEST_F(ItemEditorTest, ContainerAndRegionPagesShowTheInnerPlaylists) {
    Ref<IPlaylistItem> container(MakeRef<TContainerPlaylistItem>(&instance));
    Query<IContainerPlaylistItem>(container)->GetPlaylist()->Add(FileItem());
    {
        TEditItemForm form(nullptr, container, &instance);
        form.show();
        ASSERT_NE(form.Page("Container"), nullptr);
        EXPECT_EQ(form.Page("Region Container"), nullptr);
        EXPECT_EQ(form.ContainerView()->Model().Rows().size(), 1u);
        // The inner playlist is shown without its time column.
        EXPECT_TRUE(form.ContainerView()->isColumnHidden(TTextPlaylistTreeView::colTime));
        form.Pages()->setCurrentWidget(form.Page("Container"));
        test::SaveScreenshot(form, "container");
    }

    // Two names for the four entries added below, so the last two tabs have to make up their
    // captions.
    auto regions = TStringsAdapter::Create();
    regions->Add("North");
    regions->Add("South");
    instance.SetRegions(regions);
    Ref<IPlaylistItem> regional(MakeRef<TRegionContainerPlaylistItem>(&instance));
    Ref<IPlaylist> entries = Query<IContainerPlaylistItem>(regional)->GetPlaylist();
    // Fills up to four entries from whatever number the region container starts with, so the test
    // does not depend on that number.
    while (entries->GetCount() < 4) {
        entries->Add(Ref<IInterface>(MakeRef<TContainerPlaylistItem>(&instance)));
    }
    // Only the third region gets files, and two of them, so the row count tells it from the other
    // regions.
    Ref<IPlaylist> third = Query<IContainerPlaylistItem>(entries->GetItem(2))->GetPlaylist();
    third->Add(FileItem());
    third->Add(FileItem());
    TEditItemForm form(nullptr, regional, &instance);
    form.show();
    EXPECT_EQ(form.Page("Container"), nullptr);
    ASSERT_NE(form.Page("Region Container"), nullptr);
    ASSERT_EQ(form.RegionTabs()->count(), 4);
    const char* captions[] = {"North", "South", "Region 3", "Region 4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form.RegionTabs()->tabText(i), captions[i]);
    }
    form.RegionTabs()->setCurrentIndex(2);
    // The view shows the copy's region: edits there reach the item with OK.
    Ref<IPlaylist> copied = Query<IContainerPlaylistItem>(
                                Query<IContainerPlaylistItem>(form.Copy())->GetPlaylist()->GetItem(2))
                                ->GetPlaylist();
    // Compares identity, not content. Both sides are taken as IBaseList first, because pointers to
    // different interfaces of one object need not be equal.
    EXPECT_EQ(form.RegionView()->List().get(), Ref<IBaseList>(copied).get());
    EXPECT_EQ(form.RegionView()->Model().Rows().size(), 2u);
    form.Pages()->setCurrentWidget(form.Page("Region Container"));
    test::SaveScreenshot(form, "region-container");
    instance.SetRegions(nullptr);
}

TEST_F(ItemEditorTest, CueSheetImportAsksBeforeReplacingTracks) {
    const std::string sheet = (dir_.Path() / "show.cue").string();
    // The stream is a temporary that ends with this statement, so the sheet is written out and
    // closed before the import opens it.
    std::ofstream(sheet) << "FILE \"song.wav\" WAVE\n"
                            "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:40\n";
    Ref<IPlaylistItem> item = FileItem();
    TEditItemForm form(nullptr, item, &instance);
    form.show();
    Ref<ICueData> cues = form.Copy()->GetCueData();
    // No tracks yet: nothing to ask.
    ASSERT_TRUE(form.ImportCueSheet(sheet));
    ASSERT_EQ(cues->GetCount(), 2);
    // The rows build on each other and their order matters. Starting from 2 tracks, Cancel leaves
    // 2, No keeps them and adds 2 more to make 4, and Yes replaces all 4 by the 2 of the sheet.
    const struct {
        QMessageBox::StandardButton answer;
        bool imported;
        int count;
    } cases[] = {{QMessageBox::Cancel, false, 2}, {QMessageBox::No, true, 4}, {QMessageBox::Yes, true, 2}};
    for (const auto& c : cases) {
        test::TModalScript script({Answer(c.answer)});
        EXPECT_EQ(form.ImportCueSheet(sheet), c.imported);
        EXPECT_EQ(cues->GetCount(), c.count) << c.answer;
    }
    test::DrainEvents(instance);
    EXPECT_EQ(form.CueDataView()->Model().Rows().size(), 2u);
    // A cue sheet gives times as minutes, seconds and frames, with 75 frames to the second. Index
    // 00:00:40 is therefore 40 / 75 = 0.533 seconds.
    EXPECT_EQ(form.CueDataView()->CellText(form.CueDataView()->Model().Item(1), 0), "00:00:00.533");
    ASSERT_EQ(form.AddCueMenu()->actions().size(), 1);
    EXPECT_EQ(form.AddCueMenu()->actions()[0]->text(), "Track Marker");
    {
        // A new entry is added once its dialog says OK.
        test::TModalScript script({[](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); }});
        // The argument is the position in the add menu, which has only the track marker for this
        // item.
        form.AddCueItem(0);
    }
    EXPECT_EQ(cues->GetCount(), 3);
    test::DrainEvents(instance);
    // Delete takes every selected entry.
    TCueDataTreeView* view = form.CueDataView();
    view->setCurrentIndex(view->model()->index(0, 0));
    // The first row is already selected by setCurrentIndex(). Select adds the second to it without
    // clearing, and Rows extends it over all columns, which selectedRows() needs to count it.
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 2);
    QTest::mouseClick(form.CueDeleteButton(), Qt::LeftButton);
    EXPECT_EQ(cues->GetCount(), 1);
    // Removes the last entry so that the import finds no tracks and asks nothing. No script is
    // active at this point, so a question would be left without an answer.
    cues->Delete(0);
    ASSERT_TRUE(form.ImportCueSheet(sheet));
    test::DrainEvents(instance);
    form.Pages()->setCurrentWidget(form.Page("Cue Data"));
    test::SaveScreenshot(form, "cue-data");
    EXPECT_EQ(item->GetCueData()->GetCount(), 0) << "the import went to the copy";
    ASSERT_TRUE(form.Save());
    // The copy's two tracks reach the item only now, after the accepted save; the reference in
    // cues belongs to the copy throughout.
    EXPECT_EQ(item->GetCueData()->GetCount(), 2);
}

} // namespace
} // namespace ondavera
