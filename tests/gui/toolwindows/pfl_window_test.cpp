// The pre-listen tool window on the audio engine's capture outputs: items dropped from
// inside and outside the program sound on the phones while two players stay on the studio
// output, stepped one block at a time on the manual clock.

#include "core/lists/factory.h"
#include "dialogs/toolwindows/pfl_window.h"
#include "gui/support/pfl_capture.h"
#include "playlist/containers/container_item.h"
#include "playlist/core_classes.h"
#include "playlist/items/command_item.h"
#include "playlist/playlists/playlist.h"
#include "playout/source_control.h"
#include "toolwindows/list_drag.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace ondavera::test {
namespace {

// A time value counts steps of 100 ns, 10,000 to the millisecond: Ms(100) is 1,000,000.
constexpr TTimeValue Ms(std::int64_t ms) {
    return TTimeValue{ms * 10'000};
}

// Sets up two players for the studio and three test files for the pre-listen player, which is
// assigned to the output named "Phones". The files differ in amplitude (0.2, 0.4 and 0.1), so the
// peak on the phones tells which of them is playing.
class PFLWindowTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        // Comes first, because the device list, the assignment and the players below are used on
        // these outputs.
        SetUpOutputs(2);
        Ref<IAudioDeviceList> devices = audio_.Devices();
        for (int i = 0; i < devices->GetCount(); ++i) {
            if (devices->GetItem(i)->GetDisplayName().find("Phones") != std::string::npos) {
                audio_.Assignment()->SetDevice(ptPFLPlayer, -1, -1, -1, true, devices->GetItem(i));
            }
        }
        onAir_ = NewPlayer(0, "one.wav", 440, 60 * Rate, 0.25);
        onAir2_ = NewPlayer(1, "two.wav", 660, 60 * Rate, 0.25);
        for (auto [name, amplitude] :
             {std::pair{"a.wav", 0.2}, std::pair{"b.wav", 0.4}, std::pair{"c.wav", 0.1}}) {
            files_.push_back(dir_.Path() / name);
            // 12 s is longer than the last ten seconds the End button plays, so that jump lands
            // inside the file and not at its start.
            WriteMonoSineWav16(files_.back(), Rate, 12 * Rate, 1000, amplitude);
        }
    }
    void TearDown() override {
        // The players are released before the outputs they play on are torn down.
        onAir_.reset();
        onAir2_.reset();
        TearDownOutputs();
    }
    // Steps `blocks` blocks: the studio must carry both players throughout; answers the
    // phones' peak.
    float Play(int blocks) {
        float phones = 0.0f;
        for (int i = 0; i < blocks; ++i) {
            // One player alone peaks at 0.25 at most, so a level above 0.3 needs both. The check
            // runs for each block, which makes every call of Play a check of the studio too.
            const auto [studio, pfl] = Step();
            EXPECT_GT(studio, 0.3f) << "the studio went quiet";
            phones = std::max(phones, pfl);
        }
        return phones;
    }
    // Makes a new item on each call, so two lists never share one. An index outside the three
    // files throws.
    Ref<IPlaylistItem> FileItem(std::size_t index) {
        return audio_.Instance().GetFactory()->CreatePlaylistItemFromFile(files_.at(index).string(),
                                                                          AllFileImportTasks);
    }

    Owned<TOrdinaryPlayerControl> onAir_;
    Owned<TOrdinaryPlayerControl> onAir2_;
    std::vector<std::filesystem::path> files_;
};

TEST_F(PFLWindowTest, FilesFromOutsideSoundOnThePhonesWhileTwoPlayersStayOnAir) {
    TPFLToolWindowForm window(nullptr, &audio_.Instance());
    window.resize(360, window.GetDefaultHeight());
    EXPECT_EQ(window.TimePanel()->text(), "Drag item here");
    for (QWidget* control :
         std::initializer_list<QWidget*>{window.PositionBar(), window.StartButton(), window.PauseButton(),
                                         window.EndButton(), window.CloseButton()}) {
        EXPECT_FALSE(control->isEnabled());
    }
    window.show();
    ASSERT_NE(window.DropTarget(), nullptr) << "the drop target comes with the first show";
    SaveScreenshot(window, "empty");
    onAir_->Start();
    onAir2_->Start();
    // Both players run and nothing has been dropped yet, so this also shows that the studio does
    // not leak into the phones.
    EXPECT_LT(Play(2), 0.01f);

    // Three files from the file manager: the first one plays.
    QMimeData files;
    QList<QUrl> urls;
    for (const auto& file : files_) {
        urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    }
    files.setUrls(urls);
    ASSERT_TRUE(DragAndDrop(&window, files));
    ASSERT_NE(window.SourceControl(), nullptr);
    EXPECT_NEAR(Play(10), 0.2f, 0.02f) << "the first file, not the louder second";
    // Called by hand, since the test does not wait for the timer that normally refreshes the
    // display.
    window.UpdateDisplay();
    EXPECT_TRUE(window.StartButton()->isChecked());
    EXPECT_FALSE(window.PauseButton()->isChecked());
    EXPECT_NE(window.TimePanel()->text().indexOf(" / "), -1);
    SaveScreenshot(window, "playing");

    // Pause silences the phones only; Start brings them back.
    QTest::mouseClick(window.PauseButton(), Qt::LeftButton);
    EXPECT_LT(Play(3), 0.01f);
    EXPECT_TRUE(window.PauseButton()->isChecked());
    QTest::mouseClick(window.StartButton(), Qt::LeftButton);
    EXPECT_NEAR(Play(4), 0.2f, 0.02f);

    // End plays the last ten seconds.
    QTest::mouseClick(window.EndButton(), Qt::LeftButton);
    const TTimeValue duration = window.SourceControl()->GetDuration();
    // The file lasts 12 s, so the position should be near 2 s, give or take 100 ms.
    EXPECT_NEAR(static_cast<double>(window.SourceControl()->GetPosition().count()),
                static_cast<double>((duration - Ms(10000)).count()), static_cast<double>(Ms(100).count()));
    EXPECT_NEAR(Play(4), 0.2f, 0.02f);

    // The bar's right end is the very end; the timer's moves are no seeks.
    window.UpdateDisplay();
    const TTimeValue before = window.SourceControl()->GetPosition();
    window.UpdateDisplay();
    // UpdateDisplay moves the slider to match the position. If that move counted as a seek, the
    // position would be rounded to a step of the bar.
    EXPECT_EQ(window.SourceControl()->GetPosition(), before);
    window.PositionBar()->setValue(500);
    // 500 is half of the bar, 6 s of the 12 s file. The exact comparison works because no block is
    // stepped between the seek and the check.
    EXPECT_EQ(window.SourceControl()->GetPosition(), TTimeValue(duration.count() / 2));
    // 1001 must give the duration itself and not slightly more, as a plain share of 1000 would.
    window.PositionBar()->setValue(1001);
    EXPECT_EQ(window.SourceControl()->GetPosition(), duration);
    EXPECT_TRUE(window.SourceControl()->IsPlaying());

    // Close ends the pre-listen and disables everything.
    QTest::mouseClick(window.CloseButton(), Qt::LeftButton);
    EXPECT_EQ(window.SourceControl(), nullptr);
    EXPECT_EQ(window.TimePanel()->text(), "Drag item here");
    EXPECT_EQ(window.PositionBar()->value(), 0);
    for (QWidget* control :
         std::initializer_list<QWidget*>{window.PositionBar(), window.StartButton(), window.PauseButton(),
                                         window.EndButton(), window.CloseButton()}) {
        EXPECT_FALSE(control->isEnabled());
    }
    // The phones fall silent while Play goes on checking that both players are heard in the
    // studio.
    EXPECT_LT(Play(3), 0.01f);
    SaveScreenshot(window, "closed");
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(PFLWindowTest, ListsFromInsideBecomeOneContainerOrTheirHooksAndCommandsAreRefused) {
    TPFLToolWindowForm window(nullptr, &audio_.Instance());
    window.show();
    onAir_->Start();
    onAir2_->Start();
    Ref<IFactory> factory = audio_.Instance().GetFactory();
    // Lists read from XML make their items by class, as the running program's factory does.
    RegisterCoreClasses(*factory);
    Ref<IPlaylist> three = factory->CreatePlaylist();
    for (std::size_t i = 0; i < files_.size(); ++i) {
        three->Add(FileItem(i));
    }
    // Both the source and the drag data are named locals because the second drop below uses them
    // again.
    TListSource source(three);
    TListDragData data(&source);
    ASSERT_TRUE(DragAndDrop(&window, data));
    auto container = Query<IContainerPlaylistItem>(window.SourceControl()->GetItem());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetPlaylist()->GetCount(), 3);
    EXPECT_EQ(three->GetCount(), 3) << "the dragged list keeps its items";
    EXPECT_NEAR(Play(10), 0.2f, 0.02f) << "the container starts with the first file";

    ASSERT_TRUE(DragAndDrop(&window, data, Qt::ShiftModifier));
    auto hooks = Query<IContainerPlaylistItem>(window.SourceControl()->GetItem());
    ASSERT_TRUE(hooks);
    // `container` still holds the item of the first drop, so a different identity means that the
    // drop with Shift made a new one.
    EXPECT_NE(ItemIdentity(Ref<IInterface>(hooks.get())), ItemIdentity(Ref<IInterface>(container.get())));

    // One item is pre-listened as a copy of itself.
    Ref<IPlaylist> one = factory->CreatePlaylist();
    one->Add(FileItem(1));
    TListSource single(one);
    TListDragData singleData(&single);
    ASSERT_TRUE(DragAndDrop(&window, singleData));
    EXPECT_NE(ItemIdentity(Ref<IInterface>(window.SourceControl()->GetItem().get())),
              ItemIdentity(Ref<IInterface>(one->GetItem(0).get())));
    // The single item is the second file, the one with amplitude 0.4; this level is also what the
    // refused drop below must leave in place.
    EXPECT_NEAR(Play(10), 0.4f, 0.02f);

    // A command first: no drop, the item before keeps playing.
    Ref<IPlaylist> commands = factory->CreatePlaylist();
    commands->Add(Query<IPlaylistItem>(factory->CreateCommandPlaylistItem()));
    commands->Add(FileItem(0));
    TListSource commandSource(commands);
    TListDragData commandData(&commandSource);
    // The first item decides: the playable file behind the command does not save the drop.
    EXPECT_FALSE(DragAndDrop(&window, commandData));
    EXPECT_NEAR(Play(4), 0.4f, 0.02f);

    // The playlist format from another program: its first item.
    Ref<IPlaylist> saved = factory->CreatePlaylist();
    saved->Add(FileItem(2));
    saved->Add(FileItem(1));
    QMimeData playlist;
    playlist.setData("Ondavera Playlist", QByteArray::fromStdString(saved->GetXML()));
    ASSERT_TRUE(DragAndDrop(&window, playlist));
    // The saved list starts with the third file, so 0.1 is expected; the second would give 0.4.
    EXPECT_NEAR(Play(10), 0.1f, 0.02f);

    // A drop target whose accept handler raises refuses the drag.
    window.DropTarget()->OnAcceptItem = [](TPlaylistDropTarget&, const Ref<IPlaylistItem>&, bool&) {
        // The exception has to be caught before it gets into Qt's event delivery, where it must
        // not pass. It counts as a refusal and, as the last check shows, not as a failure reported
        // to the user.
        throw EOndavera("not now");
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(files_[1].string()))});
    EXPECT_FALSE(DragAndDrop(&window, files));
    // The refused file would have played at 0.4; the item from the saved list goes on at 0.1.
    EXPECT_NEAR(Play(4), 0.1f, 0.02f);
    EXPECT_TRUE(TakeGuiFailures().empty());
}

} // namespace
} // namespace ondavera::test
