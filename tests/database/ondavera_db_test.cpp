#include "database/database_playlist.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"

#include "core/lists/factory.h"
#include "core/object/retry_notice.h"
#include "core/text/datetime.h"
#include "core/text/enum_texts.h"
#include "core/text/format.h"
#include "own_database.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <signal.h>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TForm;
using test::TOwnDatabase;
using test::TRecordingTree;

TTimeValue Sec(double seconds) {
    return TTimeValue(static_cast<std::int64_t>(seconds * 10'000'000.0));
}

std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

std::vector<std::string> Lines(const Ref<IStrings>& strings) {
    std::vector<std::string> lines;
    for (int i = 0; i < strings->GetCount(); ++i) {
        lines.push_back(strings->GetItem(i));
    }
    return lines;
}

// Starts a search, waits until it has ended and answers the found titles, sorted.
std::vector<std::string> SearchTitles(TDatabaseInstance& instance, const Ref<TOndaveraDB>& db,
                                      const std::string& text) {
    Ref<IPlaylist> result = instance.GetFactory()->CreatePlaylist();
    Ref<IDatabaseSearchHandler> handler = db->SearchItems(text, result);
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Ref<test::TMessageRecorder> recorder = test::Observe(&instance, *handler);
    recorder->OnMessage([&](const Ref<IBaseMessage>&) {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return done || !handler->IsActive(); }));
    lock.unlock();
    instance.WaitUntilIdle();
    std::multiset<std::string> titles;
    for (int i = 0; i < result->GetCount(); ++i) {
        titles.insert(result->GetItem(i)->GetTitle());
    }
    return {titles.begin(), titles.end()};
}

// Both forms of the own database over a real file or a real server database.
class OndaveraDBTest : public ::testing::TestWithParam<TForm> {
protected:
    void SetUp() override {
        own_ = std::make_unique<TOwnDatabase>(instance_, GetParam());
        // Storages compared with their trailing "/": /srv/Music is not a prefix of /srv/Music2.
        own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES "
                   "(1, 'Main', '', '/srv/Music'), (2, 'Archive', '', '/srv/Music2/')");
        own_->Exec("INSERT INTO stations (idx, name) VALUES (2, 'Second')");
        own_->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (5, 1, NULL, 'Rock')");
        db_ = own_->Connected();
    }
    void TearDown() override {
        if (db_) {
            db_->Disconnect();
        }
        db_ = nullptr;
        own_.reset();
    }

    Ref<IFactory> Factory() { return instance_.GetFactory(); }
    Ref<IFilePlaylistItem> FileItem(const std::string& filename, const std::string& title,
                                    std::vector<std::string> artists = {}) {
        Ref<IFilePlaylistItem> item = Factory()->CreateFilePlaylistItem(filename, {});
        item->SetTitle(title);
        for (const std::string& artist : artists) {
            item->GetArtists()->Add(artist);
        }
        return item;
    }
    Ref<IPlaylistItem> Dummy(const std::string& title) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(Factory()->CreateDummyPlaylistItem());
        item->SetTitle(title);
        return item;
    }
    // Saves a new item with soAddItem and answers its number.
    int Add(const Ref<IPlaylistItem>& item, int folder = 0) {
        db_->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), folder);
        return std::stoi(own_->Value("SELECT MAX(idx) FROM items"));
    }
    std::string UniqueID() { return std::string("OndaveraDB:") + TOwnDatabase::DatabaseID; }

    // Starts a search and waits until it has ended.
    std::vector<std::string> Search(const std::string& text) { return SearchTitles(instance_, db_, text); }

    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
    Ref<TOndaveraDB> db_;
};

INSTANTIATE_TEST_SUITE_P(Forms, OndaveraDBTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return test::FormName(info.param); });

TEST_P(OndaveraDBTest, ANewFileItemFillsEveryTableAndReadsBackWhole) {
    Ref<IFilePlaylistItem> item = FileItem("/srv/Music/pop/song.mp3", "Song", {"Anna", "Ben"});
    item->SetItemType(pitMusic);
    item->SetDuration(Sec(180.5));
    item->SetComment("first take");
    item->GetAttributes()->Add("Mood=Happy");
    item->GetAttributes()->Add("BPM=120");
    item->SetCuePosition(ptCueIn, Sec(1.5));
    item->SetCuePosition(ptOutro, Sec(170.25));
    Ref<ITrackCueDataItem> track = MakeRef<TTrackCueDataItem>(&instance_, Sec(60));
    track->SetTitle("Part two");
    item->GetCueData()->Add(track);

    const int number = Add(item, 5);
    EXPECT_EQ(number, 1);
    // Saving does not link the item: it has no id until read from the database.
    EXPECT_EQ(item->GetDatabaseID(), "");
    EXPECT_EQ(own_->Value("SELECT title || '|' || artists || '|' || type || '|' || xmltype FROM items"),
              "Song|Anna/Ben|Music|File");
    EXPECT_EQ(own_->Count("item_artists"), 2);
    EXPECT_EQ(own_->Value("SELECT storage || ':' || filename FROM item_filenames WHERE item=1"), "1:pop/song.mp3");
    EXPECT_EQ(own_->Count("item_folders", "item=1 AND station=1 AND folder=5"), 1);
    EXPECT_EQ(own_->Count("item_attributes", "item=1 AND station=1"), 2);
    EXPECT_EQ(own_->Count("item_cuemarkers", "item=1"), 2);
    EXPECT_EQ(own_->Value("SELECT class FROM item_cuedata WHERE item=1"), "Track");

    // Another station's attribute, and a marker row of a name that is no cue position.
    own_->Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (1, 2, 'Region', 'North')");
    own_->Exec("INSERT INTO item_cuemarkers (item, type, value) VALUES (1, 'Intro', 5)");

    Ref<IPlaylistItem> read = db_->CreatePlaylistItem("1");
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(read);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFilename(), "/srv/Music/pop/song.mp3");
    EXPECT_EQ(read->GetTitle(), "Song");
    EXPECT_EQ(read->GetArtistsString(), "Anna/Ben");
    EXPECT_EQ(read->GetItemType(), pitMusic);
    EXPECT_EQ(read->GetDuration(), Sec(180.5));
    EXPECT_EQ(read->GetComment(), "first take");
    EXPECT_EQ(read->GetDatabase(), UniqueID());
    EXPECT_EQ(read->GetDatabaseID(), "1");
    EXPECT_EQ(read->GetPersistentDatabaseID(), "1");
    EXPECT_EQ(Lines(read->GetAttributes()), (std::vector<std::string>{"BPM=120", "Mood=Happy", "Region=North"}));
    EXPECT_EQ(read->GetCuePosition(ptCueIn), Sec(1.5));
    EXPECT_EQ(read->GetCuePosition(ptOutro), Sec(170.25));
    Ref<ICueData> cue = read->GetCueData();
    int tracks = 0;
    for (int i = 0; i < cue->GetCount(); ++i) {
        if (Ref<ITrackCueDataItem> t = Query<ITrackCueDataItem>(cue->GetItem(i))) {
            ++tracks;
            EXPECT_EQ(t->GetTitle(), "Part two");
            EXPECT_EQ(t->GetPosition(), Sec(60));
        }
    }
    EXPECT_EQ(tracks, 1);

    // Saved again: the same number; this station's attributes, markers and artists
    // replaced; the folder link and the other station's attribute stay.
    read->SetTitle("Song (edit)");
    read->GetArtists()->Delete(1);
    read->GetAttributes()->Clear();
    read->GetAttributes()->Add("Mood=Calm");
    db_->SavePlaylistItem(read);
    EXPECT_EQ(own_->Count("items"), 1);
    EXPECT_EQ(own_->Value("SELECT title || '|' || artists FROM items WHERE idx=1"), "Song (edit)|Anna");
    EXPECT_EQ(own_->Count("item_folders", "item=1 AND folder=5"), 1);
    EXPECT_EQ(own_->Value("SELECT value FROM item_attributes WHERE item=1 AND station=2"), "North");
    EXPECT_EQ(own_->Value("SELECT name || '=' || value FROM item_attributes WHERE item=1 AND station=1"), "Mood=Calm");
    EXPECT_EQ(own_->Count("item_cuemarkers", "item=1 AND type='Intro'"), 0);
    EXPECT_EQ(own_->Count("item_cuemarkers", "item=1"), 2);
    EXPECT_EQ(own_->Count("item_cuedata", "item=1"), 1);
}

// A save with add always makes a new item: a second item of a stored file (another cue set,
// another title, another folder) stands beside the first, and a script saving its item twice
// with add makes two.
TEST_P(OndaveraDBTest, ASaveWithAddOfAStoredFileMakesAnotherItem) {
    own_->Exec("INSERT INTO folders (idx, station, parent, name) VALUES (6, 1, NULL, 'Jingles')");
    Ref<IFilePlaylistItem> song = FileItem("/srv/Music/pop/song.mp3", "Song");
    song->SetCuePosition(ptCueIn, Sec(1.5));
    const int first = Add(song, 5);
    Ref<IFilePlaylistItem> cut = FileItem("/srv/Music/pop/song.mp3", "Song (jingle cut)");
    cut->SetCuePosition(ptCueIn, Sec(42));
    const int second = Add(cut, 6);
    EXPECT_NE(first, second);
    EXPECT_EQ(own_->Count("items"), 2);
    EXPECT_EQ(own_->Count("item_filenames", "filename='pop/song.mp3'"), 2);
    for (const auto& [number, title, cueIn, folder] :
         {std::tuple{first, "Song", 1.5, 5}, std::tuple{second, "Song (jingle cut)", 42.0, 6}}) {
        Ref<IPlaylistItem> read = db_->CreatePlaylistItem(std::to_string(number));
        EXPECT_EQ(read->GetTitle(), title);
        EXPECT_EQ(read->GetCuePosition(ptCueIn), Sec(cueIn));
        EXPECT_EQ(own_->Value("SELECT folder FROM item_folders WHERE item=" + std::to_string(number)),
                  std::to_string(folder));
    }
    // The same object saved with add once more, as a script may: one more item.
    cut->SetTitle("Song (second cut)");
    Add(cut, 6);
    EXPECT_EQ(own_->Count("items"), 3);
    EXPECT_EQ(own_->Count("items", "title='Song (jingle cut)'"), 1);
}

TEST_P(OndaveraDBTest, RefusedSavesAndReadsWriteNothing) {
    Ref<IPlaylistItem> outside = FileItem("/home/music/a.mp3", "Outside");
    bool storageNotFound = false;
    try {
        Add(outside);
    } catch (const EStorageNotFound& e) {
        storageNotFound = true;
        EXPECT_STREQ(e.what(), "/home/music/a.mp3");
    }
    EXPECT_TRUE(storageNotFound);
    // Storage locations compare with letter case.
    EXPECT_THROW(Add(FileItem("/srv/music/a.mp3", "Lower case")), EStorageNotFound);

    bool invalid = false;
    try {
        db_->SavePlaylistItem(Dummy("Foreign"));
    } catch (const EInvalidItem& e) {
        invalid = true;
        EXPECT_STREQ(e.what(), "Invalid item.");
    }
    EXPECT_TRUE(invalid);

    Ref<IPlaylistItem> entry = Dummy("Entry");
    entry->SetDatabase(UniqueID());
    entry->SetDatabaseID("12/2008031415/3");
    EXPECT_EQ(Message([&] { db_->SavePlaylistItemEx(entry, TDBSaveOptions(1u << soAddItem), 0); }),
              "Cannot update playlist items with customized properties.");
    EXPECT_EQ(own_->Count("items"), 0);

    // A text with a NUL is refused whole, never stored cut short at it.
    using namespace std::string_literals;
    for (const std::string& title : {"Cut\0here"s, "\0"s, "End\0"s}) {
        EXPECT_EQ(Message([&] { Add(Dummy(title)); }), "Parameter 2: a text with a NUL character cannot be stored");
    }
    Ref<IPlaylistItem> artist = Dummy("Artist");
    artist->GetArtists()->Add("Dee\0Jay"s);
    EXPECT_NE(Message([&] { Add(artist); }).find("a text with a NUL character cannot be stored"), std::string::npos);
    EXPECT_EQ(own_->Count("items"), 0);
    EXPECT_EQ(own_->Count("item_artists"), 0);

    EXPECT_EQ(Message([&] { db_->CreatePlaylistItem("99"); }), "Invalid item ID: 99");
    EXPECT_THROW(db_->CreatePlaylistItem("1x"), EConvertError);
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (7, 'Odd', 'Nope')");
    EXPECT_EQ(Message([&] { db_->CreatePlaylistItem("7"); }), "Unknown class: Nope");
    // Without XML an item is made by its class alone.
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (8, 'Plain', 'Dummy')");
    EXPECT_EQ(db_->CreatePlaylistItem("8")->GetTitle(), "Plain");

    EXPECT_EQ(Message([&] { db_->DeleteItem(Dummy("Foreign")); }), "DeleteItem: Invalid database");
    EXPECT_EQ(Message([&] { db_->DeleteItem(entry); }), "Cannot delete item with ID \"12/2008031415/3\"");
}

TEST_P(OndaveraDBTest, StoragesLocateFilesAndReverseLookupFindsTheirItems) {
    EXPECT_EQ(Lines(db_->GetStorages()), (std::vector<std::string>{"2=Archive", "1=Main"}));
    EXPECT_EQ(db_->GetStorageLocation(1), "/srv/Music/");
    EXPECT_EQ(db_->GetStorageLocation(2), "/srv/Music2/");
    EXPECT_EQ(db_->FindStorageForFilename("/srv/Music2/a.mp3"), 2);
    EXPECT_EQ(db_->FindStorageForFilename("/srv/Music/a.mp3"), 1);
    EXPECT_EQ(db_->FindStorageForFilename("/srv/Music"), -1);

    const int number = Add(FileItem("/srv/Music2/a.mp3", "In the archive"));
    EXPECT_EQ(own_->Value("SELECT storage || ':' || filename FROM item_filenames"), "2:a.mp3");
    Ref<IPlaylistItem> found = db_->ReverseLookup("/srv/Music2/a.mp3");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetDatabaseID(), std::to_string(number));
    EXPECT_FALSE(db_->ReverseLookup("/srv/Music2/b.mp3"));
    EXPECT_FALSE(db_->ReverseLookup("/elsewhere/a.mp3"));

    // A storage another client added is found by reloading.
    own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (3, 'Jingles', '', '/srv/J')");
    Ref<test::TMessageRecorder> recorder = test::Observe(&instance_, *db_);
    EXPECT_EQ(db_->GetStorageLocation(3), "/srv/J/");
    EXPECT_EQ(db_->GetStorageLocation(4), "");
    instance_.WaitUntilIdle();
    bool storagesChanged = false;
    for (const auto& record : recorder->Records()) {
        if (record.message->GetMessageType() == "DB_CHANGE") {
            storagesChanged = storagesChanged || (record.message->GetData(0).AsInt64() & cdDBStorages) != 0;
        }
    }
    EXPECT_TRUE(storagesChanged);

    // Nothing is looked up while disconnected.
    db_->Disconnect();
    EXPECT_FALSE(db_->ReverseLookup("/srv/Music2/a.mp3"));
}

TEST_P(OndaveraDBTest, ConnectRefusesOtherSchemasAndDatabases) {
    db_->Disconnect();
    struct TCase {
        const char* setup;
        const char* message;
    };
    const std::string expectedID = TOwnDatabase::DatabaseID;
    const TCase cases[] = {
        {"UPDATE config SET value='10' WHERE name='schemaversion'",
         "Invalid schema version (found 10, need 11). Please upgrade your database."},
        {"UPDATE config SET value=' 11' WHERE name='schemaversion'",
         "Invalid schema version (found  11, need 11). Please upgrade your database."},
        {"DELETE FROM config WHERE name='schemaversion'", "Unable to retrieve schema version"},
        {"DELETE FROM config WHERE name='dbid'", "Unable to retrieve database ID."},
        {"UPDATE config SET value='FFFF' WHERE name='dbid'",
         "Database ID does not match. Expected: 0123456789ABCDEF0123456789ABCDEF. Found: FFFF"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.setup);
        own_->Exec("DELETE FROM config");
        own_->Exec("INSERT INTO config (name, value) VALUES ('dbid', '" + expectedID + "'), ('schemaversion', '11')");
        own_->Exec(c.setup);
        Ref<TOndaveraDB> db = own_->Open();
        EXPECT_EQ(Message([&] { db->Connect(); }), c.message);
        EXPECT_EQ(db->GetState(), dsDisconnected);
        EXPECT_EQ(db->GetErrorMessage(), c.message);
        EXPECT_THROW(db->GetFolders(), EOndavera);
    }
}

TEST_P(OndaveraDBTest, NextValFromTwoConnectionsNeverRepeats) {
    Ref<TOndaveraDB> other = own_->Connected();
    constexpr int PerConnection = 40;
    std::vector<int> first, second;
    std::thread a([&] {
        for (int i = 0; i < PerConnection; ++i) {
            first.push_back(db_->NextVal("items_idx_seq"));
        }
    });
    std::thread b([&] {
        for (int i = 0; i < PerConnection; ++i) {
            second.push_back(other->NextVal("items_idx_seq"));
        }
    });
    a.join();
    b.join();
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 2u * PerConnection);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    // A number handed out before a write still goes with it.
    const int next = other->NextVal("folders_idx_seq");
    other->CreateFolder(1, 0, "Pop");
    EXPECT_EQ(own_->Count("folders", "name='Pop' AND idx=" + std::to_string(next + 1)), 1);
    other->Disconnect();
}

TEST_P(OndaveraDBTest, FoldersListDepthFirstWithUnsortedLast) {
    db_->SetStation(2);
    EXPECT_EQ(Lines(db_->GetFolders()), (std::vector<std::string>{"0=Unsorted"}));
    const int c = db_->CreateFolder(2, 0, "C");
    const int a = db_->CreateFolder(2, 0, "A");
    const int b = db_->CreateFolder(2, a, "B");
    Ref<IStrings> folders = db_->GetFolders();
    EXPECT_EQ(Lines(folders), (std::vector<std::string>{Format("%d=A", a), Format("%d=B", b), Format("%d=C", c),
                                                         "0=Unsorted"}));
    EXPECT_EQ(folders->GetData(0), 0u);
    EXPECT_EQ(folders->GetData(1), 1u);
    EXPECT_EQ(folders->GetData(2), 0u);
    EXPECT_EQ(folders->GetData(3), 0u);
    EXPECT_EQ(own_->Count("folders", "station=2 AND parent IS NULL"), 2);
    EXPECT_EQ(own_->Value("SELECT parent FROM folders WHERE name='B'"), std::to_string(a));
    // Station 1 still sees only its own folder.
    db_->SetStation(1);
    EXPECT_EQ(Lines(db_->GetFolders()), (std::vector<std::string>{"5=Rock", "0=Unsorted"}));
}

// A script's query on the own database binds a time as the program stores its slots, so that
// an equality on a stored hour finds it, through an independent statement and through the
// connection alike; a parameter set past the last placeholder raises instead of being dropped.
TEST_P(OndaveraDBTest, AScriptsQueryFindsAStoredSlotByTimeAndRefusesAParameterPastTheLastUntilGivenTheRightOne) {
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (12, 'Twelve', 'Dummy')");
    const TDateTime hour = EncodeDateTime(2026, 12, 16, 8, 0, 0, 0);
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    for (int i = 0; i < 3; ++i) {
        playlist->Add(db_->CreatePlaylistItem("12"));
    }
    db_->SavePlaylist(hour, playlist);
    const std::string sql = "SELECT COUNT(*) FROM playlist WHERE slot = ?";
    const auto count = [&](const Ref<IZPreparedStatement>& statement, bool independent) {
        Ref<IZResultSet> rows =
            independent ? db_->ExecuteIndependentQuery(statement, 7) : statement->ExecuteQueryPrepared();
        EXPECT_TRUE(rows->Next());
        const int found = rows->GetInt(1);
        rows->Close();
        return found;
    };
    for (const bool independent : {true, false}) {
        SCOPED_TRACE(independent ? "independent statement" : "connection");
        Ref<IZPreparedStatement> statement = independent ? db_->PrepareIndependentStatement(sql, 7)
                                                         : db_->GetConnection()->PrepareStatement(sql);
        statement->SetTimestamp(1, hour);
        EXPECT_EQ(count(statement, independent), 3);
        statement->SetTimestamp(1, EncodeDateTime(2026, 12, 16, 9, 0, 0, 0));
        EXPECT_EQ(count(statement, independent), 0);
        statement->SetTimestamp(1, hour);
        statement->SetInt(2, 1);
        EXPECT_EQ(Message([&] { count(statement, independent); }),
                  "Parameter index 2 is past the statement's last placeholder (1)");
        // Given the right index, the same statement runs.
        statement->SetTimestamp(1, hour);
        EXPECT_EQ(count(statement, independent), 3);
    }
}

// Another studio holds the item's row (the server form) or the database file (the local form)
// for 8 s: the save waits a second at a time with the object free between, tells its thread so
// as the conflict retries do, and is stored once the other studio commits; a read through the
// same object meanwhile answers.
TEST_P(OndaveraDBTest, ASaveBlockedOnAnotherStudiosRowIsToldAndStored) {
    const int number = Add(Dummy("Before"));
    own_->Exec(GetParam() == TForm::Lite ? "BEGIN IMMEDIATE" : "BEGIN");
    own_->Exec("UPDATE items SET comment='held' WHERE idx=" + std::to_string(number));
    const auto start = std::chrono::steady_clock::now();
    std::thread studio([&] {
        std::this_thread::sleep_for(8s);
        own_->Exec("COMMIT");
    });
    std::chrono::milliseconds readTook{-1};
    std::thread reader([&] {
        std::this_thread::sleep_for(3s);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(db_->CreatePlaylistItem(std::to_string(number))->GetTitle(), "Before");
        readTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    });
    std::vector<TRetryNotice> notices;
    const TRetryNoticeListener before =
        SetRetryNoticeListener([&](const TRetryNotice& notice) { notices.push_back(notice); });
    Ref<IPlaylistItem> item = db_->CreatePlaylistItem(std::to_string(number));
    item->SetTitle("After");
    std::string outcome = "stored";
    try {
        db_->SavePlaylistItem(item);
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    SetRetryNoticeListener(before);
    studio.join();
    reader.join();
    EXPECT_EQ(outcome, "stored");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7s);
    EXPECT_EQ(own_->Value("SELECT title FROM items WHERE idx=" + std::to_string(number)), "After");
    ASSERT_GE(notices.size(), 2u);
    EXPECT_FALSE(notices.front().Ended);
    EXPECT_GE(notices.front().Waited, 900ms);
    EXPECT_LT(notices.front().Waited, 4s);
    EXPECT_TRUE(notices.back().Ended);
    EXPECT_GE(readTook, 0ms);
    EXPECT_LT(readTook, 4s);
}

TEST_P(OndaveraDBTest, HourPlaylistsKeepLibraryItemsFreeAndCustomizedEntries) {
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (12, 'Twelve', 'Dummy')");
    const TDateTime hour = EncodeDateTime(2008, 3, 14, 15, 0, 0, 0);
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->Add(db_->CreatePlaylistItem("12"));
    Ref<IPlaylistItem> free = Dummy("Free text");
    free->SetDatabase(UniqueID());
    free->SetDatabaseID("0/2008031415/1");
    playlist->Add(free);
    playlist->Add(db_->CreatePlaylistItem("12"));
    Ref<IPlaylistItem> custom = db_->CreatePlaylistItem("12");
    custom->SetTitle("Twelve (short)");
    custom->SetDatabaseID("12/2008031415/0");
    playlist->Add(custom);
    db_->SavePlaylist(hour, playlist);
    EXPECT_EQ(own_->Count("playlist", "station=1"), 4);
    EXPECT_EQ(own_->Count("playlist", "item IS NULL"), 1);
    // Slots are written so that both forms find them by equality and in ranges.
    EXPECT_EQ(own_->Count("playlist", "slot = '2008-03-14 15:00:00'"), 4);
    EXPECT_EQ(own_->Count("playlist", "slot >= '2008-03-14 15:00:00' AND slot < '2008-03-14 16:00:00'"), 4);

    // Any time in the hour reads the hour's playlist.
    const TDateTime during = EncodeDateTime(2008, 3, 14, 15, 37, 0, 0);
    Ref<IPlaylist> read = db_->GetPlaylist(during);
    EXPECT_EQ(read->GetBaseTime(), during);
    ASSERT_EQ(read->GetCount(), 4);
    EXPECT_EQ(read->GetItem(0)->GetDatabaseID(), "12");
    EXPECT_EQ(read->GetItem(0)->GetTitle(), "Twelve");
    EXPECT_EQ(read->GetItem(1)->GetTitle(), "Free text");
    EXPECT_EQ(read->GetItem(1)->GetDatabaseID(), "0/2008031415/1");
    EXPECT_EQ(read->GetItem(2)->GetDatabaseID(), "12");
    // A customized entry names its item, its hour and its row.
    EXPECT_EQ(read->GetItem(3)->GetDatabaseID(), "12/2008031415/3");
    EXPECT_EQ(read->GetItem(3)->GetDatabase(), UniqueID());
    EXPECT_EQ(read->GetItem(3)->GetTitle(), "Twelve (short)");
    EXPECT_EQ(db_->GetPlaylist(EncodeDateTime(2008, 3, 14, 16, 0, 0, 0))->GetCount(), 0);

    // Read back and saved again, the playlist stays as it was.
    db_->SavePlaylist(hour, read);
    EXPECT_EQ(db_->GetPlaylist(hour)->GetItem(3)->GetDatabaseID(), "12/2008031415/3");

    // An entry without an id of this database refuses the whole save.
    read->Add(Dummy("No id"));
    EXPECT_EQ(Message([&] { db_->SavePlaylist(hour, read); }), "Invalid item id: ");
    EXPECT_EQ(own_->Count("playlist", "station=1"), 4);

    // Deleting the item takes it out of every station's hours.
    db_->SetStation(2);
    Ref<IPlaylist> second = Factory()->CreatePlaylist();
    second->Add(db_->CreatePlaylistItem("12"));
    db_->SavePlaylist(hour, second);
    EXPECT_EQ(own_->Count("playlist", "item=12"), 4);
    db_->DeleteItem(db_->CreatePlaylistItem("12"));
    EXPECT_EQ(own_->Count("playlist", "item=12"), 0);
    EXPECT_EQ(own_->Count("items"), 0);
    EXPECT_EQ(own_->Count("playlist"), 1);
}

TEST_P(OndaveraDBTest, CustomizedFileEntriesPlayTheLibraryItemsFile) {
    const int number = Add(FileItem("/srv/Music/x.mp3", "X"));
    Ref<IPlaylistItem> entry = db_->CreatePlaylistItem(std::to_string(number));
    entry->SetDatabaseID(Format("%d/2008031415/0", number));
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    playlist->Add(entry);
    const TDateTime hour = EncodeDateTime(2008, 3, 14, 15, 0, 0, 0);
    db_->SavePlaylist(hour, playlist);
    // The entry's XML keeps no file name: the library item's file is taken, wherever it moved.
    own_->Exec("UPDATE item_filenames SET filename='moved/x.mp3'");
    Ref<IPlaylist> read = db_->GetPlaylist(hour);
    ASSERT_EQ(read->GetCount(), 1);
    EXPECT_EQ(Query<IFilePlaylistItem>(read->GetItem(0))->GetFilename(), "/srv/Music/moved/x.mp3");
}

TEST_P(OndaveraDBTest, BrowseTreeListsFoldersArtistsTypesAndAttributes) {
    Ref<IPlaylistItem> song = FileItem("/srv/Music/s.mp3", "Song", {"Zed"});
    song->SetItemType(pitMusic);
    song->SetDuration(Sec(90));
    const int songID = Add(song, 5);
    // Attribute names of other programs may hold the separator themselves.
    own_->Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (" + std::to_string(songID) +
               ", 1, 'a===b', 'c')");
    Ref<IPlaylistItem> jingle = FileItem("/srv/Music/j.mp3", "Jingle");
    jingle->SetItemType(pitJingle);
    jingle->SetDuration(Sec(5));
    const int jingleID = Add(jingle, 5);
    Ref<IPlaylistItem> loose = FileItem("/srv/Music/l.mp3", "Loose", {"Amy"});
    loose->SetDuration(Sec(30));
    const int looseID = Add(loose);

    using TNode = TRecordingTree::TNode;
    const auto children = [&](TDatabaseTreeNodeType type, const std::string& data) {
        Ref<TRecordingTree> tree = MakeRef<TRecordingTree>();
        TDatabaseNodeData parent;
        parent.NodeType = type;
        parent.Data = data;
        db_->FillDatabaseTree(Ref<IDatabaseTree>(tree), 9, parent);
        return tree->nodes;
    };
    const auto id = [](int n) { return std::to_string(n); };
    EXPECT_EQ(children(ntRoot, ""), (std::vector<TNode>{{9, ntFolderRoot, "Folders", true, Sec(0), ""},
                                                       {9, ntArtistRoot, "Artists", true, Sec(0), ""},
                                                       {9, ntTypeRoot, "Types", true, Sec(0), ""},
                                                       {9, ntAttributeRoot, "Attributes", true, Sec(0), ""}}));
    EXPECT_EQ(children(ntFolderRoot, ""), (std::vector<TNode>{{9, ntFolder, "Rock", true, Sec(0), "5"},
                                                             {9, 159, "Unsorted", true, Sec(0), ""}}));
    // Folder items show artists and title; an item without artists its title alone.
    EXPECT_EQ(children(ntFolder, "5"), (std::vector<TNode>{{9, ntItem, "Jingle", false, Sec(5), id(jingleID)},
                                                          {9, ntItem, "Zed - Song", false, Sec(90), id(songID)}}));
    EXPECT_EQ(children(159, ""), (std::vector<TNode>{{9, ntItem, "Amy - Loose", false, Sec(30), id(looseID)}}));
    EXPECT_EQ(children(ntArtistRoot, ""), (std::vector<TNode>{{9, 131, "Amy", true, Sec(0), "Amy"},
                                                             {9, 131, "Zed", true, Sec(0), "Zed"}}));
    EXPECT_EQ(children(131, "Zed"), (std::vector<TNode>{{9, ntItem, "Song", false, Sec(90), id(songID)}}));
    EXPECT_EQ(children(ntAttributeRoot, ""), (std::vector<TNode>{{9, ntAttribute, "a===b", true, Sec(0), "a===b"}}));
    EXPECT_EQ(children(ntAttribute, "a===b"),
              (std::vector<TNode>{{9, ntAttributeValue, "c", true, Sec(0), "a===b===c"}}));
    // Split at the last "===".
    EXPECT_EQ(children(ntAttributeValue, "a===b===c"),
              (std::vector<TNode>{{9, ntItem, "Song", false, Sec(90), id(songID)}}));
    EXPECT_TRUE(children(ntAttributeValue, "no separator").empty());
    const std::vector<TNode> types = children(ntTypeRoot, "");
    ASSERT_EQ(types.size(), static_cast<std::size_t>(pitCustom4));
    EXPECT_EQ(types.front(), (TNode{9, ntType, PlaylistItemTypeToText(pitMusic), true, Sec(0), "Music"}));
    EXPECT_EQ(types.back().data, PlaylistItemTypeToStr(pitCustom4));
    EXPECT_EQ(children(ntType, "Jingle"), (std::vector<TNode>{{9, ntItem, "Jingle", false, Sec(5), id(jingleID)}}));
    EXPECT_TRUE(children(ntItem, id(songID)).empty());

    // The same item is unsorted for a station that put it in no folder.
    db_->SetStation(2);
    EXPECT_EQ(children(ntFolderRoot, ""), (std::vector<TNode>{{9, 159, "Unsorted", true, Sec(0), ""}}));
    EXPECT_EQ(children(159, "").size(), 3u);
}

TEST_P(OndaveraDBTest, SearchMatchesTitlesAndArtistsIgnoringCase) {
    Add(FileItem("/srv/Music/1.mp3", "Beat It", {"Michael"}));
    Add(FileItem("/srv/Music/2.mp3", "Calm", {"The Beatles"}));
    Add(FileItem("/srv/Music/3.mp3", "Other", {"Nobody"}));
    own_->Exec("INSERT INTO items (idx, title, artists, xmltype) VALUES (50, NULL, NULL, 'Dummy')");
    EXPECT_EQ(Search("BEAT"), (std::vector<std::string>{"Beat It", "Calm"}));
    EXPECT_EQ(Search("nothing"), std::vector<std::string>{});
    // Two percent signs: every item with a title or artists text.
    EXPECT_EQ(Search(""), (std::vector<std::string>{"Beat It", "Calm", "Other"}));
}

TEST_P(OndaveraDBTest, ASearchRowWithoutItemEndsTheSearchKeepingTheWholeBatchesBeforeIt) {
    // The first ten rows are read alone, the rest together; row 25 names no item class.
    for (int i = 1; i <= 35; ++i) {
        own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (" + std::to_string(i) + ", 'Row " +
                   std::to_string(i) + "', '" + (i == 25 ? "Nope" : "Dummy") + "')");
    }
    EXPECT_EQ(Search("Row").size(), 20u);
    EXPECT_EQ(instance_.NewLog(lcError),
              std::vector<std::string>{"Error searching database " + UniqueID() + ": Unknown class: Nope"});
}

// Field by field what a reader sees of an item.
std::vector<std::string> Fields(const Ref<IPlaylistItem>& item) {
    std::vector<std::string> fields = {item->GetTitle(), item->GetArtistsString(),
                                       std::to_string(static_cast<int>(item->GetItemType())),
                                       std::to_string(item->GetDuration().count()), item->GetComment(),
                                       item->GetDatabase(), item->GetDatabaseID(), item->GetPersistentDatabaseID()};
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
        fields.push_back("file " + file->GetFilename());
    }
    for (const std::string& line : Lines(item->GetAttributes())) {
        fields.push_back("attribute " + line);
    }
    if (item->IsCueable()) {
        for (int p = ptCueIn; p <= ptAnchor; ++p) {
            fields.push_back("cue " + std::to_string(item->GetCuePosition(static_cast<TCuePositionType>(p)).count()));
        }
        Ref<ICueData> cue = item->GetCueData();
        for (int i = 0; i < cue->GetCount(); ++i) {
            if (Ref<ITrackCueDataItem> t = Query<ITrackCueDataItem>(cue->GetItem(i))) {
                fields.push_back("track " + t->GetTitle() + " " + std::to_string(t->GetPosition().count()));
            } else {
                fields.push_back("cue data");
            }
        }
    }
    return fields;
}

TEST_P(OndaveraDBTest, ItemsReadInSetsMatchItemsReadOneByOne) {
    // More items than one set of reads covers, of every shape: full file items, items in the
    // other storage, without artists, comment or duration, made by class alone, with another
    // station's attributes and marker rows of no cue position.
    std::vector<std::string> ids;
    for (int i = 0; i < TOndaveraDB::ItemReadChunk + 25; ++i) {
        Ref<IPlaylistItem> item;
        if (i % 5 == 4) {
            item = Dummy(Format("Dummy %d", i));
        } else {
            std::vector<std::string> artists;
            for (int a = 0; a < i % 3; ++a) {
                artists.push_back(Format("Artist %d-%d", i, a));
            }
            Ref<IFilePlaylistItem> file =
                FileItem(Format(i % 2 ? "/srv/Music2/%d.mp3" : "/srv/Music/a/%d.mp3", i), Format("Título %d", i), artists);
            if (i % 3 == 0) {
                file->SetDuration(Sec(100 + i));
                file->SetComment(Format("take %d", i));
                file->SetCuePosition(ptCueIn, Sec(0.5 * i));
                file->SetCuePosition(ptOutro, Sec(90));
                Ref<ITrackCueDataItem> track = MakeRef<TTrackCueDataItem>(&instance_, Sec(30 + i));
                track->SetTitle(Format("Part %d", i));
                file->GetCueData()->Add(track);
            }
            file->SetItemType(i % 2 ? pitMusic : pitJingle);
            if (i % 4 == 0) {
                file->GetAttributes()->Add(Format("Mood=M%d", i));
                file->GetAttributes()->Add("BPM=120");
            }
            item = file;
        }
        ids.push_back(std::to_string(Add(item, i % 2 ? 5 : 0)));
    }
    own_->Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (1, 2, 'Region', 'North')");
    own_->Exec("INSERT INTO item_cuemarkers (item, type, value) VALUES (4, 'Intro', 5)");
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (900, 'Plain', 'Dummy')");
    ids.push_back("900");

    // Out of order, with a repeat, across a set boundary; and a short set alone.
    std::reverse(ids.begin(), ids.end());
    ids.insert(ids.begin() + 3, ids[7]);
    for (const std::vector<std::string>& wanted : {ids, std::vector<std::string>(ids.begin(), ids.begin() + 3)}) {
        std::vector<Ref<IPlaylistItem>> items = db_->CreatePlaylistItems(wanted);
        ASSERT_EQ(items.size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            EXPECT_EQ(Fields(items[i]), Fields(db_->CreatePlaylistItem(wanted[i]))) << wanted[i];
        }
    }
    EXPECT_EQ(Fields(db_->CreatePlaylistItems({"1"})[0]).at(8), "file /srv/Music/a/0.mp3");
    EXPECT_TRUE(db_->CreatePlaylistItems({}).empty());

    // The same refusals as one by one.
    EXPECT_EQ(Message([&] { db_->CreatePlaylistItems({"1", "999", "2"}); }), "Invalid item ID: 999");
    EXPECT_THROW(db_->CreatePlaylistItems({"1", "1x"}), EConvertError);

    // A search with more hits than one set brings every item.
    std::vector<std::string> titles = Search("");
    EXPECT_EQ(titles.size(), ids.size() - 1);
    EXPECT_EQ(titles.front(), "Dummy 104");
    EXPECT_EQ(titles.back(), "Título 98");

    // Summaries answer what the made items answer, plain file items and others alike; an
    // empty artist row is left out as the item leaves it out.
    own_->Exec("INSERT INTO item_artists (item, pos, artist) VALUES (2, 0, '')");
    // A file item stored with its XML is made from it.
    Ref<IFilePlaylistItem> stored = FileItem("/srv/Music/stored.mp3", "Stored", {"Keeper"});
    const std::string storedID = std::to_string(Add(stored));
    std::string xml = stored->GetFilteredXML(TPlaylistItemDataFilter{});
    for (std::size_t at = xml.find('\''); at != std::string::npos; at = xml.find('\'', at + 2)) {
        xml.insert(at, 1, '\'');
    }
    own_->Exec("UPDATE items SET xmldata='" + xml + "' WHERE idx=" + storedID);
    std::vector<std::string> inOrder = ids;
    std::sort(inOrder.begin(), inOrder.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    inOrder.push_back(storedID);
    for (const std::vector<std::string>& wanted : {inOrder, ids}) {
        const std::vector<IItemBatchReader::TItemSummary> summaries = db_->ReadItemSummaries(wanted);
        ASSERT_EQ(summaries.size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const IItemBatchReader::TItemSummary made = ItemSummary(db_->CreatePlaylistItem(wanted[i]));
            EXPECT_EQ(std::tie(summaries[i].title, summaries[i].artists, summaries[i].filename, summaries[i].duration),
                      std::tie(made.title, made.artists, made.filename, made.duration))
                << wanted[i];
        }
    }
    EXPECT_EQ(db_->ReadItemSummaries({"1"})[0].filename, "/srv/Music/a/0.mp3");
    EXPECT_EQ(Message([&] { db_->ReadItemSummaries({"1", "999", "2"}); }), "Invalid item ID: 999");
    EXPECT_TRUE(db_->ReadItemSummaries({}).empty());

}

TEST_P(OndaveraDBTest, DatabasePlaylistTakesOnlyItemsOfItsDatabase) {
    const int number = Add(FileItem("/srv/Music/1.mp3", "Mine"));
    Ref<TDatabasePlaylist> playlist = MakeRef<TDatabasePlaylist>(&instance_, db_->GetUniqueID());
    playlist->Add(db_->CreatePlaylistItem(std::to_string(number)));
    // An entry of an hour playlist of the same database.
    Ref<IPlaylistItem> entry = db_->CreatePlaylistItem(std::to_string(number));
    entry->SetDatabaseID(Format("%d/2008031415/0", number));
    playlist->Insert(0, entry);

    Ref<IPlaylistItem> dropped = FileItem("/srv/Music/dropped.mp3", "Dropped");
    EXPECT_EQ(Message([&] { playlist->Add(dropped); }), "The item 'Dropped' is not in this database.");
    Ref<IPlaylistItem> other = db_->CreatePlaylistItem(std::to_string(number));
    other->SetDatabase("OndaveraDB:FFFF");
    other->SetTitle("Elsewhere");
    EXPECT_EQ(Message([&] { playlist->Insert(1, other); }), "The item 'Elsewhere' is not in this database.");
    EXPECT_EQ(playlist->GetCount(), 2);

    // A cut or copy is a playlist of the same database, so it pastes back into one.
    Ref<IBaseList> copy = playlist->CreateEmpty();
    Ref<TDatabasePlaylist> same = Ref<TDatabasePlaylist>(dynamic_cast<TDatabasePlaylist*>(copy.get()));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->DatabaseUniqueID(), db_->GetUniqueID());
    copy->Assign(Ref<IBaseList>(playlist));
    EXPECT_EQ(copy->GetCount(), 2);
    EXPECT_THROW(copy->Add(dropped), EOndavera);
}

TEST_P(OndaveraDBTest, ExecuteSQLCommitsAndReportsFailures) {
    db_->ExecuteSQL("UPDATE storages SET name='Renamed' WHERE idx=1");
    EXPECT_EQ(own_->Value("SELECT name FROM storages WHERE idx=1"), "Renamed");
    EXPECT_THROW(db_->ExecuteSQL("UPDATE no_such_table SET x=1"), EZSQLException);
    // The connection is usable afterwards: nothing was left open.
    db_->ExecuteSQL("UPDATE storages SET name='Again' WHERE idx=1");
    EXPECT_EQ(own_->Value("SELECT name FROM storages WHERE idx=1"), "Again");
}

TEST(OndaveraDBIdentifiers, SplitAndGenerateItemIDs) {
    TDatabaseInstance instance;
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    db->SetDatabaseID("A1B2");
    EXPECT_EQ(db->GetUniqueID(), "OndaveraDB:A1B2");
    EXPECT_EQ(db->GetCaption(), "Database");
    db->SetCustomCaption("Library");
    EXPECT_EQ(db->GetCaption(), "Library");

    int item = -1, position = -1;
    TDBItemSource source = isScratchpad;
    TDateTime slot(1.0);
    db->SplitItemID("42", item, source, slot, position);
    EXPECT_EQ(item, 42);
    EXPECT_EQ(source, isDirect);
    EXPECT_EQ(slot, TDateTime(1.0));
    EXPECT_EQ(position, -1);

    db->SplitItemID("12/2008031415/3", item, source, slot, position);
    EXPECT_EQ(item, 12);
    EXPECT_EQ(source, isPlaylist);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", slot), "2008-03-14 15:00:00");
    EXPECT_EQ(position, 3);
    EXPECT_EQ(db->GenerateItemIDPlaylist(12, slot, 3), "12/2008031415/3");

    for (const char* bad : {"12/2008031415", "", "x", "12/200803141/3", "12/2008131415/3", "12/2008031425/3",
                            "99999999999999/2008031415/3", " 12"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Message([&] { db->SplitItemID(bad, item, source, slot, position); }),
                  std::string("Invalid item id: ") + bad);
    }
}

TEST(OndaveraDBLite, SequencesStartAtOneAndTheSchemaHasStationOne) {
    TDatabaseInstance instance;
    TOwnDatabase own(instance, TForm::Lite);
    Ref<TOndaveraDB> db = own.Connected();
    EXPECT_EQ(db->NextVal("items_idx_seq"), 1);
    EXPECT_EQ(db->NextVal("items_idx_seq"), 2);
    EXPECT_EQ(own.Value("SELECT value FROM sequences WHERE name='items_idx_seq'"), "2");
    EXPECT_EQ(db->NextVal("stations_idx_seq"), 2);
    db->Disconnect();
}

TEST(OndaveraDBLite, IndependentQueriesReadFromTheirOwnCopies) {
    TDatabaseInstance instance;
    TOwnDatabase own(instance, TForm::Lite);
    own.Exec("INSERT INTO folders (idx, station, name) VALUES (1, 1, 'One'), (2, 1, 'Two')");
    Ref<TOndaveraDB> db = own.Connected();
    Ref<IZPreparedStatement> a = db->PrepareIndependentStatement("SELECT name FROM folders ORDER BY idx", 0xAB);
    Ref<IZPreparedStatement> b = db->PrepareIndependentStatement("SELECT idx FROM folders ORDER BY idx", 0xCD);
    Ref<IZResultSet> first = db->ExecuteIndependentQuery(a, 0xAB);
    Ref<IZResultSet> second = db->ExecuteIndependentQuery(b, 0xCD);
    ASSERT_TRUE(first->Next());
    EXPECT_EQ(first->GetString(1), "One");
    // The tables may change while the rows are read.
    db->ExecuteSQL("DELETE FROM folders");
    ASSERT_TRUE(second->Next());
    EXPECT_EQ(second->GetInt(1), 1);
    ASSERT_TRUE(first->Next());
    EXPECT_EQ(first->GetString(1), "Two");
    first->Close();
    second->Close();
    // Run again, a query replaces its copy.
    Ref<IZResultSet> again = db->ExecuteIndependentQuery(a, 0xAB);
    EXPECT_FALSE(again->Next());
    db->Disconnect();
}

// The first rows are copied at once, the rest only when read: a long result reads on past the
// first copy with its parameters, values keep their types, and a rerun reads anew.
TEST(OndaveraDBLite, ALongIndependentQueryCopiesTheRestWhenItIsRead) {
    TDatabaseInstance instance;
    TOwnDatabase own(instance, TForm::Lite);
    own.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO folders (idx, station, name) SELECT i, 1, 'F' || i FROM n");
    Ref<TOndaveraDB> db = own.Connected();
    const int head = TOndaveraDBLite::IndependentHeadRows;
    Ref<IZPreparedStatement> query =
        db->PrepareIndependentStatement("SELECT idx, name, idx / 2.0 FROM folders WHERE idx > ? ORDER BY idx;", 7);
    query->SetInt(1, 50);
    Ref<IZResultSet> rows = db->ExecuteIndependentQuery(query, 7);
    int read = 0;
    while (read < head && rows->Next()) {
        ++read;
    }
    ASSERT_EQ(read, head);
    EXPECT_EQ(rows->GetInt(1), 50 + head);
    // Changed after the first copy: the rest is read as it is now.
    db->ExecuteSQL("DELETE FROM folders WHERE idx > 450");
    std::vector<int> rest;
    while (rows->Next()) {
        rest.push_back(rows->GetInt(1));
        EXPECT_EQ(rows->GetString(2), "F" + std::to_string(rest.back()));
        EXPECT_DOUBLE_EQ(rows->GetFloat(3), rest.back() / 2.0);
    }
    ASSERT_EQ(rest.size(), std::size_t(450 - 50 - head));
    EXPECT_EQ(rest.front(), 51 + head);
    EXPECT_EQ(rest.back(), 450);
    EXPECT_FALSE(rows->Next());
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), 51);

    rows->Close();

    // A rerun with another value reads the new rows.
    query->SetInt(1, 440);
    Ref<IZResultSet> again = db->ExecuteIndependentQuery(query, 7);
    int count = 0;
    while (again->Next()) {
        ++count;
    }
    EXPECT_EQ(count, 10);
    again->Close();
    db->Disconnect();
}

// A result read as far as its first copy when its statement runs again with other values
// still reads all of its own rows, beside the new run's.
TEST(OndaveraDBLite, AnIndependentResultReadsOnAfterItsStatementRanAgain) {
    TDatabaseInstance instance;
    TOwnDatabase own(instance, TForm::Lite);
    own.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO folders (idx, station, name) SELECT i, 1, 'F' || i FROM n");
    Ref<TOndaveraDB> db = own.Connected();
    const int head = TOndaveraDBLite::IndependentHeadRows;
    Ref<IZPreparedStatement> query =
        db->PrepareIndependentStatement("SELECT idx FROM folders WHERE idx > ? ORDER BY idx", 9);
    query->SetInt(1, 0);
    Ref<IZResultSet> old = db->ExecuteIndependentQuery(query, 9);
    std::vector<int> first;
    while (static_cast<int>(first.size()) < head && old->Next()) {
        first.push_back(old->GetInt(1));
    }
    ASSERT_EQ(first.size(), std::size_t(head));
    query->SetInt(1, 440);
    Ref<IZResultSet> newer = db->ExecuteIndependentQuery(query, 9);
    ASSERT_TRUE(newer->Next());
    EXPECT_EQ(newer->GetInt(1), 441);
    while (old->Next()) {
        first.push_back(old->GetInt(1));
    }
    ASSERT_EQ(first.size(), 500u);
    EXPECT_EQ(first.back(), 500);
    // Back at its start, the older result still reads its own rows.
    ASSERT_TRUE(old->First());
    EXPECT_EQ(old->GetInt(1), 1);
    int count = 1;
    while (newer->Next()) {
        ++count;
    }
    EXPECT_EQ(count, 60);
    old->Close();
    newer->Close();
    // Each closed result dropped its own copies.
    Ref<IZResultSet> copies = db->ExecuteIndependentQuery(
        db->PrepareIndependentStatement(
            "SELECT COUNT(*) FROM sqlite_temp_master WHERE name LIKE 'temp00000009%'", 10),
        10);
    ASSERT_TRUE(copies->Next());
    EXPECT_EQ(copies->GetInt(1), 0);
    copies->Close();
    db->Disconnect();
}

// The first page is read into memory: each getter answers there as the driver answers for
// the same value, errors included.
TEST(OndaveraDBLite, AnIndependentResultsFirstRowsReadAsTheDriverReadsThem) {
    TDatabaseInstance instance;
    TOwnDatabase own(instance, TForm::Lite);
    Ref<TOndaveraDB> db = own.Connected();
    const std::string sql = "SELECT 9007199254740993, 0.1 + 0.2, 180.0, '42', ' 7', 'Alpha', NULL, "
                            "'2026-03-28 23:10:00', 't', 46109.5";
    Ref<IZResultSet> page = db->ExecuteIndependentQuery(db->PrepareIndependentStatement(sql, 3), 3);
    Ref<IZResultSet> plain = db->GetConnection()->CreateStatement()->ExecuteQuery(sql);
    ASSERT_TRUE(page->Next());
    ASSERT_TRUE(plain->Next());
    ASSERT_EQ(page->GetColumnCount(), plain->GetColumnCount());
    auto answer = [](const std::function<std::string()>& get) {
        try {
            return get();
        } catch (const EZSQLException& e) {
            return std::string("error: ") + e.what();
        }
    };
    auto all = [&](const Ref<IZResultSet>& rows, int c) {
        return std::vector<std::string>{
            answer([&] { return rows->IsNull(c) ? std::string("null") : std::string("value"); }),
            answer([&] { return rows->GetString(c); }),
            answer([&] { return std::to_string(rows->GetInt(c)); }),
            answer([&] { return std::to_string(rows->GetLong(c)); }),
            answer([&] { return Format("%.17g", rows->GetFloat(c)); }),
            answer([&] { return std::to_string(rows->GetBoolean(c)); }),
            answer([&] { return Format("%.17g", rows->GetTimestamp(c).Value); }),
        };
    };
    for (int c = 0; c <= page->GetColumnCount() + 1; ++c) {
        EXPECT_EQ(all(page, c), all(plain, c)) << "column " << c;
    }
    EXPECT_FALSE(page->Next());
    EXPECT_EQ(answer([&] { return page->GetString(1); }), "error: No current row");
    page->Close();
    plain->Close();
    db->Disconnect();
}

TEST(OndaveraDBLite, MissingAndForeignFilesAreRefused) {
    TDatabaseInstance instance;
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    db->SetFilename(instance.dir.Folder() + "missing.db");
    EXPECT_EQ(Message([&] { db->Connect(); }), "File not found.");
    EXPECT_FALSE(std::filesystem::exists(instance.dir.Folder() + "missing.db"));

    // A file of another kind: the SQL layer's message.
    const std::string other = instance.dir.Folder() + "other.db";
    DriverManager().GetConnection("zdbc:sqlite-3:" + other)->CreateStatement()->Execute("CREATE TABLE x (y INT)");
    db->SetFilename(other);
    EXPECT_EQ(Message([&] { db->Connect(); }), "no such table: config");
    EXPECT_EQ(db->GetState(), dsDisconnected);
}

TEST(OndaveraDBLite, TheConnectLoopRetriesAFileUntilItHoldsTheSchema) {
    TDatabaseInstance instance;
    const std::string file = instance.dir.Folder() + "late.db";
    Ref<IZConnection> setup = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
    setup->CreateStatement()->Execute("CREATE TABLE x (y INT)");
    Ref<TOndaveraDBLite> db = MakeRef<TOndaveraDBLite>(&instance);
    instance.WaitUntilIdle();
    db->SetFilename(file);
    db->SetDatabaseID("C0FFEE");
    db->ConnectAsync();
    instance.clock.clock.Advance(5000ms);
    EXPECT_EQ(db->GetState(), dsConnecting);
    EXPECT_EQ(instance.NewLog(lcError), std::vector<std::string>{"Error connecting to Database: no such table: config"});

    RunScript(setup, OndaveraDBResource("sql_schema_lite"));
    setup->CreateStatement()->Execute("INSERT INTO config VALUES ('dbid', 'C0FFEE'), ('schemaversion', '11')");
    instance.clock.clock.Advance(5000ms);
    EXPECT_EQ(db->GetState(), dsConnected);
    EXPECT_TRUE(instance.NewLog(lcError).empty());
    db->Disconnect();
}

// The server form's own settings: overrides of storage folders, logins.
class OndaveraDBProTest : public ::testing::Test {
protected:
    void SetUp() override {
        own_ = std::make_unique<TOwnDatabase>(instance_, TForm::Pro);
        own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', '/srv/Music')");
    }
    // An hour of station 1 saved with item 12, and another studio's connection to the database.
    struct THourAndStudio {
        Ref<TOndaveraDB> db;
        TDateTime hour;
        Ref<IPlaylist> playlist;
        Ref<IZConnection> studio;
    };
    THourAndStudio SavedHourAndAnotherStudio() {
        THourAndStudio made{own_->Connected(), EncodeDateTime(2008, 3, 14, 15, 0, 0, 0),
                            instance_.GetFactory()->CreatePlaylist(), nullptr};
        own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (12, 'Twelve', 'Dummy')");
        made.playlist->Add(made.db->CreatePlaylistItem("12"));
        made.db->SavePlaylist(made.hour, made.playlist);
        made.studio = DriverManager().GetConnectionFromInfo(test::PostgresInfo(own_->Value("SELECT current_database()")));
        return made;
    }
    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
};

TEST_F(OndaveraDBProTest, OverrideFoldersLocateFilesUntilRemoved) {
    Ref<TOndaveraDBPro> db = Ref<TOndaveraDBPro>(dynamic_cast<TOndaveraDBPro*>(own_->Open().get()));
    db->Connect();
    Ref<IFilePlaylistItem> item = instance_.GetFactory()->CreateFilePlaylistItem("/srv/Music/a/b.mp3", {});
    item->SetTitle("B");
    db->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), 0);

    db->SetOverrideLocation(1, "/mnt/studio");
    EXPECT_EQ(db->GetOverrideLocation(1), "/mnt/studio");
    EXPECT_EQ(db->GetStorageLocation(1), "/mnt/studio/");
    EXPECT_EQ(Query<IFilePlaylistItem>(db->CreatePlaylistItem("1"))->GetFilename(), "/mnt/studio/a/b.mp3");
    ASSERT_TRUE(db->ReverseLookup("/mnt/studio/a/b.mp3"));
    EXPECT_FALSE(db->ReverseLookup("/srv/Music/a/b.mp3"));
    db->FlushOverrideLocations();
    const std::string section = std::string("Storages ") + TOwnDatabase::DatabaseID;
    EXPECT_EQ(instance_.GetConfig()->ReadString("OndaveraDB", section, "1", ""), "/mnt/studio");

    // Settings loaded again bring the override back.
    Ref<TOndaveraDB> reloaded = own_->Open();
    reloaded->Connect();
    EXPECT_EQ(reloaded->GetStorageLocation(1), "/mnt/studio/");
    reloaded->Disconnect();

    db->SetOverrideLocation(1, "");
    EXPECT_EQ(db->GetStorageLocation(1), "/srv/Music/");
    db->FlushOverrideLocations();
    EXPECT_EQ(instance_.GetConfig()->ReadSectionValues("OndaveraDB", section)->GetCount(), 0);

    // The overrides belong to the database id they were made for.
    instance_.GetConfig()->WriteString("OndaveraDB", section, "1", "/mnt/old");
    instance_.GetConfig()->WriteString(ccDatabase, "Database0", "DatabaseID", "OTHER");
    db->LoadConfig("Database0");
    EXPECT_EQ(db->GetOverrideLocation(1), "");
    db->Disconnect();
}

TEST_F(OndaveraDBProTest, ConnectWithLoginKeepsTheConfiguredLogin) {
    Ref<TOndaveraDBPro> db = Ref<TOndaveraDBPro>(dynamic_cast<TOndaveraDBPro*>(own_->Open().get()));
    EXPECT_THROW(db->ConnectWithLogin("nobody_here", "secret"), EZSQLException);
    EXPECT_EQ(db->GetState(), dsDisconnected);
    EXPECT_NE(db->GetErrorMessage().find("nobody_here"), std::string::npos) << db->GetErrorMessage();
    EXPECT_EQ(db->GetUser(), test::TPostgresServer::User());
    db->ConnectWithLogin(test::TPostgresServer::User(), "");
    EXPECT_EQ(db->GetState(), dsConnected);
    db->Disconnect();
}

TEST_F(OndaveraDBProTest, SettingsRoundTripWithThePasswordEncoded) {
    Ref<TOndaveraDBPro> db = Ref<TOndaveraDBPro>(dynamic_cast<TOndaveraDBPro*>(own_->Open().get()));
    EXPECT_EQ(db->GetProtocol(), "postgresql-7");
    db->SetPassword("s3cret");
    db->SetManagementLogin(true);
    db->SaveConfig("Database1");
    Ref<IConfiguration> config = instance_.GetConfig();
    EXPECT_NE(config->ReadString(ccDatabase, "Database1", "Password", ""), "s3cret");
    EXPECT_EQ(config->ReadString(ccDatabase, "Database1", "Type", ""), "OndaveraDBPro");
    Ref<TOndaveraDBPro> loaded = MakeRef<TOndaveraDBPro>(&instance_);
    loaded->LoadConfig("Database1");
    EXPECT_EQ(loaded->GetPassword(), "s3cret");
    EXPECT_TRUE(loaded->GetManagementLogin());
    EXPECT_EQ(loaded->GetDatabaseID(), TOwnDatabase::DatabaseID);
    EXPECT_EQ(loaded->GetHost(), db->GetHost());
}

// A server back within one ping interval (a quick restart, a short network drop): the connect
// loop's new connection serves every read, also those that had statements prepared on the old.
TEST_F(OndaveraDBProTest, AServerRestartedWithinOnePingIntervalServesEveryReadAfterTheReconnect) {
    Ref<TOndaveraDB> db = own_->Connected();
    std::vector<std::string> ids;
    std::vector<std::string> titles;
    for (int i = 0; i < 25; ++i) {
        Ref<IFilePlaylistItem> item =
            instance_.GetFactory()->CreateFilePlaylistItem(Format("/srv/Music/%.2d.mp3", i), {});
        item->SetTitle(Format("Song %.2d", i));
        db->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), 0);
        ids.push_back(std::to_string(i + 1));
        titles.push_back(item->GetTitle());
    }
    // Both lengths of the set reads are prepared on the first connection.
    ASSERT_EQ(SearchTitles(instance_, db, "Song"), titles);
    ASSERT_EQ(Query<IItemBatchReader>(db)->CreatePlaylistItems({"3"}).size(), 1u);
    instance_.NewLog(lcError);

    own_->admin = nullptr;
    test::SharedPostgresServer().Stop();
    test::SharedPostgresServer().Start();
    // What runs before the next ping meets the dead connection and fails, whatever it fails with.
    try {
        SearchTitles(instance_, db, "Song");
    } catch (const std::exception&) {
    }
    instance_.clock.clock.Advance(std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs));
    ASSERT_EQ(db->GetState(), dsConnected);
    const std::vector<std::string> errors = instance_.NewLog(lcError);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("Lost connection to Database: ", 0) == 0; }))
        << testing::PrintToString(errors);

    EXPECT_EQ(SearchTitles(instance_, db, "Song"), titles);
    std::vector<Ref<IPlaylistItem>> items = Query<IItemBatchReader>(db)->CreatePlaylistItems(ids);
    ASSERT_EQ(items.size(), ids.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->GetTitle(), titles[i]);
    }
    EXPECT_EQ(Query<IItemBatchReader>(db)->CreatePlaylistItems({"3"}).at(0)->GetTitle(), "Song 02");
    db->Disconnect();
}

// The shared server's processes held with SIGSTOP for the life of the scope: a server that
// stops answering without closing its connections (host hung, network path gone).
class TSuspendedServer {
public:
    TSuspendedServer() {
        // The socket's lock file names the postmaster; each of its children leads a session of
        // its own, so they are found by their parent.
        std::ifstream lock(test::SharedPostgresServer().SocketFolder() + "/.s.PGSQL." +
                           std::to_string(test::SharedPostgresServer().Port()) + ".lock");
        pid_t postmaster = 0;
        lock >> postmaster;
        if (!test::StopProcess(postmaster)) {
            throw std::runtime_error("cannot suspend the test server");
        }
        processes_.push_back(postmaster);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == postmaster) {
                const pid_t child = static_cast<pid_t>(std::stol(entry.path().filename().string()));
                if (test::StopProcess(child)) {
                    processes_.push_back(child);
                }
            }
        }
    }
    ~TSuspendedServer() { Resume(); }
    void Resume() {
        for (const pid_t process : processes_) {
            ::kill(process, SIGCONT);
        }
        processes_.clear();
    }

private:
    std::vector<pid_t> processes_;
};

// Sets how long a server may stay silent for the connections opened in the scope.
class TServerDeadlineScope {
public:
    explicit TServerDeadlineScope(std::chrono::milliseconds deadline) { SetServerDeadline(deadline); }
    ~TServerDeadlineScope() { SetServerDeadline(DefaultServerDeadline); }
};

// A silent server never holds the object: its state answers at once, the ping notices the
// silence within its deadline, calls fail with the reason, and once the server answers again
// the object reconnects with everything committed before.
TEST_F(OndaveraDBProTest, ASilentServerIsLostWithinTheDeadlineAndFoundAgainWhenItAnswers) {
    constexpr auto deadline = 2000ms;
    constexpr auto interval = std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs);
    const TServerDeadlineScope scope(deadline);
    own_->admin = nullptr;
    Ref<TOndaveraDB> db = own_->Connected();
    auto save = [&](const std::string& title) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_.GetFactory()->CreateDummyPlaylistItem());
        item->SetTitle(title);
        db->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), 0);
    };
    auto stateAtOnce = [&] {
        const auto start = std::chrono::steady_clock::now();
        const TDatabaseState state = db->GetState();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        return state;
    };
    std::vector<std::string> kept;
    for (const bool callInFlight : {true, false}) {
        SCOPED_TRACE(callInFlight ? "a call in flight" : "no call in flight");
        kept.push_back(callInFlight ? "Before the first silence" : "Before the second silence");
        save(kept.back());
        const std::size_t logged = instance_.Log(lcError).size();

        TSuspendedServer suspended;
        std::string inFlight;
        std::thread call;
        if (callInFlight) {
            call = std::thread([&] { inFlight = Message([&] { save("Never committed"); }); });
        }
        // Lost within the ping's deadline. A ping skips a connection that a call in flight keeps
        // busy: that call ends by its own deadline, which closes the connection, and the next
        // ping finds it lost.
        const auto start = std::chrono::steady_clock::now();
        const auto lost = [&] {
            const std::vector<std::string> errors = instance_.Log(lcError);
            return std::any_of(errors.begin() + static_cast<std::ptrdiff_t>(logged), errors.end(),
                               [](const std::string& e) { return e.rfind("Lost connection to Database: ", 0) == 0; });
        };
        std::thread ping([&] {
            do {
                instance_.clock.clock.Advance(interval);
            } while (callInFlight && !lost() && std::chrono::steady_clock::now() - start < interval + deadline + 30s);
        });
        while (!lost() && std::chrono::steady_clock::now() - start < interval + deadline + 30s) {
            EXPECT_NE(stateAtOnce(), dsDisconnected);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(lost()) << testing::PrintToString(instance_.Log(lcError));
        EXPECT_NE(stateAtOnce(), dsConnected);
        if (call.joinable()) {
            call.join();
            // Which deadline ends it depends on whether the call reached the server before the
            // ping gave up on it; either way it fails with the reason and commits nothing.
            EXPECT_TRUE(inFlight.find("did not answer within 2000 ms") != std::string::npos ||
                        inFlight == "Connection is closed" || inFlight == NotConnectedText)
                << inFlight;
        }
        // While the server is silent a call fails at once with the reason.
        EXPECT_EQ(Message([&] { db->CreatePlaylistItem("1"); }), NotConnectedText);

        suspended.Resume();
        ping.join();
        for (int pass = 0; pass < 3 && db->GetState() != dsConnected; ++pass) {
            instance_.clock.clock.Advance(interval);
        }
        ASSERT_EQ(db->GetState(), dsConnected) << testing::PrintToString(instance_.Log(lcError));
    }
    std::vector<std::string> titles = SearchTitles(instance_, db, "");
    EXPECT_EQ(titles, (std::vector<std::string>{"Before the first silence", "Before the second silence"}));
    save("After");
    EXPECT_EQ(SearchTitles(instance_, db, "After"), std::vector<std::string>{"After"});
    db->Disconnect();
}

// A write the server cannot serialize with another studio's is rolled back whole and run
// again: it stands after the other studio's.
TEST_F(OndaveraDBProTest, AWriteThatMeetsAnotherStudiosRunsAgainAfterIt) {
    auto [db, hour, playlist, studio] = SavedHourAndAnotherStudio();
    // Another studio changes the same hour in a transaction that is still open.
    Ref<IZStatement> s = studio->CreateStatement();
    s->Execute("BEGIN ISOLATION LEVEL SERIALIZABLE");
    s->Execute("DELETE FROM playlist WHERE station=1");
    playlist->Add(db->CreatePlaylistItem("12"));
    std::string message;
    std::thread writer([&] { message = Message([&] { db->SavePlaylist(hour, playlist); }); });
    // The writer waits for the other studio's row lock; its commit makes the first run fail.
    while (own_->Count("pg_locks", "NOT granted") == 0) {
        std::this_thread::sleep_for(10ms);
    }
    s->Execute("COMMIT");
    writer.join();
    EXPECT_EQ(message, "<no exception>");
    EXPECT_EQ(own_->Count("playlist"), 2);
    db->Disconnect();
}

// A studio that keeps changing the same hour does not get another's save refused: the save
// runs again as long as it takes, well past a fixed handful of attempts.
TEST_F(OndaveraDBProTest, AWriteMetByAnotherStudioAgainAndAgainIsStoredOnceItPasses) {
    constexpr int Conflicts = 12;
    auto [db, hour, playlist, studio] = SavedHourAndAnotherStudio();
    Ref<IZStatement> s = studio->CreateStatement();
    const std::string change = "BEGIN ISOLATION LEVEL SERIALIZABLE; UPDATE playlist SET pos=pos WHERE station=1";
    s->Execute(change);
    playlist->Add(db->CreatePlaylistItem("12"));
    std::string message;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        message = Message([&] { db->SavePlaylist(hour, playlist); });
        done = true;
    });
    int conflicts = 0;
    while (conflicts < Conflicts && !done) {
        // Each run of the save waits for the other studio's row; its commit fails that run,
        // and the same text opens the next change before the save can run again.
        if (own_->Count("pg_locks", "NOT granted") == 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        ++conflicts;
        s->Execute(conflicts < Conflicts ? "COMMIT; " + change : std::string("COMMIT"));
    }
    writer.join();
    if (conflicts < Conflicts) {
        s->Execute("COMMIT");
    }
    EXPECT_EQ(message, "<no exception>");
    EXPECT_EQ(conflicts, Conflicts);
    EXPECT_EQ(own_->Count("playlist", "station=1 AND item=12"), 2);
    db->Disconnect();
}

// Three studios on one server database, all saving items and hours at the same time: the
// server's conflicts between them are run again, and no save is refused.
TEST_F(OndaveraDBProTest, ThreeStudiosSavingAtOnceHaveEverySaveStored) {
    constexpr int Saves = 300;
    own_->Exec("INSERT INTO stations (idx, name) VALUES (2, 'Two'), (3, 'Three')");
    own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (100000, 'Jingle', 'Dummy')");
    std::vector<Ref<TOndaveraDB>> studios;
    for (std::uint32_t station = 1; station <= 3; ++station) {
        studios.push_back(own_->Connected());
        studios.back()->SetStation(station);
    }
    std::vector<std::string> failures[3];
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) {
        threads.emplace_back([&, k] {
            Ref<TOndaveraDB> db = studios[static_cast<std::size_t>(k)];
            const TDateTime first = EncodeDateTime(2030, 1, 1, 0, 0, 0, 0);
            for (int i = 0; i < Saves; ++i) {
                const std::string error = Message([&] {
                    Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_.GetFactory()->CreateDummyPlaylistItem());
                    item->SetTitle(Format("Studio %d item %d", k + 1, i));
                    item->GetArtists()->Add(Format("Artist %d", i % 7));
                    item->GetAttributes()->Add(Format("Studio=%d", k + 1));
                    db->SavePlaylistItemEx(item, TDBSaveOptions(1u << soAddItem), 0);
                    Ref<IPlaylist> hour = instance_.GetFactory()->CreatePlaylist();
                    hour->Add(db->CreatePlaylistItem("100000"));
                    db->SavePlaylist(TDateTime(first.Value + i / 24.0), hour);
                });
                if (error != "<no exception>") {
                    failures[k].push_back(error);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(failures[k].empty()) << "studio " << k + 1 << ": " << failures[k].size() << " refused, first "
                                         << failures[k].front();
        EXPECT_EQ(own_->Count("item_attributes", Format("name='Studio' AND value='%d'", k + 1)), Saves);
        EXPECT_EQ(own_->Count("playlist", Format("station=%d", k + 1)), Saves);
    }
    EXPECT_EQ(own_->Count("items"), 3 * Saves + 1);
    EXPECT_EQ(own_->Count("item_artists"), 3 * Saves);
    EXPECT_EQ(SearchTitles(instance_, studios[1], "Studio 2 item").size(), static_cast<std::size_t>(Saves));
    for (const Ref<TOndaveraDB>& db : studios) {
        db->Disconnect();
    }
}

} // namespace

} // namespace ondavera
