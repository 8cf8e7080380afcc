// The comment viewer, on-air, static text, image and player countdown windows, every window
// in a stack as the main window shows them, and their dialogs.

#include "core/instance/instance.h"
#include "core/instance/module.h"
#include "dialogs/toolwindows/core_tool_windows.h"
#include "dialogs/toolwindows/countdowns.h"
#include "dialogs/toolwindows/info_windows.h"
#include "playlist/core_classes.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/sources/audio_source.h"
#include "toolwindows/list_drag.h"
#include "toolwindows/toolwindow_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>

namespace ondavera::test {
namespace {

// Adds playlists with commented items to the tool window fixture. The playlist model is installed
// in the constructor, before a test body asks the factory for lists and items.
class InfoWindowTest : public ToolWindowTest {
protected:
    InfoWindowTest() { InstallPlaylistModel(); }
    // Makes one dummy item per string, in the same order. An empty vector gives an empty list,
    // which the viewer test uses as a drop without a first item.
    Ref<IPlaylist> Commented(const std::vector<std::string>& comments) {
        Ref<IPlaylist> list = instance_.GetFactory()->CreatePlaylist();
        for (const auto& comment : comments) {
            Ref<IPlaylistItem> item(instance_.GetFactory()->CreateDummyPlaylistItem());
            item->SetComment(comment);
            list->Add(item);
        }
        return list;
    }
};

TEST_F(InfoWindowTest, TheCommentViewerShowsTheFirstDroppedItemsComment) {
    TCommentViewerToolWindowForm window(nullptr, &instance_);
    EXPECT_EQ(window.GetDefaultHeight(), 200);
    window.resize(360, 200);
    window.show();
    // The drag data gets a pointer to this source, so the source must live until the drop has been
    // handled.
    TListSource three(Commented({"Intro 0:12, ends cold", "second", "third"}));
    // Qt delivers the drag events of a scroll area to its viewport, so the drop is aimed there and
    // not at the memo itself.
    ASSERT_TRUE(DragAndDrop(window.Memo()->viewport(), TListDragData(&three)));
    EXPECT_EQ(window.Memo()->toPlainText().toStdString(), "Intro 0:12, ends cold");
    SaveScreenshot(window);
    TListSource empty(Commented({}));
    // Whether this drop is accepted does not matter here; what counts is that an empty list leaves
    // the shown comment alone.
    DragAndDrop(window.Memo()->viewport(), TListDragData(&empty));
    EXPECT_EQ(window.Memo()->toPlainText().toStdString(), "Intro 0:12, ends cold");

    // The look goes through its dialog; the text is not stored.
    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* form = dynamic_cast<TCommentViewerToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Preview()->Text(), "This is a demo comment.");
    // Replaces the colour dialog, so the click below gets its answer at once instead of waiting
    // for a user.
    form->ColorChooser = [](const QColor&) { return std::optional<QColor>(QColor(255, 255, 200)); };
    QTest::mouseClick(form->findChild<QPushButton*>("btnChangeBackgroundColor"), Qt::LeftButton);
    form->resize(420, 420);
    SaveScreenshot(*form, "dialog");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    // The chosen colour is looked for in the window after OK, which is the step that hands the
    // dialog's settings over.
    EXPECT_EQ(window.MemoBackground(), QColor(255, 255, 200));
    window.SaveConfig(ccScreenObjects, "ScreenObject0");
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject0", "FontName", ""), "Arial");
    // Getting the default back shows that no Text entry was written, although the memo holds a
    // comment at this point.
    EXPECT_EQ(Config().ReadString(ccScreenObjects, "ScreenObject0", "Text", "none"), "none");
}

TEST_F(InfoWindowTest, StaticTextTakesTheTextCommandUnderItsRemoteID) {
    TStaticTextToolWindowForm window(nullptr, &instance_);
    EXPECT_TRUE(window.GetCapabilities().Contains(twcRemoteControl));
    window.SetRemoteID("TXT1");
    window.TextPanel()->SetText("Studio 1");
    window.resize(480, window.GetDefaultHeight());
    window.show();
    // The remote ID set above addresses the window. The second space after TEXT does not become
    // part of the text.
    controller_->ExecuteCommand("TXT1 TEXT  Next up: the news at ten");
    ASSERT_TRUE(DrainEvents(instance_));
    EXPECT_EQ(window.TextPanel()->Text(), "Next up: the news at ten");
    EXPECT_EQ(window.GetCaption(), "Static Text (Next up: the news at ten)");
    SaveScreenshot(window);
    // None of the three commands may change the text: the first carries no text, the second is not
    // a text command, and the third names another ID.
    controller_->ExecuteCommand("TXT1 TEXT;TXT1 COLOR red;TXT2 TEXT other");
    ASSERT_TRUE(DrainEvents(instance_));
    EXPECT_EQ(window.TextPanel()->Text(), "Next up: the news at ten");

    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* edit = dialog->findChild<QLineEdit*>("edText");
    ASSERT_NE(edit, nullptr);
    edit->setText("Back at eleven");
    // The preview follows the edit field before OK is pressed; the window is checked after it.
    EXPECT_EQ(dynamic_cast<TBaseTextToolWindowConfigForm*>(dialog.get())->Preview()->Text(),
              "Back at eleven");
    dialog->resize(460, 420);
    SaveScreenshot(*dialog, "dialog");
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(window.TextPanel()->Text(), "Back at eleven");
}

TEST_F(InfoWindowTest, TheImageWindowKeepsItsPictureWhenANewOneCannotBeRead) {
    const auto good = dir_.Path() / "logo.png";
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(QColor(20, 90, 160));
    ASSERT_TRUE(image.save(QString::fromStdString(good.string())));
    const auto bad = dir_.Path() / "broken.png";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the window tries to read them as a picture.
    std::ofstream(bad) << "not a picture";

    TImageToolWindowForm window(nullptr, &instance_);
    // Without a picture the window asks for no height; with one it takes the picture's own, 120
    // here.
    EXPECT_EQ(window.GetDefaultHeight(), 0);
    window.SetFileName(good.string());
    EXPECT_EQ(window.GetDefaultHeight(), 120);
    EXPECT_EQ(window.GetCaption(), "Image (logo.png)");
    window.resize(300, window.GetDefaultHeight());
    window.show();
    const QImage shot = SaveScreenshot(window);
    // The window is 300 wide and the picture 200. Column 150 lies on the picture whether it sits
    // left (0 to 199), centred (50 to 249) or right (100 to 299).
    EXPECT_TRUE(ColorNear(shot.pixelColor(150, 60), QColor(20, 90, 160)));
    window.SetFileName(bad.string());
    // The new name is kept even though its file cannot be read, so after a failed load the name
    // and the picture belong to different files.
    EXPECT_EQ(window.GetFileName(), bad.string());
    EXPECT_EQ(window.Picture().height(), 120) << "the old picture stays";

    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* form = dynamic_cast<TImageToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(form, nullptr);
    // Stands in for the file dialog, which would otherwise wait for a user.
    form->FileChooser = [&] { return bad.string(); };
    QTest::mouseClick(form->findChild<QPushButton*>("btnLoad"), Qt::LeftButton);
    EXPECT_EQ(TakeGuiFailures().size(), 1u) << "the dialog reports a picture it cannot read";
    // A readable file chosen after a failed one is taken in the same dialog, and OK replaces the
    // bad name the window still had.
    form->FileChooser = [&] { return good.string(); };
    QTest::mouseClick(form->findChild<QPushButton*>("btnLoad"), Qt::LeftButton);
    form->resize(360, 360);
    SaveScreenshot(*form, "dialog");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(window.GetFileName(), good.string());
}

// The on-air windows on a real instance: the state changes through its remote controller.
TEST(OnAirWindowTest, EveryStatusWindowFollowsTheStateAndTheSwitchTogglesIt) {
    TTempDir dir;
    TModuleRegistry registry;
    RegisterRemoteController();
    Ref<IOndaveraInstance> instance(MakeRef<TOndaveraInstance>(dir.Folder(), registry));
    instance->Initialize();
    {
        // The windows live in this inner block because they work on a plain pointer to the
        // instance; they are gone before Finalize runs below.
        TOnAirStatusToolWindowForm status(nullptr, instance.get());
        TOnAirStatusToolWindowForm second(nullptr, instance.get());
        TOnAirSwitchToolWindowForm onAirSwitch(nullptr, instance.get());
        // A braced list in a range-for needs one element type, so the switch, which derives from
        // the status window, is cast to its base.
        for (TOnAirStatusToolWindowForm* w :
             {&status, &second, static_cast<TOnAirStatusToolWindowForm*>(&onAirSwitch)}) {
            w->resize(300, w->GetDefaultHeight());
            w->show();
            // isVisible is true only when the parents are shown as well, so the panels are checked
            // after show().
            EXPECT_FALSE(w->PnlMain()->isVisible());
            EXPECT_TRUE(w->OffAirPanel()->isVisible());
        }
        SaveScreenshot(status, "off-air");
        instance->GetRemoteController()->ExecuteCommand("ON AIR");
        ASSERT_TRUE(DrainEvents(*instance));
        // The command went to the instance and to none of the windows, so each of them has to pick
        // up the new state by itself.
        for (TOnAirStatusToolWindowForm* w :
             {&status, &second, static_cast<TOnAirStatusToolWindowForm*>(&onAirSwitch)}) {
            EXPECT_TRUE(w->PnlMain()->isVisible());
            EXPECT_FALSE(w->OffAirPanel()->isVisible());
        }
        const QImage shot = SaveScreenshot(status, "on-air");
        EXPECT_TRUE(ColorNear(shot.pixelColor(4, 4), QColor(255, 0, 0)));

        // A click on the switch goes off air; the plain status window ignores clicks.
        QTest::mouseClick(&status, Qt::LeftButton);
        // Drained although nothing should happen: a state change still waiting in the queue would
        // otherwise go unnoticed.
        ASSERT_TRUE(DrainEvents(*instance));
        EXPECT_TRUE(instance->GetOnAir());
        QTest::mouseClick(&onAirSwitch, Qt::LeftButton);
        ASSERT_TRUE(DrainEvents(*instance));
        EXPECT_FALSE(instance->GetOnAir());
        // The click was on the switch; the second status window follows because the state belongs
        // to the instance.
        EXPECT_TRUE(second.OffAirPanel()->isVisible());
        QTest::mouseClick(&onAirSwitch, Qt::LeftButton);
        ASSERT_TRUE(DrainEvents(*instance));
        EXPECT_TRUE(instance->GetOnAir());
        EXPECT_TRUE(status.PnlMain()->isVisible());

        std::unique_ptr<QDialog> dialog(status.CreateConfigForm(nullptr));
        dialog->findChild<QLineEdit*>("edOnAirText")->setText("LIVE");
        dialog->findChild<QLineEdit*>("edOffAirText")->setText("RECORDED");
        dialog->resize(460, 640);
        SaveScreenshot(*dialog, "dialog");
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        EXPECT_EQ(status.TextPanel()->Text(), "LIVE");
        // The instance is on air here, so the off-air panel takes its new text while it is hidden.
        EXPECT_EQ(status.OffAirPanel()->Text(), "RECORDED");
    }
    instance->Finalize();
}

// A cueable source whose position the test sets.
class TPositionSource final : public TBaseAudioSource, public virtual ICueableAudioSource {
public:
    using TBaseAudioSource::TBaseAudioSource;
    std::uint8_t GetVolume() override { return 100; }
    void SetVolume(std::uint8_t) override {}
    // The source offers no duration of its own; the 180 s in the countdown test come from the file
    // item.
    TTimeValue GetDuration() override { return TTimeValue(0); }
    TTimeValue GetPosition() override { return position; }
    void SetPosition(TTimeValue iValue) override { position = iValue; }
    void SetCueData(const Ref<ICueData>& iValue) override { TBaseAudioSource::SetCueData(iValue); }
    TTimeValue position{0};

protected:
    // The transport hooks do nothing, so the position changes only when it is set from outside.
    void DoStart() override {}
    void DoPause() override {}
    void DoStop() override {}
    void DoFadeOut(TTimeValue) override {}
};

// The player on air: a file item on a source the test moves.
class TOnAirPlayer final : public TStubPlayerControl {
public:
    Ref<IPlaylistItem> item;
    // Kept under its concrete type so that the test can write `position` directly; GetSource hands
    // it out as the interface.
    Ref<TPositionSource> source;
    TPlayerState state = psPlaying;
    // With an item of 180 s, a warning time of 10 s puts the start of the warning at 170 s.
    TTimeValue eofWarning{10 * TimeValuesPerSecond};
    TPlayerState GetState() override { return state; }
    Ref<IPlaylistItem> GetItem() override { return item; }
    Ref<IAudioSource> GetSource() override { return Ref<IAudioSource>(source.get()); }
    TTimeValue GetEOFWarning() override { return eofWarning; }
};

TEST_F(InfoWindowTest, ThePlayerCountdownWarnsBeforeTheEndAndHidesWithoutText) {
    auto engine = MakeRef<TCountdownEngine>();
    instance_.engine = Ref<IEngine>(engine.get());
    auto player = MakeRef<TOnAirPlayer>();
    auto file = MakeRef<TFilePlaylistItem>(&instance_);
    file->SetFilename((dir_.Path() / "song.wav").string());
    file->SetDuration(TTimeValue(180 * TimeValuesPerSecond));
    player->item = Ref<IPlaylistItem>(file.get());
    // The source is built from the item, so player->item has to be set first.
    player->source = MakeRef<TPositionSource>(&instance_, player->item);
    // The times expected below count back from this end, so the test stops here if it is not 180
    // s.
    ASSERT_EQ(file->GetEffectiveDisplayEnd(), TTimeValue(180 * TimeValuesPerSecond));

    TPlayerCountdownToolWindowForm window(nullptr, &instance_);
    window.CountdownType = ctEOF;
    window.SetAutoHide(true);
    window.SetPlaced(true);
    window.resize(240, window.GetDefaultHeight());
    EXPECT_EQ(window.GetCaption(), "Player countdown (EOF warning)");
    Tick();
    EXPECT_FALSE(window.isVisible()) << "no player on air";
    engine->active.push_back(player.get());
    // Moves the source to a second, lets the window update with one tick and answers the text it
    // then shows.
    const auto at = [&](int seconds) {
        player->source->position = TTimeValue(std::int64_t{seconds} * TimeValuesPerSecond);
        Tick();
        return window.TextPanel()->Text();
    };
    // 180 - 165 leaves 15 s, more than the warning time of 10 s, so there is no text and the
    // window hides.
    EXPECT_EQ(at(165), "");
    EXPECT_FALSE(window.isVisible());
    // 180 - 171 leaves 9 s, which is within the warning time.
    EXPECT_EQ(at(171), "00:09");
    EXPECT_TRUE(window.isVisible());
    SaveScreenshot(window, "warning");
    // Exactly at the end the window still shows a time; the word appears once the position is past
    // it.
    EXPECT_EQ(at(180), "00:00");
    EXPECT_EQ(at(185), "EOF");
    // Without options there is no "EOF" after the end. The text becomes empty, and an empty text
    // hides the window.
    window.CountdownOptions = {};
    EXPECT_EQ(at(185), "");
    EXPECT_FALSE(window.isVisible());
    // The text format applies to what is shown.
    window.CountdownType = ctRemain;
    window.TextFormat = "Remaining %s";
    // 180 - 60 leaves 120 s, shown as 02:00 in place of %s.
    EXPECT_EQ(at(60), "Remaining 02:00");
    // Outro without an outro point hides.
    window.CountdownType = ctOutro;
    EXPECT_EQ(at(60), "");
    EXPECT_FALSE(window.isVisible());

    std::unique_ptr<QDialog> dialog(window.CreateConfigForm(nullptr));
    auto* form = dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(dialog.get());
    ASSERT_NE(form, nullptr);
    // The dialog opens with the window's current type, the outro set just above.
    EXPECT_EQ(form->TypeBox()->currentText(), "Remaining time to outro");
    EXPECT_EQ(form->TimeFormatBox()->count(), 4);
    // The enum value serves as the row number, so the entries of the box must stay in the order of
    // the countdown types.
    form->TypeBox()->setCurrentIndex(ctElapsed);
    form->OptionList()->item(0)->setCheckState(Qt::Checked);
    form->resize(440, 420);
    SaveScreenshot(*form, "dialog");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(window.CountdownType, ctElapsed);
    // The options were emptied above, so ticking the first entry alone sets the lowest bit and
    // gives 1.
    EXPECT_EQ(window.CountdownOptions.Bits(), 1u);
    // Empties the engine's list while the player still exists, and then takes the engine from the
    // instance, which is a fixture member and outlives the locals of this test.
    engine->active.clear();
    instance_.engine = nullptr;
}

TEST_F(InfoWindowTest, EveryToolWindowInAStackAsTheMainWindowShowsThem) {
    RegisterCoreToolWindows(instance_.Factory());
    // Set before the windows are created, so the picture shows the same time of day on each run.
    clock_.clock.SetNow(Today(10, 47, 12, 300));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    std::vector<std::string> missing;
    // Goes by the factory's registrations, so a newly registered tool window joins the stack
    // without a change here.
    for (const auto& cls : instance_.Factory().GetClasses(FactoryCategory::IToolWindow)) {
        auto* window = dynamic_cast<TBaseToolWindowForm*>(FormOf(cls->CreateInstance(&instance_)));
        ASSERT_NE(window, nullptr);
        window->SetPlaced(true);
        window->SetBorderWidth(1);
        // A window may ask for no height, as the image window does without a picture; max(0, 24)
        // still gives it a visible strip.
        const int height = std::max(window->GetDefaultHeight(), 24);
        window->setFixedHeight(cls->GetClassID() == "LEDClock" ? 150 : height);
        // The layout makes the host the window's parent, so the host deletes the window at the end
        // of the test.
        layout->addWidget(window);
    }
    host.resize(420, 900);
    host.show();
    Tick(std::chrono::milliseconds(300));
    SaveScreenshot(host);
    EXPECT_TRUE(TakeGuiFailures().empty());
}

} // namespace
} // namespace ondavera::test
