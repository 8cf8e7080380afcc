// The local form beside another program on the same file, a process of its own: on a local
// disk (write-ahead log) and as on a network share (rollback journal).

#include "database/ondavera_db_forms.h"

#include "core/lists/factory.h"
#include "core/object/retry_notice.h"
#include "other_program.h"
#include "own_database.h"
#include "playlist/items/dummy_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TForm;
using test::TOtherProgram;
using test::TOwnDatabase;

enum class TDisk { Local, Share };

class LiteBesideAnotherProgramTest : public ::testing::TestWithParam<TDisk> {
protected:
    void SetUp() override {
        own_ = std::make_unique<TOwnDatabase>(instance_, TForm::Lite);
        own_->Exec("INSERT INTO items (idx, title, xmltype) VALUES (1, 'On air', 'Dummy')");
        own_->admin->Close();
        db_ = Connected();
    }
    void TearDown() override {
        if (db_) {
            db_->Disconnect();
        }
        db_ = nullptr;
        own_.reset();
    }
    Ref<TOndaveraDB> Connected() {
        Ref<TOndaveraDB> db = own_->Open();
        if (GetParam() == TDisk::Share) {
            dynamic_cast<TOndaveraDBLite&>(*db).SetShareTest([](const std::string&) { return true; });
        }
        db->Connect();
        return db;
    }
    std::string JournalMode() {
        Ref<IZResultSet> rows = db_->GetConnection()->CreateStatement()->ExecuteQuery("PRAGMA journal_mode");
        rows->Next();
        std::string mode = rows->GetString(1);
        rows->Close();
        return mode;
    }
    Ref<IPlaylistItem> Dummy(const std::string& title) {
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(instance_.GetFactory()->CreateDummyPlaylistItem());
        item->SetTitle(title);
        return item;
    }
    int Count(const std::string& where) {
        Ref<IZResultSet> rows =
            db_->GetConnection()->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM items WHERE " + where);
        rows->Next();
        const int count = rows->GetInt(1);
        rows->Close();
        return count;
    }

    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
    Ref<TOndaveraDB> db_;
};

INSTANTIATE_TEST_SUITE_P(Disks, LiteBesideAnotherProgramTest, ::testing::Values(TDisk::Local, TDisk::Share),
                         [](const auto& info) { return info.param == TDisk::Local ? "Local" : "Share"; });

// A local file gets the write-ahead log, a file on a share keeps (or gets back) the journal;
// either opens again with what it stored.
TEST_P(LiteBesideAnotherProgramTest, AFileOnALocalDiskWritesAheadAndOneOnAShareKeepsItsJournal) {
    EXPECT_EQ(JournalMode(), GetParam() == TDisk::Local ? "wal" : "delete");
    db_->SavePlaylistItemEx(Dummy("Kept"), TDBSaveOptions(1u << soAddItem), 0);
    db_->Disconnect();
    db_ = Connected();
    EXPECT_EQ(Count("title='Kept'"), 1);
}

// The window's New Item beside another program's read of 2 s and its write of 8 s: stored,
// and while the write holds the file the waiting thread is told within about a second.
TEST_P(LiteBesideAnotherProgramTest, ANewItemBesideAnotherProgramsReadOrWriteIsStoredAndTold) {
    struct TCase {
        const char* name;
        bool write;
        double seconds;
    };
    for (const TCase& c : {TCase{"read", false, 2}, TCase{"write", true, 8}}) {
        SCOPED_TRACE(c.name);
        TOtherProgram other(own_->Filename(),
                            c.write ? TOtherProgram::WriteScript(c.seconds) : TOtherProgram::ReadScript(c.seconds));
        std::vector<TRetryNotice> notices;
        const TRetryNoticeListener before =
            SetRetryNoticeListener([&](const TRetryNotice& notice) { notices.push_back(notice); });
        std::string outcome = "stored";
        try {
            db_->SavePlaylistItemEx(Dummy(std::string("New beside a ") + c.name), TDBSaveOptions(1u << soAddItem),
                                    0);
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        SetRetryNoticeListener(before);
        EXPECT_EQ(other.Wait(), 0);
        EXPECT_EQ(outcome, "stored");
        EXPECT_EQ(Count(std::string("title='New beside a ") + c.name + "'"), 1);
        if (c.write) {
            ASSERT_GE(notices.size(), 2u);
            EXPECT_FALSE(notices.front().Ended);
            EXPECT_LT(notices.front().Waited, 2s);
            EXPECT_TRUE(notices.back().Ended);
        }
    }
}

// A script's commit beside a report that reads for a second at a time, its transaction left
// open for 5 s after (a message box): the on-air program's reads meanwhile answer within a
// second and none fails. On a share the commit is refused, and says it stored nothing.
TEST_P(LiteBesideAnotherProgramTest, AScriptsCommitBesideAReportLeavesNoLockBehind) {
    TOtherProgram report(own_->Filename(), TOtherProgram::ReadScript(1, 8));
    db_->BeginTransaction();
    db_->GetConnection()->CreateStatement()->Execute("UPDATE items SET comment='script' WHERE idx=1");
    std::string outcome = "stored";
    try {
        db_->CommitTransaction();
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    if (GetParam() == TDisk::Local) {
        EXPECT_EQ(outcome, "stored");
    } else {
        EXPECT_NE(outcome.find("nothing was stored and the transaction was rolled back"), std::string::npos)
            << outcome;
    }
    Ref<TOndaveraDB> onAir = Connected();
    std::chrono::steady_clock::duration longest{};
    int failed = 0;
    int reads = 0;
    for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end; ++reads) {
        const auto asked = std::chrono::steady_clock::now();
        try {
            EXPECT_EQ(onAir->CreatePlaylistItem("1")->GetTitle(), "On air");
        } catch (const std::exception& e) {
            ++failed;
            ADD_FAILURE() << e.what();
        }
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        std::this_thread::sleep_for(100ms);
    }
    onAir->Disconnect();
    EXPECT_EQ(report.Wait(), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(reads, 10);
    EXPECT_LT(longest, 1s);
    // The script's own rollback after the message box finds nothing left to undo.
    db_->RollbackTransaction();
    EXPECT_EQ(Count("comment='script'"), GetParam() == TDisk::Local ? 1 : 0);
}

} // namespace

} // namespace ondavera
