#include "playlist_fixtures.h"

#include "core/lists/strings.h"
#include "core/services/recycle_bin_intf.h"
#include "core/settings/ini_configuration.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

Ref<IStrings> Names(std::initializer_list<std::string> names) {
    Ref<IStrings> list = TStringsAdapter::Create();
    for (const std::string& name : names) {
        list->Add(name);
    }
    return list;
}

using PlaylistModelTest = PlaylistTest;

TEST_F(PlaylistModelTest, HistoryCountsAndTheNextItem) {
    Ref<TPlaylist> list = ListOf({"A", "B", "C", "D"});
    const bool flags[] = {true, true, false, true};
    for (int i = 0; i < 4; ++i) {
        list->GetItem(i)->SetHistoryFlag(flags[i]);
    }
    EXPECT_EQ(list->GetHistoryCount(), 2);
    EXPECT_EQ(list->GetHistoryItemCount(), 3);

    EXPECT_EQ(list->GetNext(list->GetItem(1))->GetTitle(), "C");
    EXPECT_FALSE(list->GetNext(list->GetItem(3)));
    EXPECT_FALSE(list->GetNext(Silence("Elsewhere", 1)));
    EXPECT_THROW(list->GetBacktiming(4, btEstimated), EListError);
}

TEST_F(PlaylistModelTest, ItemChangesMergePerItemInTheOrderOfTheirLatestChange) {
    Ref<TPlaylist> list = ListOf({"A", "B"});
    Ref<IPlaylistItem> a = list->GetItem(0);
    Ref<IPlaylistItem> b = list->GetItem(1);
    Settle();
    Watch(list);

    list->BeginUpdate();
    list->ItemChanged(cdPIItemData, a->GetObjectID());
    list->ItemChanged(cdPIDuration, b->GetObjectID());
    list->ItemChanged(cdPIComment, a->GetObjectID());
    list->EndUpdate();
    Settle();
    // The list itself did not change: no "LIST_CHANGE".
    EXPECT_EQ(Notices({a, b}),
              (std::vector<std::string>{"PLAYLIST_ITEMCHANGE B 1", "PLAYLIST_ITEMCHANGE A 1032"}));

    // An edit of an item reaches the playlist's observers with the item's bits.
    b->SetComment("Live read");
    Settle();
    EXPECT_EQ(Notices({a, b}).back(), "PLAYLIST_ITEMCHANGE B 1024");
    EXPECT_EQ(Notices({a, b}).size(), 3u);
}

TEST_F(PlaylistModelTest, AnItemEditRunsTheTimingPassAgain) {
    Ref<TPlaylist> list = ListOf({"A", "B"}, 60);
    list->SetBaseTime(TDateTime(46000 + Clock(10, 0)));
    Settle();
    list->GetItem(0)->SetDuration(Sec(120));
    Settle();
    EXPECT_EQ(list->GetDuration(), Sec(180));
    EXPECT_NEAR(list->GetBacktiming(1, btEstimated).Value, 46000 + Clock(10, 2), 1e-8);
}

TEST_F(PlaylistModelTest, TheSameBaseTimeChangesNothing) {
    Ref<TPlaylist> list = ListOf({"A"});
    list->SetBaseTime(TDateTime(46000.25));
    Settle();
    Watch(list);
    list->SetBaseTime(TDateTime(46000.25));
    Settle();
    EXPECT_TRUE(Messages().empty());
    list->SetBaseTime(TDateTime(46000.5));
    Settle();
    EXPECT_EQ(Messages(), std::vector<std::string>{"LIST_CHANGE"});
    EXPECT_EQ(list->GetBacktiming(0, btEstimated).Value, 46000.5);
}

TEST_F(PlaylistModelTest, ASilentPlaylistPostsNothingAndStillTimesItsItems) {
    Ref<IPlaylist> list = NewTemporaryPlaylist(&instance_);
    list->AddObserver(recorder_->Handle());
    list->Add(Ref<IInterface>(Silence("A", 30)));
    list->GetItem(0)->SetComment("changed");
    Settle();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(list->GetDuration(), Sec(30));
}

TEST_F(PlaylistModelTest, TheRecycleBinKeepsItsNewestEntries) {
    auto config = MakeRef<TIniFileConfiguration>(dir_.Folder());
    instance_.SetConfig(Ref<IConfiguration>(config));
    struct Case {
        int size;
        std::vector<std::string> kept;
    };
    for (const Case& c :
         {Case{3, {"D", "C", "B"}}, Case{0, {"D", "C", "B", "A"}}, Case{-1, {"D", "C", "B", "A"}}}) {
        config->WriteInteger(ccMain, "Options", "RecycleBinSize", c.size);
        Ref<IPlaylist> bin = NewRecycleBin(&instance_);
        Ref<IPlaylistItem> oldest = Silence("A", 10);
        bin->Insert(0, Ref<IInterface>(oldest));
        for (const char* title : {"B", "C", "D"}) {
            bin->Insert(0, Ref<IInterface>(Silence(title, 10)));
        }
        EXPECT_EQ(Titles(bin), c.kept) << c.size;
        // What the bin let go is released with the update that trimmed it.
        EXPECT_EQ(dynamic_cast<TInterfacedObject*>(oldest.get())->RefCount(), c.size == 3 ? 1 : 2) << c.size;
        // The durations count only what the bin kept.
        EXPECT_EQ(bin->GetDuration(), Sec(10.0 * static_cast<double>(c.kept.size()))) << c.size;
    }
    instance_.SetConfig(nullptr);
    EXPECT_EQ(MakeRef<TRecycleBinPlaylist>(&instance_)->GetRecycleBinSize(), 100);
}

TEST_F(PlaylistModelTest, TheInstanceMakesItsRecycleBinThroughTheRegisteredCreator) {
    EXPECT_FALSE(CreateRecycleBin(&instance_));
    RegisterRecycleBinCreator();
    Ref<IPlaylist> bin = CreateRecycleBin(&instance_);
    SetRecycleBinCreator(nullptr);
    ASSERT_TRUE(bin);
    EXPECT_TRUE(dynamic_cast<TRecycleBinPlaylist*>(bin.get()));
}

TEST_F(PlaylistModelTest, ItemsShareTheLockOfThePlaylistThatHoldsThem) {
    Ref<TPlaylist> list = ListOf({"A"});
    Ref<IPlaylistItem> item = list->GetItem(0);
    // Another thread cannot edit the item while the playlist is held.
    list->BeginUpdate();
    std::atomic<bool> edited{false};
    std::thread editor([&] {
        item->SetTitle("B");
        edited = true;
    });
    for (int i = 0; i < 50 && !edited; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(edited);
    list->EndUpdate();
    editor.join();
    EXPECT_TRUE(edited);

    // Once out of the playlist it has a lock of its own again.
    list->Delete(0);
    list->BeginUpdate();
    item->SetTitle("C");
    list->EndUpdate();
}

TEST_F(PlaylistModelTest, RowsCutIntoTheBinWhileAutomationFillsItNeverDeadlock) {
    // A cut hands its rows to the recycle bin and then to a list of its own, while the
    // automation of another playlist recycles its rows into the same bin (which times and
    // trims what it holds). A hang here is the deadlock: the watchdog fails the test.
    auto config = MakeRef<TIniFileConfiguration>(dir_.Folder());
    config->WriteInteger(ccMain, "Options", "RecycleBinSize", 8);
    instance_.SetConfig(Ref<IConfiguration>(config));
    Ref<IPlaylist> bin = NewRecycleBin(&instance_);
    constexpr int rounds = 300;
    constexpr int rowsPerCut = 4;
    std::vector<std::vector<Ref<IInterface>>> cuts(rounds);
    for (auto& cut : cuts) {
        for (int i = 0; i < rowsPerCut; ++i) {
            cut.push_back(Ref<IInterface>(Silence("cut", 1)));
        }
    }
    std::vector<Ref<IInterface>> played;
    for (int i = 0; i < 2000; ++i) {
        played.push_back(Ref<IInterface>(Silence("played", 1)));
    }
    std::atomic<bool> done{false};
    std::atomic<int> cutCount{0};
    std::thread automation([&] {
        for (std::size_t n = 0; !done.load(); n = (n + 1) % played.size()) {
            UpdateScope update(*bin);
            bin->Insert(0, played[n]);
            update.End();
        }
    });
    std::thread presenter([&] {
        for (const auto& cut : cuts) {
            UpdateScope update(*bin);
            for (std::size_t i = 0; i < cut.size(); ++i) {
                bin->Insert(static_cast<int>(i), cut[i]);
            }
            update.End();
            Ref<IPlaylist> taken = NewTemporaryPlaylist(&instance_);
            AddInOneUpdate(*taken, cut);
            if (taken->GetCount() == rowsPerCut) {
                ++cutCount;
            }
        }
        done = true;
    });
    for (int waited = 0; !done.load() && waited < 600; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.load()) {
        ADD_FAILURE() << "cutting rows while the bin is filled deadlocked";
        std::fflush(stdout);
        std::_Exit(1);
    }
    presenter.join();
    automation.join();
    EXPECT_EQ(cutCount.load(), rounds);
    EXPECT_EQ(bin->GetCount(), 8);
    instance_.SetConfig(nullptr);
}

// A playlist that takes over lists loaded elsewhere, as a load from a file does.
class TTakingPlaylist final : public TPlaylist {
public:
    using TPlaylist::TPlaylist;
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTakingPlaylist)
    void Take(Ref<IPlaylist> list) { TakeLoadedPlaylist(std::move(list)); }
};

TEST_F(PlaylistModelTest, TakingALoadedListWhileItsItemChangesAreDeliveredNeverDeadlocks) {
    // Changes of the loaded list's items keep its queue busy on the dispatcher's thread while
    // its items move; a hang here is the deadlock (the test's time-out catches it).
    Ref<TTakingPlaylist> target = MakeRef<TTakingPlaylist>(&instance_);
    for (int round = 0; round < 200; ++round) {
        Ref<TPlaylist> loaded = NewList();
        std::vector<Ref<IPlaylistItem>> items;
        for (int i = 0; i < 20; ++i) {
            items.push_back(Silence("S" + std::to_string(i), 1));
            loaded->Add(Ref<IInterface>(items.back()));
        }
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            for (int n = 0; !stop.load(); ++n) {
                items[static_cast<std::size_t>(n) % items.size()]->SetComment(std::to_string(n));
            }
        });
        target->Take(Ref<IPlaylist>(loaded));
        loaded = nullptr;
        stop = true;
        editor.join();
        ASSERT_EQ(target->GetCount(), 20);
    }
    Settle();
    // The moved items report to their new list only.
    Watch(target);
    target->GetItem(0)->SetComment("last");
    Settle();
    EXPECT_EQ(Notices({target->GetItem(0)}).back(), "PLAYLIST_ITEMCHANGE S0 1024");
}

// ----- files and folders -----------------------------------------------------------------

TEST_F(PlaylistModelTest, AFolderIsInsertedInNameOrderWithItsSubFoldersInPlace) {
    const fs::path top = dir_.Path() / "music";
    fs::create_directories(top / "c");
    for (const char* name : {"b.mp3", "A.mp3", "a.mp3", ".hidden.mp3", "b.mp3.vqm", "cover.jpg", "Thumbs.db"}) {
        Touch(top / name);
    }
    Touch(top / "c" / "d.mp3");
    fs::create_directories(top / ".trash");
    Touch(top / ".trash" / "old.mp3");
    Ref<IStrings> extensions = TStringsAdapter::Create();
    extensions->Add(".mp3");
    instance_.SetSupportedFileExtensions(extensions);
    // Links that lead back up would expand the folder for ever.
    fs::create_directory_symlink(top, top / "c" / "up");
    fs::create_directory_symlink(top / "c", top / "c" / "self");

    Ref<TPlaylist> list = ListOf({"first", "last"});
    // Names that differ only in case are both kept; hidden entries, pictures and metadata
    // files are not sound.
    EXPECT_EQ(list->InsertDirectory(1, top.string()), 4);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"first", "A.mp3", "a.mp3", "b.mp3", "d.mp3", "last"}));

    // Named folders expand in place too, each at the place of its name. From "c", the link
    // up is a folder like any other: it is expanded, but "c" inside it is not again.
    Ref<TPlaylist> other = NewList();
    EXPECT_EQ(other->InsertFiles(
                  0, Names({(top / "b.mp3").string(), (top / "c").string(), (top / "A.mp3").string()})),
              6);
    EXPECT_EQ(Titles(other),
              (std::vector<std::string>{"b.mp3", "d.mp3", "A.mp3", "a.mp3", "b.mp3", "A.mp3"}));
}

// Letter case does not order a folder's names: "C" comes after "b", as a listing shows them.
TEST_F(PlaylistModelTest, AFolderIsSortedRegardlessOfLetterCase) {
    const fs::path top = dir_.Path() / "mixed";
    fs::create_directories(top);
    for (const char* name : {"b.mp3", "C.mp3", "a.mp3", "B.mp3"}) {
        Touch(top / name);
    }
    Ref<TPlaylist> list = NewList();
    EXPECT_EQ(list->InsertDirectory(0, top.string()), 4);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"a.mp3", "B.mp3", "b.mp3", "C.mp3"}));
}

TEST_F(PlaylistModelTest, AFailingFileStopsTheInsertionAndKeepsWhatCameBefore) {
    Ref<TPlaylist> list = NewList();
    Watch(list);
    EXPECT_EQ(Failure([&] {
                  list->InsertFiles(0, Names({"/x/one.mp3", "/x/bad.mp3", "/x/two.mp3"}));
              }),
              "cannot read bad.mp3");
    EXPECT_EQ(Titles(list), std::vector<std::string>{"one.mp3"});
    Settle();
    // Inserted in one update.
    EXPECT_EQ(Messages(), std::vector<std::string>{"LIST_CHANGE"});

    SetItemFromFileCreator(nullptr);
    EXPECT_EQ(Failure([&] { list->InsertFile(0, "/x/song.mp3"); }),
              "Error loading /x/song.mp3: no playlist item class can read files");
}

TEST_F(PlaylistModelTest, APlaylistFileIsInsertedItemByItem) {
    const std::string file = dir_.Folder() + "show.vqp";
    ListOf({"X", "Y"})->SaveToFile(file);
    Ref<TPlaylist> list = ListOf({"A", "B"});
    EXPECT_EQ(list->InsertFile(1, file), 2);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"A", "X", "Y", "B"}));
    EXPECT_EQ(list->InsertFile(4, dir_.Folder() + "song.mp3"), 1);
    EXPECT_EQ(Titles(list).back(), "song.mp3");
}

// An item whose check answers what the test set, counting the checks.
class TCheckedItem final : public TCueablePlaylistItem {
public:
    explicit TCheckedItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TCheckedItem)
    bool ErrorCheck() override {
        ++checks;
        return passes;
    }
    bool passes = true;
    int checks = 0;
};

TEST_F(PlaylistModelTest, ErrorCheckAsksEveryItemAndPassesOnlyWhenAllDo) {
    Ref<TPlaylist> list = NewList();
    std::vector<Ref<TCheckedItem>> items;
    for (bool passes : {true, false, true}) {
        items.push_back(MakeRef<TCheckedItem>(&instance_));
        items.back()->passes = passes;
        list->Add(Ref<IInterface>(items.back()));
    }
    EXPECT_FALSE(list->ErrorCheck());
    for (const auto& item : items) {
        EXPECT_EQ(item->checks, 1);
    }
    items[1]->passes = true;
    EXPECT_TRUE(list->ErrorCheck());
}

} // namespace
} // namespace ondavera::test
