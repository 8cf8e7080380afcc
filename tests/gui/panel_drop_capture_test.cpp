// Files dropped from other programs onto the player panels of a playlist on the audio
// engine's capture outputs: the dropped file lands in the playlist and the player, and
// sounds on the studio output when started.

#include "gui/framework/item_dialogs.h"
#include "gui/lists/playlist_drop_target.h"
#include "gui/players/interactive_players.h"
#include "core/object/exceptions.h"
#include "gui/support/pfl_capture.h"
#include "playout/playback_control.h"
#include "toolwindows/list_drag.h"

#include <QUrl>

#include <fstream>

namespace ondavera::test {
namespace {

// Drops file lists onto player panels as an outside program would, then checks the player, the
// playlist, the panel's text and the level on the studio output. Both panels of a test share one
// playback control, each with its own player. The two sine files differ only in name and
// amplitude, so the measured peak tells which one is sounding. Message dialogs are diverted into a
// list, so a test can assert what the user would have been told. Accepted drops on these panels
// are followed by DrainEvents before the player is inspected.
class PanelDropCaptureTest : public TPFLCaptureTest {
protected:
    void SetUp() override {
        SetUpOutputs(2);
        saved_ = ItemDialogs();
        // The hook captures this fixture, so TearDown must put the saved dialogs back before the
        // fixture is gone.
        ItemDialogs().ShowMessage = [this](QWidget*, const std::string& text) { messages_.push_back(text); };
        for (auto [name, amplitude] : {std::pair{"quiet.wav", 0.2}, std::pair{"loud.wav", 0.4}}) {
            files_.push_back(dir_.Path() / name);
            WriteMonoSineWav16(files_.back(), Rate, 6 * Rate, 1000, amplitude);
        }
        control_ = MakeRef<TPlaybackControl>(&audio_.Instance(), 0);
        DrainEvents(audio_.Instance());
        for (int player = 0; player < 2; ++player) {
            panels_.push_back(std::make_unique<TOrdinaryPlayer>(nullptr, Ref<IPlaybackControl>(control_),
                                                                control_->GetPlayer(player), &audio_.Instance()));
            panels_.back()->resize(480, panels_.back()->GetRequiredHeight());
            panels_.back()->show();
        }
        DrainEvents(audio_.Instance());
    }
    void TearDown() override {
        // Panels go first because they were built on the control and its players; pending events
        // are drained while the control still exists, and the outputs it was built on go last.
        panels_.clear();
        DrainEvents(audio_.Instance());
        control_ = nullptr;
        ItemDialogs() = saved_;
        TearDownOutputs();
    }
    // The result tells only whether the drop was accepted. A file that cannot be played still
    // gives true, so callers check the player's state separately.
    static bool DropFiles(QWidget& panel, const std::vector<std::filesystem::path>& files) {
        QList<QUrl> urls;
        for (const auto& file : files) {
            urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        }
        QMimeData data;
        data.setUrls(urls);
        return DragAndDrop(&panel, data);
    }
    TPlayerControl& Player(int index) { return *control_->GetPlayer(index); }
    // Empty when the player holds no file item, so comparing with a path fails instead of
    // dereferencing null.
    std::string LoadedFile(int index) {
        Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(Player(index).GetItem());
        return file ? file->GetFilename() : std::string();
    }
    // The studio's peak over `blocks` blocks.
    float Studio(int blocks) {
        // Each Step moves the engine on, so successive calls measure successive blocks; zero
        // blocks give 0.
        float peak = 0.0f;
        for (int i = 0; i < blocks; ++i) {
            peak = std::max(peak, Step().first);
        }
        return peak;
    }

    TItemDialogs saved_;
    std::vector<std::string> messages_;
    std::vector<std::filesystem::path> files_;
    Ref<TPlaybackControl> control_;
    std::vector<std::unique_ptr<TOrdinaryPlayer>> panels_;
};

TEST_F(PanelDropCaptureTest, AFileFromOutsideGoesIntoThePlayerAndSounds) {
    SaveScreenshot(*panels_[0], "before-outside-drop");
    // Two files from the file manager: the first one is taken.
    ASSERT_TRUE(DropFiles(*panels_[0], files_));
    DrainEvents(audio_.Instance());
    EXPECT_EQ(LoadedFile(0), files_[0].string());
    // One item, not two, also shows that loud.wav from the same drop was left out.
    ASSERT_EQ(control_->GetCount(), 1) << "the item joins the playlist";
    EXPECT_EQ(Player(0).GetState(), psLoaded) << Player(0).GetErrorMessage();
    EXPECT_EQ(panels_[0]->TitleText(), "quiet");
    SaveScreenshot(*panels_[0], "outside-drop");

    Player(0).Start();
    // The tolerance accepts 0.18 to 0.22, so the 0.4 file could not pass here.
    EXPECT_NEAR(Studio(10), 0.2f, 0.02f);

    // A playing player refuses the drag; the panel beside it takes the file.
    EXPECT_FALSE(DropFiles(*panels_[0], {files_[1]}));
    EXPECT_EQ(LoadedFile(0), files_[0].string());
    ASSERT_TRUE(DropFiles(*panels_[1], {files_[1]}));
    DrainEvents(audio_.Instance());
    EXPECT_EQ(LoadedFile(1), files_[1].string());
    SaveScreenshot(*panels_[1], "outside-drop-beside-playing");
    // Left running, the 0.2 tone could mix with the 0.4 one and push the peak towards 0.6.
    Player(0).Stop();
    DrainEvents(audio_.Instance());
    Player(1).Start();
    DrainEvents(audio_.Instance());
    // The result is discarded: these two blocks may still hold the changeover, and a peak would
    // keep any stray value from it.
    Studio(2);
    EXPECT_NEAR(Studio(10), 0.4f, 0.02f) << "the second panel plays the louder file";
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(TakeGuiFailures().empty());
}

TEST_F(PanelDropCaptureTest, RefusedDropsAndFilesThatCannotPlay) {
    // Under automation the playlist opens nothing by hand.
    control_->SetAutomation(true);
    DrainEvents(audio_.Instance());
    EXPECT_FALSE(DropFiles(*panels_[0], {files_[0]}));
    EXPECT_EQ(Player(0).GetItem(), nullptr);
    // Lifted before the next drops, so that their refusal is due to the data and not to
    // automation.
    control_->SetAutomation(false);
    DrainEvents(audio_.Instance());

    // Text data and drops of remote addresses are no files.
    QMimeData text;
    text.setText("quiet.wav");
    EXPECT_FALSE(DragAndDrop(panels_[0].get(), text));
    QMimeData remote;
    remote.setUrls({QUrl("http://127.0.0.1:1/quiet.wav")});
    EXPECT_FALSE(DragAndDrop(panels_[0].get(), remote));

    // Files the engine cannot play are taken: the player holds the item and says why.
    const auto noise = dir_.Path() / "noise.wav";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // drop.
    std::ofstream(noise) << "not audio at all";
    // The second pass drops onto a player still in error from the first, so a failed item must not
    // block a new one.
    for (const auto& file : {noise, dir_.Path() / "missing.wav"}) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(DropFiles(*panels_[0], {file}));
        DrainEvents(audio_.Instance());
        EXPECT_EQ(LoadedFile(0), file.string());
        EXPECT_EQ(Player(0).GetState(), psError);
        EXPECT_EQ(panels_[0]->StateCaption(), "ERROR");
        EXPECT_FALSE(Player(0).GetErrorMessage().empty());
        EXPECT_EQ(panels_[0]->TitleText(), Player(0).GetErrorMessage());
        SaveScreenshot(*panels_[0], "outside-drop-" + file.stem().string());
    }
    EXPECT_TRUE(messages_.empty());

    // An owner that refuses the open after accepting the drag: the panel shows why.
    auto bare = MakeOwned<TOrdinaryPlayerControl>(&audio_.Instance(), lock_, 0, 0);
    bare->OnCanOpen = [](TPlayerControl*, const Ref<IPlaylistItem>&, bool& accept) { accept = true; };
    bare->OnOpen = [](TPlayerControl*, const Ref<IPlaylistItem>&) { throw EOndavera("Playlist is locked"); };
    {
        // The panel keeps a raw pointer to the control, so this scope ends it before bare is
        // reset.
        TInteractivePlayer panel(nullptr, "Player", bare.get(), &audio_.Instance());
        panel.resize(480, panel.GetRequiredHeight());
        panel.show();
        EXPECT_TRUE(DropFiles(panel, {files_[0]}));
        EXPECT_EQ(messages_, std::vector<std::string>{"Error loading player: Playlist is locked"});
        EXPECT_EQ(bare->GetItem(), nullptr);
        SaveScreenshot(panel, "outside-drop-refused");
    }
    bare.reset();
    DrainEvents(audio_.Instance());
    EXPECT_TRUE(TakeGuiFailures().empty());
}

} // namespace
} // namespace ondavera::test
