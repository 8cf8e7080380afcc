// The profile chooser, the save dialog and the progress dialog over the real mixdown engine.
#include "dialogs/mixdown/mixdown_forms.h"

#include "audio/audio_fixtures.h"
#include "audio/layer/wav_writer.h"
#include "audio/mixdown/mixdown_module.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "dialogs/mixdown/mixdown_rules.h"
#include "gui/framework/item_dialogs.h"
#include "gui/support/gui_test.h"
#include "gui/support/modal_script.h"
#include "playlist/core_classes.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ondavera {
namespace {

using test::TModalScript;

// Renders short generated tones through the mixdown dialogs and checks the files, messages and
// threads that result. A run passes through up to three windows in a fixed order, the profile
// chooser, the save dialog and the progress dialog, and the script supplies one step for each. The
// fixture writes the tones, wraps them in playlist items and stores an encoder profile in the
// configuration. Expected sizes are worked out from this rate and from 16-bit stereo, which is 4
// bytes a frame after a 44-byte header.
constexpr int Rate = 44100;

// There are 10000 time units in a millisecond, so 1200 ms becomes 12000000. The cast comes before
// the multiplication; in plain int, 300000 ms would already overflow.
TTimeValue Ms(int ms) {
    return TTimeValue{static_cast<std::int64_t>(ms) * 10000};
}

// Two partials and a slow swell, so no two blocks are alike.
void WriteTone(const std::filesystem::path& path, int ms, double hz) {
    auto writer = oa::WavWriter::create(path, Rate, 2);
    // A failed assertion leaves only this function. The caller goes on, but the test is already
    // marked as failed.
    ASSERT_TRUE(writer);
    // 1200 ms gives 52920 frames. The product is computed in int, so lengths have to stay below
    // about 48 seconds; the longest used here is 20.
    const int frames = Rate * ms / 1000;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / Rate;
        // The partials add up to at most 0.4 and the swell factor runs from 0.2 to 1.0, so the
        // samples stay well inside the 16-bit range.
        const double v = (0.3 * std::sin(2 * M_PI * hz * t) + 0.1 * std::sin(2 * M_PI * hz * 2.01 * t)) *
                         (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t));
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(v * 32767);
    }
    ASSERT_EQ((*writer)->write(pcm.data(), frames), oa::Err::Ok);
    ASSERT_EQ((*writer)->close(), oa::Err::Ok);
}

// Counts this process's threads by the name the system keeps for them. The kernel cuts such names
// to 15 characters, and "MixdownRender" has 13. A thread that ends during the walk leaves an
// unreadable entry, which gives an empty name and is not counted.
int MixdownThreads() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "MixdownRender" ? 1 : 0;
    }
    return count;
}

class MixdownDialogsTest : public ::testing::Test {
protected:
    // The playlist model and core classes come first, then the audio module, then the mixdown
    // module, so the mixdown module starts with the others in place.
    void SetUp() override {
        InstallPlaylistModel();
        RegisterCoreClasses(audio.Instance().Factory());
        module = audio.LoadModule(std::make_unique<test::TFakeOutputHost>(
            std::vector<test::TFakeOutputHost::TSpec>{{"Card", 2}}));
        mixdownModule = MakeRef<TMixdownModule>(&audio.Instance());
        mixdownModule->Initialize();
    }
    // Runs before the fixture's members are destroyed, so messages still queued are delivered
    // while the instance exists.
    void TearDown() override { test::DrainEvents(audio.Instance()); }

    IInstanceData* Instance() { return &audio.Instance(); }

    // Writes the WAV and describes it by hand: the duration is the length asked for, not one read
    // from the file. The name serves as both file name and title, so it has to be unique within a
    // test.
    Ref<IPlaylistItem> Tone(const std::string& name, int ms, double hz) {
        const auto path = dir.Path() / name;
        WriteTone(path, ms, hz);
        auto item = Ref<IFilePlaylistItem>(MakeRef<TFilePlaylistItem>(Instance()));
        item->SetFilename(path.string());
        item->SetDuration(Ms(ms));
        item->SetTitle(name);
        return Ref<IPlaylistItem>(item);
    }
    Ref<IPlaylist> Playlist(const std::vector<Ref<IPlaylistItem>>& items) {
        Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
        for (const auto& item : items) {
            playlist->Add(Ref<IInterface>(item));
        }
        return playlist;
    }
    // Always writes the slot Profile0, so a second call in the same test replaces the first
    // profile. In the chooser it appears as row 1, below the built-in writer.
    void WriteProfile(const std::string& name, const std::string& ext, const std::string& cmd) {
        audio.Config().WriteString("mixdown", "Profile0", "Name", name);
        audio.Config().WriteString("mixdown", "Profile0", "Extension", ext);
        audio.Config().WriteString("mixdown", "Profile0", "Commandline", cmd);
    }

    // The chooser's answer: a row and the cue sheet box.
    static TModalScript::TStep Choose(int row, bool cueSheet) {
        // Captured by value, since the step runs long after Choose has returned.
        return [row, cueSheet](QWidget* w) {
            auto* form = dynamic_cast<TMixdownSelectProfileForm*>(w);
            ASSERT_NE(form, nullptr);
            // Nothing is selected when the chooser opens, so OK becomes available only through the
            // selection made next.
            EXPECT_FALSE(form->OkButton()->isEnabled());
            form->Profiles()->setCurrentItem(form->Profiles()->topLevelItem(row));
            form->CueSheetBox()->setChecked(cueSheet);
            form->OkButton()->click();
        };
    }
    static TModalScript::TStep SaveAs(const std::string& file) {
        return [file](QWidget* w) {
            auto* save = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(save, nullptr);
            save->selectFile(QString::fromStdString(file));
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(save)->accept();
        };
    }
    // Waits in the progress dialog for "Done", takes the screenshots and closes it.
    TModalScript::TStep WaitDone() {
        return [this](QWidget* w) {
            auto* form = dynamic_cast<TMixdownForm*>(w);
            ASSERT_NE(form, nullptr);
            test::SaveScreenshot(*form, "rendering");
            QElapsedTimer hang;
            hang.start();
            // The step itself runs inside the dialog, so it has to keep processing events for the
            // progress to arrive. After 60 seconds it gives up, and the checks below fail instead
            // of the test hanging.
            while (form->TextLine()->text() != "Done" && hang.elapsed() < 60000) {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            EXPECT_EQ(form->TextLine()->text().toStdString(), "Done");
            EXPECT_EQ(form->Button()->text().toStdString(), "Close");
            EXPECT_EQ(form->Bar()->value(), 10000);
            test::SaveScreenshot(*form, "done");
            form->Button()->click();
        };
    }

    // Members are destroyed in reverse order: the modules are released before the instance they
    // work on, and the temporary directory goes last, after the files in it are no longer needed.
    test::TTempDir dir;
    test::TAudioInstance audio;
    Ref<TBassAudioModule> module;
    Ref<TMixdownModule> mixdownModule;
};

TEST_F(MixdownDialogsTest, TheChooserOffersTheBuiltInWriterThenTheProfiles) {
    {
        TMixdownSelectProfileForm chooser(nullptr, Instance());
        // No profile has been written yet, so only the built-in writer is offered.
        ASSERT_EQ(chooser.Profiles()->topLevelItemCount(), 1);
        EXPECT_EQ(chooser.Profiles()->topLevelItem(0)->text(0).toStdString(), "WAV (various formats)");
        EXPECT_EQ(chooser.Profiles()->topLevelItem(0)->text(2).toStdString(), "(internal encoder)");
        EXPECT_FALSE(chooser.OkButton()->isEnabled());
        EXPECT_FALSE(chooser.CueSheet());
    }
    WriteProfile("MP3", "mp3", "lame - $FILENAME");
    TMixdownSelectProfileForm chooser(nullptr, Instance());
    chooser.show();
    ASSERT_EQ(chooser.Profiles()->topLevelItemCount(), 2);
    chooser.Profiles()->setCurrentItem(chooser.Profiles()->topLevelItem(1));
    EXPECT_TRUE(chooser.OkButton()->isEnabled());
    // The profile index does not count the built-in writer: row 1 is profile 0.
    EXPECT_EQ(chooser.ProfileIndex(), 0);
    test::SaveScreenshot(chooser);

    // An empty playlist goes no further than the message.
    try {
        // No script is set up, because the exception must come before the chooser opens.
        MixdownPlaylist(Instance(), Playlist({}), Ms(0));
        ADD_FAILURE() << "no exception";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "Cannot mixdown an empty playlist.");
    }
}

TEST_F(MixdownDialogsTest, ThreeItemsRenderToOneWavWithACueSheetTheReaderReadsBack) {
    const std::vector<int> lengths = {1200, 700, 900};
    Ref<IPlaylist> playlist = Playlist({Tone("one", lengths[0], 220), Tone("two", lengths[1], 330),
                                        Tone("three", lengths[2], 440)});
    const std::string target = (dir.Path() / "show.wav").string();
    {
        // Row 0 is the built-in WAV writer, with the cue sheet switched on.
        TModalScript script({Choose(0, true), SaveAs(target), WaitDone()});
        InstallMixdownDialogs();
        ItemDialogs().MixdownPlaylist(Instance(), playlist, Ms(0));
        // The hook is shared state, so it is cleared again and later tests do not find the dialogs
        // installed.
        ItemDialogs().MixdownPlaylist = nullptr;
    }
    // The WAV holds the three lengths; each item starts on the block after the one before ended.
    const auto frames = static_cast<long>((std::filesystem::file_size(target) - 44) / 4);
    // 2800 ms at 44100 frames a second is 123480 frames.
    const long expected = Rate * (lengths[0] + lengths[1] + lengths[2]) / 1000;
    EXPECT_GE(frames, expected);
    // A block is 441 frames, or 10 ms. With up to one extra block per item, the file may hold at
    // most 124803 frames.
    EXPECT_LE(frames, expected + 3 * 441);

    // The cue sheet reads back as three tracks at the written starts.
    ASSERT_TRUE(std::filesystem::exists(target + ".cue"));
    Ref<ICueData> cues = Ref<IPlaylistItem>(MakeRef<TFilePlaylistItem>(Instance()))->GetCueData();
    cues->LoadFromCueSheet(target + ".cue");
    std::vector<TTimeValue> starts;
    std::vector<std::string> titles;
    for (int i = 0; i < cues->GetCount(); ++i) {
        // Cue entries of other kinds are skipped, so starts and titles stay paired and describe
        // tracks only.
        if (auto track = Query<ITrackCueDataItem>(cues->GetItem(i))) {
            starts.push_back(track->GetPosition());
            titles.push_back(track->GetTitle());
        }
    }
    // The sheet counts in frames of 1/75 s: 1.9 s is written as frame 142.
    EXPECT_EQ(starts, (std::vector<TTimeValue>{Ms(0), Ms(1200), TTimeValue{142 * TimeValuesPerSecond / 75}}));
    // The tracks take the item titles, which Tone set to the file names.
    EXPECT_EQ(titles, (std::vector<std::string>{"one", "two", "three"}));
    // The render thread must have ended by the time the dialogs have closed.
    EXPECT_EQ(MixdownThreads(), 0);
}

TEST_F(MixdownDialogsTest, OneItemRendersAloneAndAProfileGetsTheNameAsOneArgumentTwice) {
    // The encoder writes its input to the first argument and the second one beside it.
    const auto encoder = dir.Path() / "encoder.sh";
    // The second argument is written without a newline, so it can be compared with the target path
    // exactly.
    std::ofstream(encoder) << "#!/bin/sh\ncat > \"$1\"\nprintf '%s' \"$2\" > \"$1.arg\"\n";
    // The script is run as a command, so it needs the execute permission that a newly written file
    // lacks.
    std::filesystem::permissions(encoder, std::filesystem::perms::owner_all);
    WriteProfile("Test", "raw", encoder.string() + " $FILENAME $FILENAME");

    // The save dialog reads double quotes as a list of names; an apostrophe stays.
    const std::string target = (dir.Path() / "it's the best.raw").string();
    {
        TModalScript script({Choose(1, true), SaveAs(target), WaitDone()});
        MixdownPlaylist(Instance(), Playlist({Tone("alone", 500, 262)}), Ms(0));
    }
    ASSERT_TRUE(std::filesystem::exists(target));
    std::ifstream arg(target + ".arg");
    std::stringstream text;
    text << arg.rdbuf();
    // The path contains spaces and an apostrophe. Splitting it at a space or letting the quote act
    // as shell syntax would give the script a different second argument.
    EXPECT_EQ(text.str(), target);
    // The encoder got the 44-byte header and the item's frames, within one block.
    const auto frames = static_cast<long>((std::filesystem::file_size(target) - 44) / 4);
    // 500 ms is 22050 frames, so anything from there to 22491 is accepted.
    EXPECT_GE(frames, Rate / 2);
    EXPECT_LE(frames, Rate / 2 + 441);
    // One item: no container, so no cue sheet though one was asked for.
    EXPECT_FALSE(std::filesystem::exists(target + ".cue"));

    // Replacing a file asks first; No goes back to the save dialog, which is then cancelled.
    {
        // Four windows this time: the chooser, the save dialog, the question about replacing the
        // file, and the save dialog again.
        TModalScript script({Choose(1, false),
                             [&](QWidget* w) {
                                 auto* save = qobject_cast<QFileDialog*>(w);
                                 ASSERT_NE(save, nullptr);
                                 save->selectFile(QString::fromStdString(target));
                                 // Accepted from a later event: the question is a window of its own.
                                 QTimer::singleShot(0, save, [save] { static_cast<QDialog*>(save)->accept(); });
                             },
                             [](QWidget* box) {
                                 auto* mb = qobject_cast<QMessageBox*>(box);
                                 ASSERT_NE(mb, nullptr);
                                 mb->button(QMessageBox::No)->click();
                             },
                             [](QWidget* w) {
                                 ASSERT_NE(qobject_cast<QFileDialog*>(w), nullptr);
                                 static_cast<QDialog*>(w)->reject();
                             }});
        MixdownPlaylist(Instance(), Playlist({Tone("again", 300, 262)}), Ms(0));
        // Exactly one message box appeared, the question about replacing the file.
        EXPECT_EQ(script.messages.size(), 1u);
    }
    // The file still has the size of the 500 ms render. Had the 300 ms tone replaced it, the file
    // would be smaller.
    EXPECT_EQ(std::filesystem::file_size(target), static_cast<std::uintmax_t>(frames * 4 + 44));
}

TEST_F(MixdownDialogsTest, AnEncoderThatFailsIsReportedAndNeverReadsDone) {
    const auto encoder = dir.Path() / "broken.sh";
    // The script reads its input to the end before it exits with 3, so the failure shows in the
    // exit code and not as a broken pipe during the render.
    std::ofstream(encoder) << "#!/bin/sh\ncat > /dev/null\nexit 3\n";
    std::filesystem::permissions(encoder, std::filesystem::perms::owner_all);
    WriteProfile("Broken", "raw", encoder.string() + " $FILENAME");
    // Throws away failures collected earlier, so the count below covers this run alone.
    test::TakeGuiFailures();
    {
        TModalScript script({Choose(1, false), SaveAs((dir.Path() / "broken.raw").string()), [](QWidget* w) {
                                 auto* form = dynamic_cast<TMixdownForm*>(w);
                                 ASSERT_NE(form, nullptr);
                                 QElapsedTimer hang;
                                 hang.start();
                                 // Waits for the session to finish and not for the text, because
                                 // "Done" must never appear here.
                                 while (!form->Session().Finished() && hang.elapsed() < 60000) {
                                     QApplication::processEvents(QEventLoop::AllEvents, 10);
                                 }
                                 // One more round lets events posted at the finish reach the
                                 // dialog before its text is checked.
                                 QApplication::processEvents();
                                 EXPECT_NE(form->TextLine()->text().toStdString(), "Done");
                                 // The button keeps "Cancel" after a failure, and clicking it
                                 // still closes the dialog.
                                 EXPECT_EQ(form->Button()->text().toStdString(), "Cancel");
                                 form->Button()->click();
                             }});
        MixdownPlaylist(Instance(), Playlist({Tone("short", 300, 262)}), Ms(0));
    }
    const std::vector<std::string> failures = test::TakeGuiFailures();
    // The failure is reported once, and its text names the encoder so the user can tell which
    // command went wrong.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("broken.sh"), std::string::npos) << failures[0];
    EXPECT_EQ(MixdownThreads(), 0);
}

TEST_F(MixdownDialogsTest, CancelDuringARenderClosesAndLeavesNothingRunning) {
    // Forty seconds of sound in total, so the render is still under way when the step presses
    // Cancel.
    Ref<IPlaylist> playlist = Playlist({Tone("long1", 20000, 200), Tone("long2", 20000, 300)});
    const std::string target = (dir.Path() / "cancelled.wav").string();
    {
        TModalScript script({Choose(0, true), SaveAs(target), [](QWidget* w) {
                                 auto* form = dynamic_cast<TMixdownForm*>(w);
                                 ASSERT_NE(form, nullptr);
                                 EXPECT_EQ(form->Button()->text().toStdString(), "Cancel");
                                 // Proves that the click interrupts a running render and does not
                                 // just close a finished one.
                                 EXPECT_TRUE(form->Session().Running());
                                 form->Button()->click();
                             }});
        MixdownPlaylist(Instance(), playlist, Ms(0));
    }
    test::DrainEvents(audio.Instance());
    // Cancelling has to stop the render thread as well as close the window.
    EXPECT_EQ(MixdownThreads(), 0);
    // A cue sheet was asked for in the chooser, but a cancelled render must not leave one.
    EXPECT_FALSE(std::filesystem::exists(target + ".cue"));
}

} // namespace
} // namespace ondavera
