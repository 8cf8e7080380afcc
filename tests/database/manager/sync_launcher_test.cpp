#include "audio/files/bass_file_type_handler.h"
#include "core/instance/database_list.h"
#include "database/manager/launcher.h"
#include "database/manager/manager_common.h"
#include "database/manager/storage_admin.h"
#include "database/manager/storage_mounts.h"
#include "database/manager/storage_sync.h"
#include "playlist/files/mp3_file_type_handler.h"
#include "playlist/items/file_item.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"
#include "manager_fixture.h"
#include "other_program.h"
#include "scripted_prompts.h"
#include "support/child_process.h"
#include "support/stereo_wav.h"
#include "support/temp_dir.h"

#include "core/lists/strings.h"
#include "core/object/retry_notice.h"
#include "database/ondavera_db_forms.h"
#include "core/settings/ini_configuration.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace ondavera {
namespace {

namespace fs = std::filesystem;
using test::ManagerTest;
using test::TForm;
using test::TScriptedPrompts;

void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
}

std::string Three(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

// Mounts made for a test (they need root's rights); each is taken away again however the test
// ends.
class TMounts {
public:
    TMounts() = default;
    TMounts(const TMounts&) = delete;
    TMounts& operator=(const TMounts&) = delete;
    ~TMounts() {
        while (!points_.empty()) {
            Unmount(points_.back());
        }
    }
    // A disk of its own at `at`, holding a copy of `from`; `source` names the disk.
    bool Disk(const std::string& at, const std::string& from, const std::string& source = "ondavera-test") {
        if (!Mount(source, at, "tmpfs", 0)) {
            return false;
        }
        fs::copy(from, at, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return true;
    }
    // `from` seen at `at` as well, on the same file system.
    bool Bind(const std::string& at, const std::string& from) { return Mount(from, at, nullptr, MS_BIND); }
    void Unmount(const std::string& at) {
        ::umount2(at.c_str(), MNT_DETACH);
        points_.erase(std::remove(points_.begin(), points_.end(), at), points_.end());
    }
    // Why the last mount failed.
    std::string error;

private:
    bool Mount(const std::string& source, const std::string& at, const char* type, unsigned long flags) {
        if (::mount(source.c_str(), at.c_str(), type, flags, nullptr) != 0) {
            error = std::string(std::strerror(errno)) +
                    " (the mount tests need root's rights outside a user namespace)";
            return false;
        }
        points_.push_back(at);
        return true;
    }
    std::vector<std::string> points_;
};

// A storage folder of 200 audio files, 190 of them known to the database (one under a name
// with "\"), two known files gone, and things the scan must pass by.
// This computer has accepted the storage's folders as they are.
class StorageSyncTest : public ManagerTest {
protected:
    static constexpr const char* FolderQuestion =
        "\n\nAccept these folders as they are now and scan again? Do so only when their disks and shares are "
        "mounted and the folders were renamed, emptied or deleted on purpose: files missing from them will then be "
        "offered for deletion, and \"Fix Renamed File\" can pair each with its new name.";
    void SetUp() override {
        ManagerTest::SetUp();
        root = instance.dir.Folder() + "music";
        Ref<IStrings> extensions = TStringsAdapter::Create();
        extensions->Add(".wav");
        extensions->Add(".mp3");
        instance.SetSupportedFileExtensions(extensions);

        std::string items;
        std::string names;
        auto known = [&](int item, const std::string& name) {
            items += (items.empty() ? "" : ", ") + ("(" + std::to_string(item) + ", 't', 'Dummy')");
            names += (names.empty() ? "" : ", ") + ("(" + std::to_string(item) + ", 1, '" + name + "')");
        };
        for (int i = 0; i < 100; ++i) {
            Touch(root + "/a/track" + Three(i) + ".wav");
            known(100 + i, "a/track" + Three(i) + ".wav");
        }
        for (int i = 0; i < 90; ++i) {
            Touch(root + "/b/c/song" + Three(i) + ".MP3");
            known(200 + i, i == 89 ? "b\\c\\song089.MP3" : "b/c/song" + Three(i) + ".MP3");
        }
        for (int i = 0; i < 10; ++i) {
            test::WriteMonoSineWav16(root + "/new" + Three(i) + ".wav", 8000, 800, 440.0, 0.5);
        }
        known(300, "a/old1.wav");
        known(301, "b/c/old2.wav");
        Touch(root + "/.AppleDouble/hidden.wav");
        Touch(root + "/a/.appledouble/hidden2.wav");
        Touch(root + "/notes.txt");
        Touch(root + "/a/cover.jpg");
        // A link back up the tree: followed once it would be read forever.
        fs::create_directory_symlink("..", root + "/b/loop");
        own->Exec("INSERT INTO items (idx, title, xmltype) VALUES " + items);
        own->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '" +
                  root + "')");
        own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES " + names);
        db->UpdateStorages();
        sync = std::make_unique<TDBStorageSync>(&instance, Ref<IOndaveraDB>(db), 1, prompts);
        ScanNow();
        sync->AcceptFolders();
        folders.clear();
    }
    void TearDown() override {
        sync.reset();
        ManagerTest::TearDown();
    }
    // The storage's files moved to `disk`; the storage folder keeps 15 of them, as what lies
    // under a mount point.
    void LeaveUnderMountPoint(const std::string& disk) {
        fs::rename(root, disk);
        fs::create_directories(root + "/a");
        for (int i = 0; i < 15; ++i) {
            fs::copy_file(disk + "/a/track" + Three(i) + ".wav", root + "/a/track" + Three(i) + ".wav");
        }
    }
    // The station answers Yes to the question of a skipping scan, and the dialog scans again.
    void AcceptAndScanAgain() {
        prompts.confirmAnswer = true;
        ASSERT_TRUE(sync->ReportSkipped());
        ScanNow();
    }
    // The names offered for deletion, sorted.
    std::set<std::string> Offered() {
        std::set<std::string> names;
        for (const auto& file : sync->Missing()) {
            names.insert(file.Name);
        }
        return names;
    }
    std::vector<std::string> SkippedFolders() {
        std::vector<std::string> names;
        for (const auto& skip : sync->Skipped()) {
            names.push_back(skip.Folder);
        }
        return names;
    }
    void ScanNow() {
        sync->ReadKnown();
        sync->StartScan([this](const std::string& folder, int) { folders.push_back(folder); }, nullptr);
        sync->WaitScan();
    }
    // `count` more new files, in a folder of their own.
    void AddFiles(int count) {
        fs::create_directories(root + "/bulk");
        for (int i = 0; i < count; ++i) {
            fs::copy_file(root + "/new000.wav", root + "/bulk/f" + Three(i) + ".wav");
        }
    }
    TDBStorageSync::TCallbacks Callbacks() {
        return {[this](const std::string& panel0, const std::string&) { status.push_back(panel0); },
                [](int, int) {},
                [this] {
                    if (cancelAfter > 0 && --cancelAfter == 0) {
                        sync->Cancel();
                    }
                }};
    }

    std::string root;
    TScriptedPrompts prompts;
    std::unique_ptr<TDBStorageSync> sync;
    std::vector<std::string> folders;
    std::vector<std::string> status;
    int cancelAfter = 0;
};

TEST_P(StorageSyncTest, ScanFindsNewAndMissingFilesBreadthFirst) {
    EXPECT_EQ(sync->Caption(), "Synchronize Storage - Main");
    ScanNow();
    EXPECT_FALSE(sync->Scanning());
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back("new" + Three(i) + ".wav");
    }
    EXPECT_EQ(sync->NewFiles(), expected);
    ASSERT_EQ(sync->Missing().size(), 2u);
    EXPECT_EQ(sync->Missing()[0].Name, "a/old1.wav");
    EXPECT_EQ(sync->Missing()[1].Item, 301);
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
    // Breadth first, each folder once; the link back to the root is not read again.
    std::set<std::string> folderSet(folders.begin(), folders.end());
    EXPECT_EQ(folderSet.size(), folders.size());
    EXPECT_EQ(folders.front(), "");
    EXPECT_EQ(folderSet, (std::set<std::string>{"", "a/", "b/", "b/c/"}));
    EXPECT_EQ(folders.back(), "b/c/");

    // Every node starts selected; "Select all" follows the selection.
    EXPECT_EQ(sync->SelectAllState(TDBStorageSync::slNew), TDBStorageSync::csChecked);
    EXPECT_FALSE(sync->FixEnabled());
    sync->Select(TDBStorageSync::slNew, 3, false);
    EXPECT_EQ(sync->SelectAllState(TDBStorageSync::slNew), TDBStorageSync::csGrayed);
    sync->SelectAll(TDBStorageSync::slNew, TDBStorageSync::csUnchecked);
    EXPECT_EQ(sync->SelectAllState(TDBStorageSync::slNew), TDBStorageSync::csUnchecked);
    EXPECT_FALSE(sync->ImportEnabled());
    sync->Select(TDBStorageSync::slNew, 4, true);
    // Two missing files selected: still no fix.
    EXPECT_FALSE(sync->FixEnabled());
    sync->Select(TDBStorageSync::slMissing, 0, false);
    ASSERT_TRUE(sync->FixEnabled());
    sync->FixRenamed();
    EXPECT_EQ(own->Value("SELECT filename FROM item_filenames WHERE item=301"), "new004.wav");
    EXPECT_EQ(sync->NewFiles().size(), 9u);
    EXPECT_EQ(sync->Missing().size(), 1u);

    // The remaining missing file's item goes after the question.
    prompts.confirmAnswer = false;
    sync->SelectAll(TDBStorageSync::slMissing, TDBStorageSync::csChecked);
    EXPECT_EQ(sync->DeleteMissing(Callbacks()), "");
    EXPECT_EQ(own->Count("items", "idx=300"), 1);
    prompts.confirmAnswer = true;
    EXPECT_EQ(sync->DeleteMissing(Callbacks()), "1 items deleted");
    EXPECT_EQ(own->Count("items", "idx=300"), 0);
    EXPECT_EQ(own->Count("item_filenames", "item=300"), 0);
    EXPECT_TRUE(sync->Missing().empty());
    EXPECT_EQ(status.front(), "Deleting...");
}

// The dialog going away mid-scan tells the worker to stop and waits for it: the test ends, and
// the thread sanitizer sees the lists handed over cleanly.
TEST_P(StorageSyncTest, ClosingDuringAScanStopsTheWorker) {
    for (int i = 0; i < 300; ++i) {
        fs::create_directories(root + "/many/f" + Three(i) + "/g");
    }
    sync->ReadKnown();
    sync->StartScan(nullptr, nullptr);
    sync.reset();
}

TEST_P(StorageSyncTest, ImportAddsSelectedFilesAndStopsWhenCancelled) {
    own->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (9, 1, NULL, 'Imported')");
    ScanNow();
    TDBStorageSync::TImportOptions options;
    options.Type = pitJingle;
    options.Folder = 9;
    // A file the database refuses keeps its node, with the error.
    Refuse("refuse_name", "INSERT", "item_filenames", "NEW.filename='new001.wav'");
    cancelAfter = 2 * 3; // two calls per file: cancelled while the third is taken
    const std::string first = sync->Import(options, Callbacks());
    EXPECT_EQ(first.rfind("Import canceled. 2 files were imported (1 error) in ", 0), 0u) << first;
    EXPECT_EQ(status.front().rfind("Importing file 1 of 10 (0 errors). Estimated time remaining: ", 0), 0u)
        << status.front();
    EXPECT_EQ(std::count_if(status.begin(), status.end(),
                            [](const std::string& s) { return s.starts_with("Importing file 3 of 10 (1 error). "); }),
              1);
    EXPECT_EQ(sync->NewFiles().size(), 8u);
    EXPECT_EQ(sync->NewFiles()[0], "new001.wav");
    EXPECT_NE(sync->ErrorText(0).find("refused by refuse_name"), std::string::npos) << sync->ErrorText(0);
    EXPECT_EQ(sync->ErrorText(0).rfind("new001.wav: ", 0), 0u);
    EXPECT_EQ(sync->ErrorText(1), "");
    // The refused file left nothing behind.
    EXPECT_EQ(own->Count("items", "idx>=1000"), 2);
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_EQ(prompts.asked.back(), "1 error was found during import. Double-click the file which caused it "
                                    "to see the error message.");
    EXPECT_EQ(own->Value("SELECT COUNT(*) FROM items i JOIN item_filenames f ON f.item=i.idx WHERE "
                         "f.filename IN ('new000.wav', 'new002.wav') AND i.type='Jingle'"),
              "2");
    EXPECT_EQ(FolderItems(9).size(), 2u);

    // The rest, all selected: every file but the broken one.
    sync->Select(TDBStorageSync::slNew, 0, false);
    const std::string second = sync->Import(options, Callbacks());
    EXPECT_EQ(second.rfind("Import complete. 7 files were imported (0 errors) in ", 0), 0u) << second;
    EXPECT_EQ(sync->NewFiles(), (std::vector<std::string>{"new001.wav"}));
    EXPECT_EQ(own->Count("item_filenames", "storage=1"), 192 + 9);
}

// A first import stored some files without learning so (its answer was lost), and the list
// still offers them: importing again stores each file once.
TEST_P(StorageSyncTest, ImportingAgainFilesAFirstTryStoredStoresEachFileOnce) {
    AddFiles(50);
    ScanNow();
    ASSERT_EQ(sync->NewFiles().size(), 60u);
    for (const std::string name : {"new004.wav", "bulk/f000.wav", "bulk/f031.wav"}) {
        Ref<IPlaylistItem> item =
            Query<IPlaylistItem>(instance.GetFactory()->CreateFilePlaylistItem(root + "/" + name, {}));
        db->SavePlaylistItemEx(item, SetOf({soAddItem}), 0);
    }
    const std::string status = sync->Import({}, Callbacks());
    EXPECT_EQ(status.rfind("Import complete. 60 files were imported (0 errors) in ", 0), 0u) << status;
    EXPECT_EQ(own->Count("item_filenames", "item>=1000"), 60);
    EXPECT_EQ(own->Count("items", "idx>=1000"), 60);
}

// A file in which no audio can be decoded is an import error with its reason, not an item.
TEST_P(StorageSyncTest, AFileWithoutDecodableAudioIsAnImportErrorAndNoItem) {
    // MP3 files read as the program reads them.
    instance.GetFactory()->RegisterClass(FactoryCategory::IFileTypeHandler,
                                         TMP3FileTypeHandler::GetFactoryClass<TMP3FileTypeHandler>());
    {
        // An MP3 whose frames were overwritten: a tag's worth of text and no frame sync.
        std::ofstream broken(root + "/broken.mp3", std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            broken << "not audio ";
        }
    }
    ScanNow();
    ASSERT_EQ(sync->NewFiles().size(), 11u);
    ASSERT_EQ(sync->NewFiles()[0], "broken.mp3");
    const std::string status = sync->Import({}, Callbacks());
    EXPECT_EQ(status.rfind("Import complete. 10 files were imported (1 error) in ", 0), 0u) << status;
    EXPECT_EQ(sync->NewFiles(), std::vector<std::string>{"broken.mp3"});
    EXPECT_EQ(sync->ErrorText(0), "broken.mp3: No MPEG audio frame can be decoded in the file.");
    EXPECT_EQ(own->Count("item_filenames", "filename='broken.mp3'"), 0);
    EXPECT_EQ(own->Count("item_filenames", "storage=1"), 192 + 10);
}

// A file the audio engine cannot open is an import error with the engine's reason, not an item;
// the valid files beside it, read by the same handler, are imported as ever.
TEST_P(StorageSyncTest, AFileTheAudioEngineCannotOpenIsAnImportErrorAndNoItem) {
    instance.GetFactory()->RegisterClass(FactoryCategory::IFileTypeHandler,
                                         TBassFileTypeHandler::GetFactoryClass<TBassFileTypeHandler>());
    Ref<IStrings> extensions = TStringsAdapter::Create();
    for (const char* extension : {".wav", ".ogg", ".flac"}) {
        extensions->Add(extension);
    }
    instance.SetSupportedFileExtensions(extensions);
    std::string wav;
    {
        std::ifstream in(root + "/new000.wav", std::ios::binary);
        wav.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage += "not audio ";
    }
    const struct {
        const char* file;
        std::string bytes;
    } broken[] = {
        {"broken.ogg", garbage},           // no container at all
        {"broken.flac", "fLaC" + garbage}, // the magic, then no stream information
        {"broken.wav", wav.substr(0, 20)}, // a header cut short
    };
    for (const auto& b : broken) {
        std::ofstream(root + "/" + b.file, std::ios::binary) << b.bytes;
    }
    ScanNow();
    ASSERT_EQ(sync->NewFiles().size(), 13u);
    const std::string status = sync->Import({}, Callbacks());
    EXPECT_EQ(status.rfind("Import complete. 10 files were imported (3 errors) in ", 0), 0u) << status;
    EXPECT_EQ(sync->NewFiles(), (std::vector<std::string>{"broken.flac", "broken.ogg", "broken.wav"}));
    for (std::size_t i = 0; i < sync->NewFiles().size(); ++i) {
        const std::string name = sync->NewFiles()[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(sync->ErrorText(static_cast<int>(i)),
                  name + ": The audio engine cannot open the file: unsupported file format");
        EXPECT_EQ(own->Count("item_filenames", "filename='" + name + "'"), 0);
    }
    EXPECT_EQ(own->Count("item_filenames", "storage=1"), 192 + 10);
}

// Runs `scan` on a thread of its own that, when the tests run as root, takes the rights of
// nobody first (on that thread alone): root reads a folder whatever its permissions say.
std::string ScanWithoutPrivileges(const std::function<void()>& scan) {
    std::string message = "<no exception>";
    std::thread worker([&] {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::syscall(SYS_setresgid, nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                ::syscall(SYS_setresuid, nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
                message = "cannot take the rights of nobody";
                return;
            }
        }
        try {
            scan();
        } catch (const std::exception& e) {
            message = e.what();
        }
    });
    worker.join();
    return message;
}

// A storage that cannot be listed whole offers nothing for deletion: an unmounted share or an
// unreadable folder is no library of missing files.
TEST_P(StorageSyncTest, AFolderThatCannotBeListedFailsTheScanAndOffersNothing) {
    // The storage root is gone (an unmounted share).
    fs::rename(root, root + ".away");
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Cannot read folder " + root + "/: No such file or directory");
    EXPECT_TRUE(sync->Missing().empty());
    EXPECT_TRUE(sync->NewFiles().empty());
    EXPECT_FALSE(sync->DeleteEnabled());
    fs::rename(root + ".away", root);

    // One sub-folder cannot be read; the others can.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(instance.dir.Folder(), open);
    fs::permissions(root + "/b/c", fs::perms::none);
    sync->ReadKnown();
    std::atomic<bool> stop{false};
    EXPECT_EQ(ScanWithoutPrivileges([&] { sync->Scan(stop, nullptr); }),
              "Cannot read folder " + root + "/b/c/: Permission denied");
    EXPECT_EQ(sync->ScanStatus(), "Cannot read folder " + root + "/b/c/: Permission denied");
    EXPECT_TRUE(sync->Missing().empty());
    EXPECT_TRUE(sync->NewFiles().empty());
    EXPECT_FALSE(sync->DeleteEnabled());
    EXPECT_FALSE(sync->ImportEnabled());

    // Readable again: the scan is whole.
    fs::permissions(root + "/b/c", open);
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
}

// An unmounted disk or share leaves an empty folder that reads well: a scan that finds none of
// the storage's files there fails with the folder's name and offers nothing for deletion.
TEST_P(StorageSyncTest, ARootHoldingNoneOfTheStoragesFilesFailsTheScanAndOffersNothing) {
    const std::string failure =
        "Folder " + root + "/ holds none of the storage's files: is the disk or share mounted?";
    fs::rename(root, root + ".away");
    fs::create_directory(root);
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), failure);
    EXPECT_TRUE(sync->Missing().empty());
    EXPECT_FALSE(sync->DeleteEnabled());

    // Files of some other disk are no sign of this one either.
    test::WriteMonoSineWav16(root + "/other.wav", 8000, 800, 440.0, 0.5);
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), failure);
    EXPECT_TRUE(sync->Missing().empty());
    EXPECT_TRUE(sync->NewFiles().empty());
    EXPECT_FALSE(sync->DeleteEnabled());
    EXPECT_FALSE(sync->ImportEnabled());

    fs::remove_all(root);
    fs::rename(root + ".away", root);
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
}

// A folder whose known files are all gone (or that is gone itself) is as likely an unmounted
// disk as a cleared one: nothing of it is offered, and the scan says which folders it skipped.
TEST_P(StorageSyncTest, AFolderHoldingNoneOfItsKnownFilesOffersNothingOfIt) {
    own->Exec("INSERT INTO items (idx, title, xmltype) VALUES (302, 't', 'Dummy')");
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (302, 1, 'gone/x.wav')");
    const struct {
        const char* away; // moved out of the storage for the case
        std::set<std::string> offered;
        std::vector<std::string> skipped;
    } cases[] = {
        {"a", {"b/c/old2.wav"}, {"a/", "gone/"}},
        // "b/" holds no file of its own: the folder named is the outermost one left empty.
        {"b/c", {"a/old1.wav"}, {"b/", "gone/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.away);
        const std::string folder = root + "/" + c.away;
        const std::string away = instance.dir.Folder() + "away";
        fs::rename(folder, away);
        fs::create_directory(folder);
        ScanNow();
        EXPECT_EQ(Offered(), c.offered);
        EXPECT_EQ(SkippedFolders(), c.skipped);
        EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 1 is missing. Skipped folders: 2. Folder " +
                                          root + "/" + c.skipped[0] +
                                          " holds none of its known files: is the disk or share mounted?");
        // Named for the station with the question; refused, nothing of them is offered.
        EXPECT_TRUE(sync->CanAccept());
        prompts.asked.clear();
        prompts.confirmAnswer = false;
        EXPECT_FALSE(sync->ReportSkipped());
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0], "No file of these folders is offered for deletion:\nFolder " + root + "/" +
                                        c.skipped[0] +
                                        " holds none of its known files: is the disk or share mounted?\nFolder " +
                                        root + "/gone/ holds none of its known files: is the disk or share mounted?" +
                                        FolderQuestion);
        ScanNow();
        EXPECT_EQ(Offered(), c.offered);
        fs::remove_all(folder);
        fs::rename(away, folder);
    }
}

// A file has as many items as were saved of it, and names compare as the file system compares
// them: no item of a file that is there is offered (a file with two items, one with three), and
// two files whose names differ in letter case are two files, each its item's.
TEST_P(StorageSyncTest, ItemsOfAFileThatIsThereAreNeverOffered) {
    Touch(root + "/a/Jingle.wav");
    Touch(root + "/a/jingle.wav");
    own->Exec("INSERT INTO items (idx, title, xmltype) VALUES (302, 't', 'Dummy'), (303, 't', 'Dummy'), "
              "(304, 't', 'Dummy'), (305, 't', 'Dummy'), (306, 't', 'Dummy'), (307, 't', 'Dummy')");
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (302, 1, 'a/track001.wav'), "
              "(303, 1, 'a/Jingle.wav'), (304, 1, 'a/jingle.wav'), (305, 1, 'b/c/song089.MP3'), "
              "(306, 1, 'b/c/song005.MP3'), (307, 1, 'b/c/song005.MP3')");
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
    EXPECT_EQ(Offered(), (std::set<std::string>{"a/old1.wav", "b/c/old2.wav"}));
    EXPECT_TRUE(sync->Skipped().empty());

    // One of the two gone: only its own item is missing; the other file is no new one.
    fs::remove(root + "/a/jingle.wav");
    ScanNow();
    EXPECT_EQ(Offered(), (std::set<std::string>{"a/jingle.wav", "a/old1.wav", "b/c/old2.wav"}));
    EXPECT_EQ(sync->NewFiles().size(), 10u);
}

// A folder renamed on purpose: its mount is as this computer remembers it, so it is named once
// with the question and nothing of it is offered before the answer. Accepted, its old files are
// offered as missing and each is paired with its new name by "Fix Renamed File"; nothing is
// imported twice.
TEST_P(StorageSyncTest, AFolderRenamedOnPurposeIsAskedForAndItsFilesArePairedWithTheNewNames) {
    const int items = own->Count("items");
    fs::rename(root + "/b/c", root + "/b/songs");
    ScanNow();
    EXPECT_EQ(Offered(), std::set<std::string>{"a/old1.wav"});
    EXPECT_EQ(SkippedFolders(), std::vector<std::string>{"b/"});
    EXPECT_EQ(sync->NewFiles().size(), 100u);
    ASSERT_TRUE(sync->CanAccept());
    prompts.confirmAnswer = false;
    prompts.asked.clear();
    EXPECT_FALSE(sync->ReportSkipped());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "No file of these folders is offered for deletion:\nFolder " + root +
                                    "/b/ holds none of its known files: is the disk or share mounted?" +
                                    FolderQuestion);
    ScanNow();
    EXPECT_EQ(Offered(), std::set<std::string>{"a/old1.wav"});

    AcceptAndScanAgain();
    EXPECT_TRUE(sync->Skipped().empty());
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 100 files are new, 92 are missing.");
    // Each old name paired with its new one, as the station would, one pair at a time.
    for (int i = 0; i < 90; ++i) {
        sync->SelectAll(TDBStorageSync::slNew, TDBStorageSync::csUnchecked);
        sync->SelectAll(TDBStorageSync::slMissing, TDBStorageSync::csUnchecked);
        const std::string renamed = "b/songs/song" + Three(i) + ".MP3";
        const auto& fresh = sync->NewFiles();
        const auto n = std::find(fresh.begin(), fresh.end(), renamed) - fresh.begin();
        const auto& missing = sync->Missing();
        const auto m = std::find_if(missing.begin(), missing.end(),
                                    [&](const auto& file) { return file.Item == 200 + i; }) - missing.begin();
        ASSERT_LT(static_cast<std::size_t>(n), fresh.size()) << renamed;
        ASSERT_LT(static_cast<std::size_t>(m), missing.size()) << renamed;
        sync->Select(TDBStorageSync::slNew, static_cast<int>(n), true);
        sync->Select(TDBStorageSync::slMissing, static_cast<int>(m), true);
        ASSERT_TRUE(sync->FixEnabled());
        sync->FixRenamed();
    }
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
    EXPECT_EQ(own->Count("item_filenames", "filename LIKE 'b/songs/%'"), 90);
    EXPECT_EQ(own->Count("items"), items);
}

// A folder that stays a mount point but holds another disk or share than at the last good scan
// here: nothing of it is offered, nothing of it is new, until the station accepts the move.
TEST_P(StorageSyncTest, AMountPointHoldingAnotherDiskOrShareOffersNothingOfIt) {
    const std::string disk = instance.dir.Folder() + "disk-b";
    const std::string other = instance.dir.Folder() + "other-b";
    fs::copy(root + "/b", disk, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(other + "/c");
    fs::copy_file(disk + "/c/song000.MP3", other + "/c/song000.MP3");
    fs::copy_file(disk + "/c/song000.MP3", other + "/c/strange.MP3");
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "another share bound there" : "another disk");
        TMounts mounts;
        if (!mounts.Disk(root + "/b", disk)) {
            GTEST_SKIP() << "cannot mount a file system here: " << mounts.error;
        }
        ScanNow();
        if (sync->CanAccept()) {
            AcceptAndScanAgain();
        }
        EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
        mounts.Unmount(root + "/b");
        ASSERT_TRUE(bound ? mounts.Bind(root + "/b", other) : mounts.Disk(root + "/b", other, "another-disk"))
            << mounts.error;
        ScanNow();
        EXPECT_EQ(Offered(), std::set<std::string>{"a/old1.wav"});
        EXPECT_EQ(sync->NewFiles().size(), 10u);
        EXPECT_EQ(SkippedFolders(), std::vector<std::string>{"b/"});
        EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 1 is missing. Skipped folders: 1. Folder " +
                                          root + "/b/ is on another mount than at the last scan on this computer.");
        mounts.Unmount(root + "/b");
    }
}

// A storage whose disk is not mounted shows what lies under the mount point. A computer with no
// good scan of the storage (a second studio, a fresh install, lost settings) cannot tell that
// from deleted files: it offers nothing until the station accepts the folders as they are.
TEST_P(StorageSyncTest, AStorageThisComputerNeverScannedOffersNothingUntilAccepted) {
    const std::string disk = instance.dir.Folder() + "disk";
    LeaveUnderMountPoint(disk);
    TDBStorageSync::ForgetFolders(&instance, *db, 1);
    const std::string never =
        "Folder " + root + "/ has not been scanned on this computer before: are its disks and shares mounted?";
    const auto refused = [&] {
        ScanNow();
        EXPECT_EQ(sync->ScanStatus(), never);
        EXPECT_TRUE(sync->Missing().empty());
        EXPECT_FALSE(sync->DeleteEnabled());
        EXPECT_EQ(SkippedFolders(), std::vector<std::string>{""});
        EXPECT_TRUE(sync->CanAccept());
        prompts.confirmAnswer = false;
        EXPECT_FALSE(sync->ReportSkipped());
    };
    refused();
    ASSERT_FALSE(prompts.asked.empty());
    EXPECT_NE(prompts.asked.back().find(never + "\n\nAccept the storage's folders and mounts as they are now"), std::string::npos)
        << prompts.asked.back();

    // A mount there that holds part of the files: still nothing to compare it with.
    const std::string partial = instance.dir.Folder() + "partial";
    fs::copy(root, partial, fs::copy_options::recursive);
    TMounts mounts;
    if (!mounts.Disk(root, partial)) {
        GTEST_SKIP() << "cannot mount a file system here: " << mounts.error;
    }
    refused();
    // The station mounts the right disk and accepts: the files really gone are offered.
    mounts.Unmount(root);
    ASSERT_TRUE(mounts.Disk(root, disk)) << mounts.error;
    ScanNow();
    AcceptAndScanAgain();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
    EXPECT_EQ(Offered(), (std::set<std::string>{"a/old1.wav", "b/c/old2.wav"}));
}

// A sub-folder on a disk of its own: unmounted, it shows only what lay under its mount point.
TEST_P(StorageSyncTest, AStorageSubFolderOnADiskOfItsOwnUnmountedOffersNothingOfIt) {
    const std::string disk = instance.dir.Folder() + "disk-b";
    fs::rename(root + "/b", disk);
    fs::create_directories(root + "/b/c");
    fs::copy_file(disk + "/c/song000.MP3", root + "/b/c/song000.MP3");
    TMounts mounts;
    if (!mounts.Disk(root + "/b", disk)) {
        GTEST_SKIP() << "cannot mount a file system here: " << mounts.error;
    }
    // A mount this computer has not seen there: nothing of it, until accepted.
    ScanNow();
    EXPECT_EQ(Offered(), std::set<std::string>{"a/old1.wav"});
    EXPECT_EQ(SkippedFolders(), std::vector<std::string>{"b/"});
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 1 is missing. Skipped folders: 1. Folder " +
                                      root + "/b/ is a mount point that it was not at the last scan on this computer.");
    AcceptAndScanAgain();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");

    mounts.Unmount(root + "/b");
    ScanNow();
    EXPECT_EQ(Offered(), std::set<std::string>{"a/old1.wav"});
    EXPECT_EQ(SkippedFolders(), std::vector<std::string>{"b/"});
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 1 is missing. Skipped folders: 1. Folder " +
                                      root + "/b/ is no longer a mount point: is the disk or share mounted?");
    prompts.confirmAnswer = false;
    EXPECT_FALSE(sync->ReportSkipped());

    // Mounted again: whole.
    ASSERT_TRUE(mounts.Disk(root + "/b", disk)) << mounts.error;
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
}

// A storage folder mounted from a share, as a disk of its own or as a folder of the same file
// system bound there (no device number shows that one). Once unmounted the folder shows what lies
// under the mount point, and nothing is offered until the station accepts the move (here onto the
// local disk); the scans that follow offer only what the move really lost. A new location forgets it.
TEST_P(StorageSyncTest, ARootMountGoneOffersNothingUntilTheMoveIsAccepted) {
    const std::string share = instance.dir.Folder() + "share";
    fs::copy(root, share, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(root + "/a/track005.wav"); // lost by the copy to the local disk
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound" : "a disk of its own");
        TMounts mounts;
        if (!(bound ? mounts.Bind(root, share) : mounts.Disk(root, share))) {
            GTEST_SKIP() << "cannot mount a file system here: " << mounts.error;
        }
        ScanNow();
        EXPECT_EQ(sync->ScanStatus(),
                  "Folder " + root + "/ is a mount point that it was not at the last scan on this computer.");
        EXPECT_TRUE(sync->Missing().empty());
        AcceptAndScanAgain();
        EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");

        mounts.Unmount(root);
        ScanNow();
        EXPECT_EQ(sync->ScanStatus(),
                  "Folder " + root + "/ is no longer a mount point: is the disk or share mounted?");
        EXPECT_TRUE(sync->Missing().empty());
        EXPECT_TRUE(sync->NewFiles().empty());
        EXPECT_FALSE(sync->DeleteEnabled());
        AcceptAndScanAgain();
        for (int run = 0; run < 2; ++run) {
            if (run > 0) {
                ScanNow();
            }
            EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 3 are missing.");
            EXPECT_EQ(Offered(), (std::set<std::string>{"a/old1.wav", "a/track005.wav", "b/c/old2.wav"}));
            EXPECT_TRUE(sync->Skipped().empty());
        }
    }

    // Another folder for the storage: nothing of the old one's mounts holds for it.
    const std::string moved = instance.dir.Folder() + "moved";
    fs::rename(root, moved);
    TDBStorageAdmin admin(&instance, Ref<IOndaveraDB>(db), prompts);
    TStorageFields fields;
    ASSERT_TRUE(admin.Read(1, fields));
    fields.DefaultLocation = moved;
    admin.Edit(1, fields);
    sync = std::make_unique<TDBStorageSync>(&instance, Ref<IOndaveraDB>(db), 1, prompts);
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Folder " + moved +
                                      "/ has not been scanned on this computer before: are its disks and shares "
                                      "mounted?");
}

// The mount table as the system writes it (optional fields, blanks written as octal), and the
// remembered layout of folders whose names hold the separators of the settings line.
TEST(StorageMountsTest, TheMountTableAndTheRememberedLayoutReadBack) {
    test::TTempDir dir;
    const std::string point = dir.Folder() + "a b";
    fs::create_directories(point + "/c");
    std::string escaped = point;
    escaped.replace(escaped.find(' '), 1, "\\040");
    {
        std::ofstream table(dir.Folder() + "mountinfo");
        table << "21 1 0:20 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
              << "77 21 0:99 /music " << escaped << " rw shared:5 master:2 - nfs4 server:/export rw\n";
    }
    TMountTable mounts(dir.Folder() + "mountinfo");
    EXPECT_EQ(mounts.Place(point, 77), (TMountPlace{"nfs4 server:/export /music " + escaped, true}));
    EXPECT_EQ(mounts.Place(point + "/c", 77).Own, false);
    EXPECT_EQ(mounts.Place(point, 78).Identity, "");

    const TMountLayout layout{{"", {"ext4 /dev/vda / /", false}},
                              {"x&y*z %41 |/", {"nfs4 //srv/a&b*c% / /mnt/x\\040y", true}},
                              {"\xC3\xA9t\xC3\xA9/\t/", {"tmpfs t / /t", true}}};
    const std::string text = EncodeMountLayout(layout);
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << text;
    EXPECT_EQ(DecodeMountLayout(text), layout);
    EXPECT_TRUE(DecodeMountLayout("a*b").empty());
    EXPECT_TRUE(DecodeMountLayout("a%G0*b*1").empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, StorageSyncTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

// A database moved from a studio whose file system ignores letter case keeps names in another
// case than the disk's: a file, and a folder, named so are each offered as a pair for "Fix
// Renamed File", selected as a pair one at a time, and nothing is selected for import or deletion.
TEST_P(StorageSyncTest, NamesDifferingOnlyInCaseAreOfferedAsPairsToFix) {
    Touch(root + "/a/INTRO.wav");
    Touch(root + "/Jingles/Top.wav");
    own->Exec("INSERT INTO items (idx, title, xmltype) VALUES (310, 't', 'Dummy'), (311, 't', 'Dummy')");
    own->Exec("INSERT INTO item_filenames (item, storage, filename) VALUES (310, 1, 'a/Intro.wav'), "
              "(311, 1, 'jingles/top.wav')");
    ScanNow();
    EXPECT_TRUE(sync->Skipped().empty());
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 12 files are new, 4 are missing.");
    const auto selectedNew = [&] {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < sync->NewFiles().size(); ++i) {
            if (sync->IsSelected(TDBStorageSync::slNew, static_cast<int>(i))) {
                names.push_back(sync->NewFiles()[i]);
            }
        }
        return names;
    };
    const auto selectedMissing = [&] {
        std::vector<int> items;
        for (std::size_t i = 0; i < sync->Missing().size(); ++i) {
            if (sync->IsSelected(TDBStorageSync::slMissing, static_cast<int>(i))) {
                items.push_back(sync->Missing()[i].Item);
            }
        }
        return items;
    };
    for (const auto& [name, item] : {std::pair{"Jingles/Top.wav", 311}, std::pair{"a/INTRO.wav", 310}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(selectedNew(), std::vector<std::string>{name});
        EXPECT_EQ(selectedMissing(), std::vector<int>{item});
        EXPECT_TRUE(sync->FixEnabled());
        EXPECT_FALSE(sync->ImportEnabled());
        EXPECT_FALSE(sync->DeleteEnabled());
        sync->FixRenamed();
        EXPECT_EQ(own->Value("SELECT filename FROM item_filenames WHERE item=" + std::to_string(item)), name);
    }
    EXPECT_EQ(selectedNew(), std::vector<std::string>{});
    EXPECT_EQ(selectedMissing(), std::vector<int>{});
    ScanNow();
    EXPECT_EQ(sync->ScanStatus(), "Scan complete, 10 files are new, 2 are missing.");
    EXPECT_EQ(own->Count("items", "idx IN (310, 311)"), 2);
}

// A scan that finds a folder on a changed mount and a folder left without its files asks one
// question that says what accepting does to each.
TEST_P(StorageSyncTest, TheQuestionForAChangedMountAndAnEmptiedFolderSpeaksOfBoth) {
    const std::string disk = instance.dir.Folder() + "disk-b";
    fs::copy(root + "/b", disk, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    TMounts mounts;
    if (!mounts.Disk(root + "/b", disk)) {
        GTEST_SKIP() << "cannot mount a file system here: " << mounts.error;
    }
    fs::rename(root + "/a", root + "/a-renamed");
    ScanNow();
    EXPECT_EQ(SkippedFolders(), (std::vector<std::string>{"b/", "a/"}));
    prompts.confirmAnswer = false;
    prompts.asked.clear();
    EXPECT_FALSE(sync->ReportSkipped());
    ASSERT_EQ(prompts.asked.size(), 1u);
    const std::string& asked = prompts.asked[0];
    EXPECT_NE(asked.find("files missing from the folders on changed mounts will then be offered for deletion"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("and so will the files of the folders left without them"), std::string::npos) << asked;
    mounts.Unmount(root + "/b");
}

// Saves made beside an import as the studio makes them, each written to a report file once it
// is reported as done (the file outlives a kill of the process): the automation updates item 1
// from a thread of its own; the item editor, in a window that handles messages while the
// import runs, adds items.
class TSavesBeside {
public:
    TSavesBeside(Ref<TOndaveraDB> db, const std::string& report)
        : db_(std::move(db)), report_(::open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
    ~TSavesBeside() {
        Stop();
        ::close(report_);
    }
    void StartAutomation() {
        automation_ = std::thread([this] {
            for (int n = 1; !stop_.load(); ++n) {
                const std::string title = "automation " + std::to_string(n);
                try {
                    Ref<IPlaylistItem> item = db_->CreatePlaylistItem("1");
                    item->SetTitle(title);
                    db_->SavePlaylistItem(item);
                    Done("1=" + title);
                } catch (const std::exception&) {
                    ++failed;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    void EditorSave() {
        const std::string title = "editor " + std::to_string(++edits_);
        try {
            Ref<IPlaylistItem> item = db_->CreatePlaylistItem("10");
            item->SetDatabase(std::string());
            item->SetDatabaseID(std::string());
            item->SetTitle(title);
            db_->SavePlaylistItemEx(item, SetOf({soAddItem}), 0);
            Done("new=" + title);
        } catch (const std::exception&) {
            ++failed;
        }
    }
    void Stop() {
        stop_.store(true);
        if (automation_.joinable()) {
            automation_.join();
        }
    }
    // Every save of the report is in the file; answers how many there were. A kill (`killed`)
    // may fall between the automation's save and its report line: item 1 may then hold the
    // update after the last one reported.
    static int CheckAllStored(test::TOwnDatabase& own, const std::string& report, bool killed = false) {
        std::ifstream in(report);
        std::string lastUpdate;
        int saves = 0;
        for (std::string line; std::getline(in, line); ++saves) {
            const std::size_t at = line.find('=');
            if (line.substr(0, at) == "1") {
                lastUpdate = line.substr(at + 1);
            } else {
                EXPECT_EQ(own.Count("items", "title='" + line.substr(at + 1) + "'"), 1) << line;
            }
        }
        if (!lastUpdate.empty()) {
            const std::string title = own.Value("SELECT title FROM items WHERE idx=1");
            const std::string unreported = "automation " + std::to_string(std::stoi(lastUpdate.substr(11)) + 1);
            if (!killed || title != unreported) {
                EXPECT_EQ(title, lastUpdate);
            }
        }
        return saves;
    }
    std::atomic<int> failed{0};

private:
    void Done(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(report_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    Ref<TOndaveraDB> db_;
    int report_;
    int edits_ = 0;
    std::atomic<bool> stop_{false};
    std::thread automation_;
};

// The local form's import commits its files in batches; what else is written meanwhile must not
// ride in them.
class LocalImportTest : public StorageSyncTest {
protected:
    std::string report() { return instance.dir.Folder() + "saves.txt"; }
};

// Another program holds a read of the file for 12 s while the import's batches wait to be
// committed, and the on-air program reads every 50 ms through a connection of its own: every
// read is answered, each batch is stored once the long read ends, no file goes back to the
// import list, and the saves made beside the import are all in the file.
TEST_P(LocalImportTest, AnImportBesideALongReadStoresEveryFileAndNoReadFails) {
    constexpr int files = 1000;
    AddFiles(files);
    ScanNow();
    ASSERT_EQ(sync->NewFiles().size(), static_cast<std::size_t>(files + 10));
    TSavesBeside saves(db, report());
    Ref<TOndaveraDB> onAir = own->Connected();
    std::atomic<bool> stopOnAir{false};
    std::atomic<int> onAirReads{0};
    std::vector<std::string> readFailures;
    std::thread onAirReader([&] {
        while (!stopOnAir.load()) {
            try {
                EXPECT_EQ(onAir->CreatePlaylistItem("100")->GetTitle(), "t");
                ++onAirReads;
            } catch (const std::exception& e) {
                readFailures.push_back(e.what());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string holding = instance.dir.Folder() + "reader-holds";
    std::thread reader;
    std::atomic<int> reading{-1};
    int calls = 0;
    TDBStorageSync::TCallbacks callbacks = Callbacks();
    callbacks.ProcessMessages = [&] {
        if (++calls % 4 == 0) {
            saves.EditorSave();
        }
        // Shortly before the batch of the first 200 files is committed; the import goes on once
        // the reader holds the file.
        if (calls == 360) {
            reader = std::thread([&] {
                reading = test::RunTool({"sh", "-c",
                                         "printf '.timeout 5000\\nBEGIN;\\nSELECT COUNT(*) FROM items;\\n.shell "
                                         "touch " + holding + "\\n.shell sleep 12\\nCOMMIT;\\n' | sqlite3 '" +
                                             own->Filename() + "'"});
            });
            for (int wait = 0; wait < 3000 && !fs::exists(holding) && reading < 0; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(fs::exists(holding));
        }
    };
    saves.StartAutomation();
    const std::string status = sync->Import({}, callbacks);
    saves.Stop();
    reader.join();
    stopOnAir.store(true);
    onAirReader.join();
    onAir->Disconnect();
    ASSERT_EQ(reading, 0);
    EXPECT_EQ(readFailures, std::vector<std::string>{});
    EXPECT_GT(onAirReads.load(), 0);
    EXPECT_EQ(status.rfind("Import complete. " + std::to_string(files + 10) + " files were imported (0 errors) in ",
                           0),
              0u)
        << status;
    EXPECT_EQ(sync->NewFiles(), std::vector<std::string>{});
    EXPECT_EQ(own->Count("item_filenames", "filename LIKE 'bulk/%'"), files);
    EXPECT_EQ(saves.failed.load(), 0);
    EXPECT_GT(TSavesBeside::CheckAllStored(*own, report()), 20);
}

// An import of 2,000 files beside a report that reads for a second at a time, without a pause,
// on a local disk and as on a share: every file is stored, the window's callbacks never stop for
// the rewrite's seconds, and where a batch's commit is held back the retry notice is shown.
TEST_P(LocalImportTest, AnImportBesideAReportOfOneSecondReadsStoresEveryFileAndKeepsTheWindowAnswering) {
    constexpr int files = 2000;
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "share" : "local disk");
        // Leaving the write-ahead log needs the file alone.
        own->admin->Close();
        db->Disconnect();
        dynamic_cast<TOndaveraDBLite&>(*db).SetShareTest([share](const std::string&) { return share; });
        db->Connect();
        own->admin = DriverManager().GetConnection("zdbc:sqlite-3:" + own->Filename());
        EXPECT_EQ(own->Value("PRAGMA journal_mode"), share ? "delete" : "wal");
        const std::string folder = share ? "/share-bulk" : "/local-bulk";
        fs::create_directories(root + folder);
        for (int i = 0; i < files; ++i) {
            fs::copy_file(root + "/new000.wav", root + folder + "/f" + std::to_string(i) + ".wav");
        }
        ScanNow();
        std::vector<TRetryNotice> notices;
        const TRetryNoticeListener before =
            SetRetryNoticeListener([&](const TRetryNotice& notice) { notices.push_back(notice); });
        auto last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest{};
        const auto called = [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        };
        const TDBStorageSync::TCallbacks callbacks{[&](const std::string&, const std::string&) { called(); },
                                                   [&](int, int) { called(); }, called};
        test::TOtherProgram report(own->Filename(), test::TOtherProgram::ReadScript(1, 600));
        last = std::chrono::steady_clock::now();
        const std::string status = sync->Import({}, callbacks);
        report.Stop();
        report.Wait();
        SetRetryNoticeListener(before);
        // The first import takes the storage's ten new files along.
        const int imported = files + (share ? 0 : 10);
        EXPECT_EQ(status.rfind("Import complete. " + std::to_string(imported) + " files were imported (0 errors) in ",
                               0),
                  0u)
            << status;
        EXPECT_EQ(own->Count("item_filenames", "filename LIKE '" + folder.substr(1) + "/%'"), files);
        // A held-back batch kept the window silent for its whole 30 s of rewrites; a second
        // between callbacks is the goal, and a loaded test machine gets some room over it.
        EXPECT_LT(longest, std::chrono::seconds(5));
        if (share) {
            ASSERT_FALSE(notices.empty());
            EXPECT_FALSE(notices.front().Ended);
            EXPECT_TRUE(notices.back().Ended);
        }
    }
}

// Where SavesBesideAnImportKilledMidBatchAreAllInTheFile tells its importing process the
// settings folder, which also holds the report.
constexpr const char* ImportChildSettings = "ONDAVERA_TEST_IMPORT_SETTINGS";

// A kill -9 of the importing process mid-batch loses the open batch and nothing else. The
// importing process is started afresh, not forked: a fork of this threaded process may find a
// lock held by a thread that does not exist in the child, which then hangs.
TEST_P(LocalImportTest, SavesBesideAnImportKilledMidBatchAreAllInTheFile) {
    AddFiles(100);
    // With no known file missing, the scan holds nothing back whatever it remembers.
    own->Exec("DELETE FROM item_filenames WHERE item IN (300, 301)");
    instance.GetConfig()->Flush();
    ::setenv(ImportChildSettings, instance.dir.Folder().c_str(), 1);
    const int code = test::RunTool(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=LocalImportChild.ImportsBesideSavesUntilKilled"});
    ::unsetenv(ImportChildSettings);
    EXPECT_EQ(code, -SIGKILL);
    EXPECT_GT(TSavesBeside::CheckAllStored(*own, report(), true), 20);
    // The files committed before the kill are whole items.
    EXPECT_EQ(own->Count("items i LEFT JOIN item_filenames f ON f.item=i.idx", "i.idx>=1000 AND i.title NOT LIKE "
                                                                             "'editor %' AND f.item IS NULL"),
              0);
}

// The importing process of SavesBesideAnImportKilledMidBatchAreAllInTheFile: imports the
// storage beside the automation's and the editor's saves and kills itself mid-batch.
TEST(LocalImportChild, ImportsBesideSavesUntilKilled) {
    const char* settings = std::getenv(ImportChildSettings);
    if (!settings) {
        GTEST_SKIP() << "run only as the importing process of SavesBesideAnImportKilledMidBatchAreAllInTheFile";
    }
    test::TDatabaseInstance instance;
    instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(settings)));
    Ref<IStrings> extensions = TStringsAdapter::Create();
    extensions->Add(".wav");
    extensions->Add(".mp3");
    instance.SetSupportedFileExtensions(extensions);
    Ref<TOndaveraDB> mine = MakeRef<TOndaveraDBLite>(&instance);
    mine->LoadConfig("Database0");
    mine->Connect();
    TScriptedPrompts none;
    TDBStorageSync importer(&instance, Ref<IOndaveraDB>(mine), 1, none);
    importer.ReadKnown();
    std::atomic<bool> stop{false};
    importer.Scan(stop, nullptr);
    TSavesBeside saves(mine, std::string(settings) + "saves.txt");
    int calls = 0;
    TDBStorageSync::TCallbacks callbacks{[](const std::string&, const std::string&) {}, [](int, int) {}, [&] {
                                             saves.EditorSave();
                                             if (++calls == 60) {
                                                 ::raise(SIGKILL);
                                             }
                                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                         }};
    saves.StartAutomation();
    importer.Import({}, callbacks);
    ADD_FAILURE() << "the import ended before the kill";
}

// The hour generator's positions are writes like any other: stored beside an import's batch,
// not inside it.
TEST_P(LocalImportTest, AnHourGeneratedDuringAnImportIsStored) {
    own->Exec("INSERT INTO templates (idx, name, description) VALUES (1, 'Hour', '')");
    own->Exec("INSERT INTO templateitems (template, pos, folder, fixed) VALUES (1, 0, 5, 0), (1, 1, 6, 1), "
              "(1, 2, 7, 0)");
    AddFiles(40);
    ScanNow();
    std::vector<std::string> failures;
    int generated = 0;
    int calls = 0;
    TDBStorageSync::TCallbacks callbacks = Callbacks();
    callbacks.ProcessMessages = [&] {
        if (++calls % 10 == 0) {
            try {
                EXPECT_EQ(db->GeneratePlaylist(1)->GetCount(), 3);
                ++generated;
            } catch (const std::exception& e) {
                failures.push_back(e.what());
            }
        }
    };
    const std::string status = sync->Import({}, callbacks);
    EXPECT_EQ(status.rfind("Import complete. 50 files were imported (0 errors) in ", 0), 0u) << status;
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(generated, 10);
    EXPECT_EQ(own->Count("folder_config", "name='minischeduler_position'"), 3);
}

INSTANTIATE_TEST_SUITE_P(Forms, LocalImportTest, ::testing::Values(TForm::Lite),
                         [](const auto& info) { return test::FormName(info.param); });

// Shows the dialog by a script of logins; Cancel when the script runs out.
class TScriptedLogin final : public IDBLoginPrompt {
public:
    struct TEntry {
        std::string User;
        std::string Password;
    };
    std::vector<TEntry> logins;
    std::vector<std::string> shown;

    bool ShowLogin(TDBLoginState& state) override {
        shown.push_back("login " + std::to_string(state.Selected()) + " [" + state.User + "|" +
                        state.Password + "] " + (state.LoginEnabled() ? "enabled" : "disabled"));
        if (logins.empty()) {
            return false;
        }
        state.User = logins.front().User;
        state.Password = logins.front().Password;
        logins.erase(logins.begin());
        return true;
    }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
};

class LauncherTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        db->Disconnect();
        list = MakeRef<TDatabaseList>(&instance);
    }
    void TearDown() override {
        list->Clear();
        list = nullptr;
        ManagerTest::TearDown();
    }
    Ref<TDatabaseList> list;
    TScriptedLogin login;
};

TEST_P(LauncherTest, OneDatabaseConnectsWithoutADialog) {
    EXPECT_EQ(ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login), nullptr);
    EXPECT_EQ(login.shown, (std::vector<std::string>{"No OndaveraDB connections found."}));
    login.shown.clear();

    list->Add(Ref<IInterface>(static_cast<IOndaveraDB*>(db.get())));
    Ref<IOndaveraDB> chosen = ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->GetState(), dsConnected);
    EXPECT_TRUE(login.shown.empty());
    chosen->Disconnect();
}

TEST_P(LauncherTest, ChoiceOrManagementLoginAsksUntilConnectedOrCancelled) {
    if (GetParam() == TForm::Lite) {
        // Two databases always ask; the first is selected and has no login.
        Ref<TOndaveraDB> second = own->Open();
        list->Add(Ref<IInterface>(static_cast<IOndaveraDB*>(db.get())));
        list->Add(Ref<IInterface>(static_cast<IOndaveraDB*>(second.get())));
        EXPECT_EQ(ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login), nullptr);
        EXPECT_EQ(login.shown, (std::vector<std::string>{"login 0 [|] disabled"}));
        EXPECT_EQ(db->GetState(), dsDisconnected);
        login.logins = {{"", ""}};
        EXPECT_EQ(ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login), Ref<IOndaveraDB>(db));
        db->Disconnect();
        return;
    }
    Ref<IOndaveraDBPro> pro = Query<IOndaveraDBPro>(Ref<IOndaveraDB>(db));
    pro->SetManagementLogin(true);
    list->Add(Ref<IInterface>(static_cast<IOndaveraDB*>(db.get())));
    // A login the server refuses shows the error and the dialog again, entries as typed.
    login.logins = {{"nobody_here", "wrong"}, {test::TPostgresServer::User(), ""}};
    Ref<IOndaveraDB> chosen = ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login);
    ASSERT_NE(chosen, nullptr);
    ASSERT_EQ(login.shown.size(), 3u);
    EXPECT_EQ(login.shown[0], "login 0 [|] enabled");
    EXPECT_EQ(login.shown[1].rfind("Connection to database failed: ", 0), 0u) << login.shown[1];
    EXPECT_EQ(login.shown[2], "login 0 [nobody_here|wrong] enabled");
    EXPECT_EQ(chosen->GetState(), dsConnected);
    chosen->Disconnect();

    // Without management login the configured login is used at once.
    pro->SetManagementLogin(false);
    login.shown.clear();
    chosen = ChooseAndConnectDatabase(Ref<IDatabaseList>(list), login);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(login.shown.empty());
    chosen->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Forms, LauncherTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

} // namespace
} // namespace ondavera
