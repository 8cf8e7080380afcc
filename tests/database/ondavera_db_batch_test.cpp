#include "database/ondavera_db_forms.h"

#include "core/lists/factory.h"
#include "core/text/format.h"
#include "own_database.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/file_item.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TForm;
using test::TOwnDatabase;

const TDBSaveOptions AddItem(1u << soAddItem);

// The own database of one form with storage 1 at /srv/Music and new items numbered from 1001.
class BatchTest : public ::testing::Test {
protected:
    void Open(TForm form) {
        own_ = std::make_unique<TOwnDatabase>(instance_, form);
        own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', "
                   "'/srv/Music')");
        if (form == TForm::Lite) {
            own_->Exec("INSERT INTO sequences (name, value) VALUES ('items_idx_seq', 1000)");
        } else {
            own_->Exec("SELECT setval('items_idx_seq', 1000)");
        }
        db_ = own_->Connected();
    }
    void TearDown() override {
        if (db_) {
            db_->Disconnect();
        }
        db_ = nullptr;
        own_.reset();
    }
    static std::string Path(const std::string& name) { return "/srv/Music/" + name; }
    Ref<IPlaylistItem> File(const std::string& name, const std::string& title) {
        Ref<IFilePlaylistItem> item = instance_.GetFactory()->CreateFilePlaylistItem(Path(name), {});
        item->SetTitle(title);
        return Query<IPlaylistItem>(item);
    }
    static std::string Name(int n) { return Format("f%.3d.wav", n); }
    // The file of item `id`; empty when there is no such item.
    std::string FileOf(const std::string& id) {
        try {
            Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(db_->CreatePlaylistItem(id));
            return file ? file->GetFilename() : "<no file>";
        } catch (const std::exception&) {
            return std::string();
        }
    }

    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
    Ref<TOndaveraDB> db_;
};

// An import saves files in a batch while others read the database through the same object: a
// playlist looking up a file, a view running the statement it keeps. The batch's commit is
// then refused and the import rolls it back and imports its files again, in another order.
// Every id a reader was given still names the file it was given for.
TEST_F(BatchTest, IdsReadDuringABatchThatIsRefusedStillNameTheirFileAfterTheImportAgain) {
    Open(TForm::Lite);
    constexpr int files = 40;
    Ref<IZPreparedStatement> view = db_->GetConnection()->PrepareStatement(
        "SELECT item FROM item_filenames WHERE storage=1 AND filename=?");
    std::map<std::string, std::string> given; // id -> file
    db_->BeginBatch();
    for (int n = 0; n < files; ++n) {
        db_->SaveBatchItem(File(Name(n), "first try"), AddItem, 0);
        // The last files are read by nobody.
        if (n >= files - 5) {
            continue;
        }
        if (n % 2 == 0) {
            Ref<IPlaylistItem> found = db_->ReverseLookup(Path(Name(n)));
            ASSERT_TRUE(found) << Name(n);
            given[found->GetDatabaseID()] = Path(Name(n));
        } else {
            view->SetString(1, Name(n));
            Ref<IZResultSet> rows = view->ExecuteQueryPrepared();
            ASSERT_TRUE(rows->Next()) << Name(n);
            given[rows->GetString(1)] = Path(Name(n));
            rows->Close();
        }
    }
    db_->RollbackBatch();
    for (int n = files - 1; n >= 0; --n) {
        // As the import saves: a file stored already updates its item.
        db_->SaveBatchItem(File(Name(n), "again"), AddItem, 0);
    }

    int namingAnother = 0;
    for (const auto& [id, file] : given) {
        const std::string now = FileOf(id);
        EXPECT_EQ(now, file) << "item " << id;
        namingAnother += now != file ? 1 : 0;
    }
    EXPECT_EQ(namingAnother, 0) << "of " << given.size();
    EXPECT_EQ(own_->Count("items"), files);
    EXPECT_EQ(own_->Count("item_filenames"), files);
}

// The numbers a refused batch took are not taken again, also by an object that connects
// afterwards.
TEST_F(BatchTest, NumbersTakenByARefusedBatchAreNeverTakenAgain) {
    Open(TForm::Lite);
    db_->BeginBatch();
    for (int n = 0; n < 3; ++n) {
        db_->SaveBatchItem(File(Name(n), "refused"), AddItem, 0);
    }
    EXPECT_EQ(db_->RollbackBatch(), 3);
    EXPECT_EQ(own_->Count("items"), 0);
    db_->SavePlaylistItemEx(File("after.wav", "after"), AddItem, 0);
    EXPECT_EQ(own_->Value("SELECT item FROM item_filenames WHERE filename='after.wav'"), "1004");

    db_->BeginBatch();
    db_->SaveBatchItem(File(Name(3), "refused"), AddItem, 0);
    db_->RollbackBatch();
    db_->Disconnect();
    db_ = own_->Connected();
    db_->SavePlaylistItemEx(File("later.wav", "later"), AddItem, 0);
    EXPECT_EQ(own_->Value("SELECT item FROM item_filenames WHERE filename='later.wav'"), "1006");
}

// Statements a caller prepared once and keeps (a connector, a script, a view) write beside an
// import's batch, never into it: all of them stay when the batch is refused.
TEST_F(BatchTest, KeptStatementsWriteBesideABatchThatIsRefused) {
    Open(TForm::Lite);
    Ref<IZConnection> connection = db_->GetConnection();
    Ref<IZPreparedStatement> prepared =
        connection->PrepareStatement("INSERT INTO config (name, value) VALUES (?, 'prepared')");
    Ref<IZStatement> plain = connection->CreateStatement();
    db_->BeginBatch();
    for (int n = 0; n < 40; ++n) {
        db_->SaveBatchItem(File(Name(n), "batch"), AddItem, 0);
        prepared->SetString(1, Format("kept%d", n));
        EXPECT_EQ(prepared->ExecuteUpdatePrepared(), 1);
        db_->SaveBatchItem(File(Name(100 + n), "batch"), AddItem, 0);
        EXPECT_EQ(plain->ExecuteUpdate(Format("INSERT INTO config (name, value) VALUES ('plain%d', 'plain')", n)), 1);
    }
    db_->SaveBatchItem(File("last.wav", "batch"), AddItem, 0);
    EXPECT_EQ(db_->RollbackBatch(), 1);
    EXPECT_EQ(own_->Count("config", "value='prepared'"), 40);
    EXPECT_EQ(own_->Count("config", "value='plain'"), 40);
    EXPECT_EQ(own_->Count("item_filenames", "filename='last.wav'"), 0);
}

// The automation updating an item and the editor deleting another while an import's batch is
// open: both stay when the batch is refused.
TEST_F(BatchTest, AnUpdateAndADeletionOfExistingItemsBesideABatchThatIsRefusedAreKept) {
    Open(TForm::Lite);
    db_->SavePlaylistItemEx(File("kept.wav", "before"), AddItem, 0);
    db_->SavePlaylistItemEx(File("deleted.wav", "deleted"), AddItem, 0);
    db_->BeginBatch();
    db_->SaveBatchItem(File(Name(0), "batch"), AddItem, 0);
    Ref<IPlaylistItem> kept = db_->CreatePlaylistItem("1001");
    kept->SetTitle("updated");
    db_->SaveBatchItem(File(Name(1), "batch"), AddItem, 0);
    db_->SavePlaylistItem(kept);
    db_->SaveBatchItem(File(Name(2), "batch"), AddItem, 0);
    db_->DeleteItemByID(1002);
    db_->SaveBatchItem(File(Name(3), "batch"), AddItem, 0);
    EXPECT_EQ(db_->RollbackBatch(), 1);
    EXPECT_EQ(own_->Value("SELECT title FROM items WHERE idx=1001"), "updated");
    EXPECT_EQ(own_->Count("items", "idx=1002"), 0);
    EXPECT_EQ(own_->Count("item_filenames", "filename='deleted.wav'"), 0);
    EXPECT_EQ(own_->Count("item_filenames", "filename='" + Name(3) + "'"), 0);
}

// The server stores a save but its answer comes after the deadline: the caller learns that the
// outcome is unknown and presses save again once the server answers. The second save finds the
// row the first one stored by the number it took for the save, for an item with a file and for
// one without (a window's New Item makes only those).
TEST_F(BatchTest, SavingAgainAfterAnUnknownOutcomeUpdatesWhatTheFirstTryStored) {
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "file item" : "item without a file");
        Open(TForm::Pro);
        db_->Disconnect();
        SetServerDeadline(2000ms);
        own_->Exec("CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(4); RETURN NULL; END "
                   "$$ LANGUAGE plpgsql");
        own_->Exec("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON items DEFERRABLE INITIALLY DEFERRED FOR "
                   "EACH ROW EXECUTE FUNCTION slow_commit()");
        db_ = own_->Connected();
        SetServerDeadline(DefaultServerDeadline);
        Ref<IPlaylistItem> item = File("song.wav", "first try");
        if (!withFile) {
            item = Query<IPlaylistItem>(instance_.GetFactory()->CreateDummyPlaylistItem());
            item->SetTitle("first try");
        }
        bool unknown = false;
        try {
            db_->SavePlaylistItemEx(item, AddItem, 0);
        } catch (const EZSQLOutcomeUnknown&) {
            unknown = true;
        }
        ASSERT_TRUE(unknown);
        const auto start = std::chrono::steady_clock::now();
        while (own_->Count("items") == 0 && std::chrono::steady_clock::now() - start < 20s) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(own_->Count("items"), 1);
        own_->Exec("DROP TRIGGER slow_commit ON items");
        // The connect loop finds the connection lost and connects again.
        bool answers = false;
        for (int pass = 0; pass < 10 && !answers; ++pass) {
            instance_.clock.clock.Advance(std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs));
            try {
                db_->GetFolders();
                answers = true;
            } catch (const std::exception&) {
            }
        }
        ASSERT_TRUE(answers);

        item->SetTitle("second try");
        db_->SavePlaylistItemEx(item, AddItem, 0);
        EXPECT_EQ(own_->Count("items"), 1);
        EXPECT_EQ(own_->Count("item_filenames"), withFile ? 1 : 0);
        EXPECT_EQ(own_->Value("SELECT title FROM items"), "second try");
        TearDown();
    }
}

} // namespace

} // namespace ondavera
