/*
 * Exercises turning dropped file names into a playlist, both through DroppedFilesToPlaylist and by
 * running TPrepareFilesForm directly. The fixture installs ItemFromName as the item creator, so a
 * file's name alone decides whether it yields a titled dummy, throws, or blocks. Test bodies and
 * creator communicate through two atomics and rootFolder, which the fixture constructor sets
 * afresh before each test. The tests cover the order of expansion, a failure halfway, cancelling
 * while a file is in hand, and the GUI thread staying responsive under a large batch.
 */
#include "gui/lists/prepare_files.h"
#include "gui/support/modal_script.h"
#include "list_fixture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ondavera {
namespace {

using TTitles = std::vector<std::string>;
namespace fs = std::filesystem;

// Items made from files by name alone: "broken" names cannot be made, "slow" ones wait
// until the test lets them go.
std::atomic<bool> slowEntered{false};
// Must become true in any test that uses a "slow" name, otherwise the creator spins forever.
std::atomic<bool> slowReleased{false};
// A plain string that ItemFromName reads during a run, so it is set only in the fixture
// constructor, before a run can start.
std::string rootFolder;

Ref<IPlaylistItem> ItemFromName(IInstanceData* instance, const std::string& fileName) {
    const std::string name = fs::path(fileName).filename().string();
    // Only the last path component is matched, so a folder called "slow" or "broken" has no
    // effect.
    if (name.find("broken") != std::string::npos) {
        throw EOndavera("Error loading " + name + ": unreadable");
    }
    if (name.find("slow") != std::string::npos) {
        // Raised before the wait starts, which tells the test that this file is now in hand.
        slowEntered = true;
        while (!slowReleased) {
            std::this_thread::yield();
        }
    }
    auto item = Ref<IPlaylistItem>(MakeRef<TDummyPlaylistItem>(instance));
    // Titles are relative to the temporary folder so that tests can spell them out: with root
    // "/tmp/t/", "/tmp/t/music/a.mp3" becomes "music/a.mp3". Paths outside the root stay whole.
    const std::string shown = fileName.rfind(rootFolder, 0) == 0 ? fileName.substr(rootFolder.size()) : fileName;
    item->SetTitle(shown);
    return item;
}

class PrepareFilesTest : public ::testing::Test, public test::TListFixture {
protected:
    PrepareFilesTest() {
        SetItemFromFileCreator(&ItemFromName);
        rootFolder = dir.Folder();
        slowEntered = false;
        slowReleased = false;
    }
    ~PrepareFilesTest() override { InstallPlaylistModel(); }

    // Creates missing parent folders too, and returns the full path. The content is a placeholder,
    // since ItemFromName never opens the file.
    std::string File(const std::string& name) {
        const fs::path path = dir.Path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path.string();
    }
    // Also works for a folder that already exists, in which case it just supplies the path.
    std::string Folder(const std::string& name) {
        fs::create_directories(dir.Path() / name);
        return (dir.Path() / name).string();
    }

    test::TTempDir dir;
};

TEST_F(PrepareFilesTest, FoldersExpandInPlaceInNameOrderAndLinksBackUpEndTheWalk) {
    File("music/b.mp3");
    File("music/.hidden.mp3");
    File("music/Sub/x.mp3");
    File("music/Sub/y.mp3");
    File("music/a.mp3");
    File("music/C.mp3");
    Folder("music/empty");
    // The link points at its own ancestor, so a walk that followed it would go through
    // music/Sub/loop/Sub/loop without end or list files twice.
    fs::create_directory_symlink(dir.Path() / "music", dir.Path() / "music/Sub/loop");
    const std::string after = File("after.mp3");
    Ref<IPlaylist> result = DroppedFilesToPlaylist(&instance, {Folder("music"), after});
    // C.mp3 after b.mp3 shows that case is ignored; byte order would put it first. after.mp3 comes
    // last because the dropped entries keep their own order.
    EXPECT_EQ(Titles(result), (TTitles{"music/.hidden.mp3", "music/a.mp3", "music/b.mp3", "music/C.mp3",
                                       "music/Sub/x.mp3", "music/Sub/y.mp3", "after.mp3"}));
    EXPECT_TRUE(test::TakeGuiFailures().empty());

    // Nothing but empty folders: an empty list, closed with OK.
    TPrepareFilesForm form(nullptr, {Folder("none/one"), Folder("none/two")}, instance.GetFactory());
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Result()->GetCount(), 0);
}

TEST_F(PrepareFilesTest, AFileThatCannotBeAddedEndsTheRunKeepsTheEarlierFilesAndIsShown) {
    const TTitles names{"one.mp3", "two.mp3", "broken.mp3", "three.mp3"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(File(name));
    }
    TPrepareFilesForm form(nullptr, files, instance.GetFactory());
    // The failure still closes the dialog with OK, so a caller receives the two files made before
    // broken.mp3; three.mp3 is never reached.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(Titles(form.Result()), (TTitles{"one.mp3", "two.mp3"}));
    EXPECT_NE(form.Error().find("broken.mp3"), std::string::npos);
    const std::vector<std::string> failures = test::TakeGuiFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Error loading broken.mp3"), std::string::npos);
}

TEST_F(PrepareFilesTest, CancelAddsNothingAndTheFileInHandFinishes) {
    const std::vector<std::string> files{File("one.mp3"), File("slow.mp3"), File("three.mp3")};
    test::TModalScript script({[&](QWidget* modal) {
        // Wait for the worker to reach the slow file, then cancel while it is on it.
        while (!slowEntered) {
            std::this_thread::yield();
        }
        auto* form = static_cast<TPrepareFilesForm*>(modal);
        test::SaveScreenshot(*form, "running");
        // The click comes before the release. The other way round, the worker could finish
        // slow.mp3 and three.mp3 before the cancel arrived.
        form->CancelButton()->click();
        slowReleased = true;
    }});
    Ref<IPlaylist> result = DroppedFilesToPlaylist(&instance, files);
    // Even one.mp3, which was finished before the cancel, is dropped.
    EXPECT_EQ(result->GetCount(), 0);
    EXPECT_TRUE(test::TakeGuiFailures().empty());
}

TEST_F(PrepareFilesTest, TenThousandFilesAreAddedWhileTheWindowKeepsServingEvents) {
    std::vector<std::string> files;
    for (int i = 0; i < 10000; ++i) {
        // Starting at 10000 keeps every number at five digits, so name order equals numeric order
        // and index 9999 is track19999. The files are never created on disk.
        files.push_back(rootFolder + "batch/track" + std::to_string(10000 + i) + ".mp3");
    }
    // A ticking timer measures the longest time the GUI thread did not get to it.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The gap between two ticks includes the timer's own 2 ms interval.
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    QString shown;
    QTimer peek;
    QObject::connect(&peek, &QTimer::timeout, [&] {
        if (auto* form = dynamic_cast<TPrepareFilesForm*>(QApplication::activeModalWidget())) {
            if (shown.isEmpty() && !form->FilenamePanel()->text().isEmpty()) {
                shown = form->FilenamePanel()->text();
                test::SaveScreenshot(*form, "busy");
            }
        }
    });
    clock.start();
    watchdog.start(2);
    peek.start(1);
    Ref<IPlaylist> result = DroppedFilesToPlaylist(&instance, files);
    watchdog.stop();
    EXPECT_EQ(result->GetCount(), 10000);
    EXPECT_EQ(Query<IPlaylistItem>(result->GetListItem(9999))->GetTitle(), "batch/track19999.mp3");
    // Ticks can only arrive if the event loop ran during the call; the stall length is printed but
    // has no limit asserted.
    EXPECT_GT(ticks, 0);
    std::printf("[ figures ] 10000 files added in %lld ms; longest GUI thread stall %lld ms over %d ticks\n",
                static_cast<long long>(clock.elapsed()), static_cast<long long>(longest), ticks);
}

} // namespace
} // namespace ondavera
