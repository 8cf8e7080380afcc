// Work that reads many files and is called off as the program ends stops at the next file it
// looks up: a list read only partly never reaches a playlist, a check marks no item as
// failing, and an action list runs no emergency actions for it.

#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/platform/slow_paths.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/core_classes.h"
#include "playlist/files/file_import.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "playlist/storage/digas_storage.h"
#include "support/fake_database.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ondavera::test {
namespace {

namespace fs = std::filesystem;

// A database that knows every file. It is asked once per file the import looks up, after the
// look-up's own check: the work is called off once it has answered `cancelAfter` of them.
class TCountingDatabase final : public TFakeDatabase {
public:
    TCountingDatabase(IInstanceData* instance, std::atomic<int>& flag)
        : TFakeDatabase(instance), instance_(instance), flag_(flag) {}
    std::string GetUniqueID() override { return "Counting"; }
    // Announces the reverse look-up, the ability through which an import asks this database about
    // each file name.
    TDatabaseCapabilities GetCapabilities() override {
        TDatabaseCapabilities capabilities;
        capabilities.Include(dcReverseLookup);
        return capabilities;
    }
    Ref<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
        looked.push_back(iFilename);
        // The name is already counted, so with cancelAfter at 2 the second look-up sets the flag
        // and still returns its item; a third must not come. At 0 the test is never true, since
        // there is at least one name by now.
        if (looked.size() == cancelAfter) {
            flag_.store(LookupCancel, std::memory_order_release);
        }
        Ref<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance_);
        item->SetFilename(iFilename);
        return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
    }

    std::vector<std::string> looked;
    // Set by the test before each piece of work; 0 means the work is never called off from here.
    std::size_t cancelAfter = 0;

private:
    IInstanceData* instance_;
    // Refers to the fixture's flag, which therefore has to outlive the database.
    std::atomic<int>& flag_;
};

class TCalledOffInstance final : public TServiceInstance {
public:
    // The list is made first; the model and the core classes are then registered so that playlists
    // and their items can be created from this instance.
    TCalledOffInstance() : databases_(MakeRef<TDatabaseList>(this)) {
        InstallPlaylistModel();
        RegisterCoreClasses(Factory());
    }
    // Databases keep a plain pointer to the instance, so the list lets go of them while the
    // instance still exists.
    ~TCalledOffInstance() override { databases_->Clear(); }
    Ref<IDatabaseList> GetDatabases() override { return Ref<IDatabaseList>(databases_); }
    void AddDatabase(const Ref<IDatabase>& database) { databases_->Add(Ref<IInterface>(database)); }

private:
    Ref<TDatabaseList> databases_;
};

class CalledOffImportTest : public ::testing::Test {
protected:
    CalledOffImportTest() {
        // The module has to be running before a DigAS show can be loaded, and the destructor
        // finalizes it.
        digas_ = MakeRef<TDigASModule>(&instance_);
        digas_->Initialize();
        database_ = MakeRef<TCountingDatabase>(&instance_, flag_);
        instance_.AddDatabase(Ref<IDatabase>(database_));
        // This thread stands for a playlist's file thread.
        SetLookupFlag(&flag_);
    }
    ~CalledOffImportTest() override {
        // The look-up code holds only a pointer to the flag, so it is taken back before the member
        // goes away.
        SetLookupFlag(nullptr);
        digas_->Finalize();
    }

    // Creates missing folders on the way and writes in binary, so line ends stay as given. Returns
    // the full path, ready to be loaded.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_.Path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // A playlist holding one item that work called off must leave alone.
    Ref<IPlaylist> Kept() {
        Ref<IPlaylist> playlist = NewPlaylist(&instance_);
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_.Factory().CreateDummyPlaylistItem());
        item->SetTitle("kept");
        playlist->Add(Ref<IInterface>(item));
        return playlist;
    }
    static std::vector<std::string> Titles(const Ref<IPlaylist>& playlist) {
        std::vector<std::string> titles;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            titles.push_back(playlist->GetItem(i)->GetTitle());
        }
        return titles;
    }

    TCalledOffInstance instance_;
    TTempDir dir_;
    // Declared before the database that refers to it, so it is destroyed after it.
    std::atomic<int> flag_{LookupGoOn};
    Ref<TDigASModule> digas_;
    Ref<TCountingDatabase> database_;
};

TEST_F(CalledOffImportTest, AListCalledOffAfterSomeEntriesStopsThereAndThePlaylistStaysAsItWas) {
    std::string m3u = "#EXTM3U\n";
    std::string show = "<?xml version=\"1.0\"?>\n<SHOW NAME=\"Morning\">\n";
    // Six entries are more than any case lets through, so there is always a next file at which the
    // work can stop. Only the copies in "folder" are really written, because inserting a folder
    // needs files to find; the list entries are just names.
    for (int i = 1; i <= 6; ++i) {
        const std::string file = "audio/" + std::to_string(i) + ".mp3";
        m3u += file + "\n";
        show += "  <ITEM><AUDIO><FILENAME>" + file + "</FILENAME></AUDIO><TITLE>t</TITLE></ITEM>\n";
        Write("folder/" + std::to_string(i) + ".mp3", "");
    }
    show += "</SHOW>\n";
    const std::string list = Write("list.m3u", m3u);
    const std::string shown = Write("show.xml", show);
    // The included list is the outer list's last line: nothing after it would stop the outer.
    const std::string outer = Write("outer.m3u", "audio/0.mp3\n#Ondavera INCLUDE list.m3u\n");
    const std::string folder = (dir_.Path() / "folder").string();
    struct Case {
        const char* what;
        std::function<void(IPlaylist&)> work;
        std::size_t cancelAfter;
    };
    // The last number is the look-up that calls the work off. For the outer list it is 3: its own
    // audio/0.mp3 is the first, and the included list's first two entries are the second and
    // third, so the stop falls inside the included list and has to carry on out through the outer
    // one.
    const std::vector<Case> cases = {
        {"M3U list", [&](IPlaylist& p) { p.LoadFromFile(list); }, 2},
        {"M3U list whose last line includes one", [&](IPlaylist& p) { p.LoadFromFile(outer); }, 3},
        {"DigAS show", [&](IPlaylist& p) { p.LoadFromFile(shown); }, 2},
        {"folder inserted", [&](IPlaylist& p) { p.InsertDirectory(0, folder); }, 2},
        {"M3U list inserted", [&](IPlaylist& p) { p.InsertFile(0, list); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the flag set and its names recorded; without this reset the next
        // one would stop before its first file.
        flag_.store(LookupGoOn);
        database_->looked.clear();
        database_->cancelAfter = c.cancelAfter;
        Ref<IPlaylist> playlist = Kept();
        // Being called off shows as an exception of its own, so a caller cannot take a partly read
        // list for a complete one.
        EXPECT_THROW(c.work(*playlist), ECancelled);
        // Entries are read before the stop in every case, and none of them may show up beside the
        // kept item.
        EXPECT_EQ(Titles(playlist), std::vector<std::string>{"kept"});
        // No file is looked up once the work is called off.
        EXPECT_EQ(database_->looked.size(), c.cancelAfter);
    }
}

TEST_F(CalledOffImportTest, ACalledOffCheckMarksNoItemAsFailing) {
    Ref<IPlaylist> playlist = NewPlaylist(&instance_);
    for (const char* name : {"/share/a.mp3", "/share/b.mp3"}) {
        Ref<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(&instance_);
        item->SetFilename(name);
        playlist->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    }
    // Set before the check begins, so already the first item meets it.
    flag_.store(LookupCancel);
    EXPECT_THROW(playlist->ErrorCheck(), ECancelled);
    for (int i = 0; i < playlist->GetCount(); ++i) {
        // A failed check disables an item; a check that was called off has found nothing out, so
        // both must stay enabled.
        EXPECT_FALSE(playlist->GetItem(i)->GetDisabled()) << i;
    }
}

// Shared by the two action classes below and cleared by the test before it runs the list.
std::vector<std::string> actionsRun;

// Looks its title up as a file, as the actions that load lists or files do.
class TFileAction final : public TBaseAction {
public:
    explicit TFileAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestFile")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TFileAction)
    static std::string GetClassDescription() { return "File"; }

protected:
    void DoExecute(int, int) override {
        // Throws once the work is called off, so the line below is reached only by an action that
        // was allowed to go on.
        WaitIfSlowPath(GetTitle());
        actionsRun.push_back(GetTitle());
    }
};

class TEmergencyFileAction final : public TBaseAction, public virtual IEmergencyAction {
public:
    explicit TEmergencyFileAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestEmergencyFile")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEmergencyFileAction)
    static std::string GetClassDescription() { return "Emergency"; }

protected:
    // Looks up no file and so would not notice the flag: if the list ran it, it would leave its
    // line in actionsRun.
    void DoExecute(int, int) override { actionsRun.push_back("emergency " + GetTitle()); }
};

TEST_F(CalledOffImportTest, ACalledOffActionListStopsAndRunsNoEmergencyActions) {
    Ref<TActionList> list = MakeRef<TActionList>(&instance_);
    for (Ref<IAction> action : {Ref<IAction>(MakeRef<TFileAction>(&instance_)),
                                Ref<IAction>(MakeRef<TFileAction>(&instance_)),
                                Ref<IAction>(MakeRef<TEmergencyFileAction>(&instance_))}) {
        action->SetTitle("/share/list.m3u");
        list->Add(action);
    }
    actionsRun.clear();
    flag_.store(LookupCancel);
    // Unlike an ordinary failure, which is logged and brings in the emergency actions, being
    // called off leaves Execute as an exception and ends the list at the first action.
    EXPECT_THROW(list->Execute(0, 0), ECancelled);
    // The streamed part is evaluated only when the expectation fails, so front is never called on
    // an empty vector.
    EXPECT_TRUE(actionsRun.empty()) << actionsRun.front();
}

} // namespace
} // namespace ondavera::test
