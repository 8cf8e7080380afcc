#include "database/zeos_database.h"

#include "core/instance/instance_hooks.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "database/search_handler.h"
#include "database_fixtures.h"
#include "playlist/items/dummy_item.h"
#include "playlist/playlists/playlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TRecordingTree;

// A library in an SQLite file: table "songs" (n, id, title). Items are dummies titled with
// their id; the id "bad" cannot be read.
class TSongDatabase final : public TBaseZeosDatabase {
public:
    TSongDatabase(IInstanceData* instance, std::string file) : TBaseZeosDatabase(instance), file_(std::move(file)) {}
    std::string GetUniqueID() override { return "songs"; }

    // Runs in CreatePlaylistItem, under the database's lock, with the id asked for.
    std::function<void(const std::string&)> onCreate;
    Ref<IPlaylist> result;
    std::vector<int> resultCountAtCreate;

protected:
    void DoConnect() override { Connection = DriverManager().GetConnection("zdbc:sqlite-3:" + file_); }
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override {
        resultCountAtCreate.push_back(result ? result->GetCount() : -1);
        if (onCreate) {
            onCreate(id);
        }
        if (id == "bad") {
            throw EOndavera("song bad is unreadable");
        }
        Ref<IPlaylistItem> item = Query<IPlaylistItem>(Instance()->GetFactory()->CreateDummyPlaylistItem());
        item->SetTitle(id);
        return item;
    }
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& found) override {
        Ref<IZPreparedStatement> search =
            Connection->PrepareStatement("SELECT id FROM songs WHERE title LIKE ? ORDER BY n");
        search->SetString(1, "%" + text + "%");
        return Ref<IDatabaseSearchHandler>(
            MakeRef<TSQLDatabaseSearchHandler>(Instance(), found, Ref<IDatabase>(this), search->ExecuteQueryPrepared()));
    }

private:
    std::string file_;
};

class ZeosDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = MakeRef<TSongDatabase>(&instance_, instance_.dir.Folder() + "songs.db");
        instance_.WaitUntilIdle();
        database_->Connect();
        Exec("CREATE TABLE songs (n INTEGER, id TEXT, title TEXT, length INTEGER)");
    }
    void TearDown() override {
        handler_ = nullptr;
        database_ = nullptr;
    }
    void Exec(const std::string& sql) { database_->ExecuteSQL(sql); }
    // Songs 1 .. count titled "song n"; the id of song `bad` is "bad".
    void AddSongs(int count, int bad = 0) {
        Ref<IZPreparedStatement> insert =
            database_->GetConnection()->PrepareStatement("INSERT INTO songs VALUES (?, ?, ?, ?)");
        for (int n = 1; n <= count; ++n) {
            insert->SetInt(1, n);
            insert->SetString(2, n == bad ? "bad" : std::to_string(n));
            insert->SetString(3, "song " + std::to_string(n));
            insert->SetLong(4, n * 10'000'000LL);
            insert->ExecuteUpdatePrepared();
        }
    }

    // Starts a search and waits for its "SEARCH_DONE".
    void SearchAndWait(const std::string& text) {
        result_ = instance_.GetFactory()->CreatePlaylist();
        database_->result = result_;
        handler_ = database_->SearchItems(text, result_);
        WaitForDone(handler_);
    }
    void WaitForDone(const Ref<IDatabaseSearchHandler>& handler) {
        Ref<test::TMessageRecorder> recorder = test::Observe(&instance_, *handler);
        recorder->OnMessage([&](const Ref<IBaseMessage>&) {
            std::lock_guard lock(mutex_);
            done_ = true;
            cv_.notify_all();
        });
        std::unique_lock lock(mutex_);
        // The search may have ended before the recorder subscribed.
        ASSERT_TRUE(cv_.wait_for(lock, 60s, [&] { return done_ || !handler->IsActive(); }));
        lock.unlock();
        instance_.WaitUntilIdle();
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (int i = 0; i < result_->GetCount(); ++i) {
            titles.push_back(result_->GetItem(i)->GetTitle());
        }
        return titles;
    }
    static std::vector<std::string> Range(int from, int to) {
        std::vector<std::string> ids;
        for (int n = from; n <= to; ++n) {
            ids.push_back(std::to_string(n));
        }
        return ids;
    }

    TDatabaseInstance instance_;
    Ref<TSongDatabase> database_;
    Ref<IPlaylist> result_;
    Ref<IDatabaseSearchHandler> handler_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

TEST_F(ZeosDatabaseTest, FillTreeFromStatementBuildsOneNodePerRow) {
    const std::string longName(300, 'x');
    Exec("INSERT INTO songs VALUES (2, 'k2', 'B', 20), (1, 'k1', '" + longName + "', 10)");
    Ref<TRecordingTree> tree = MakeRef<TRecordingTree>();
    database_->FillTreeFromSQL(Ref<IDatabaseTree>(tree), 7, "SELECT title, id, length FROM songs WHERE n >= ? ORDER BY n",
                               {TVariant(std::int32_t(1))}, ntItem, "%s (%s)", {0, 1}, "id=%s", {1}, 3, true);
    const std::string cut(255, 'x');
    EXPECT_EQ(tree->nodes, (std::vector<TRecordingTree::TNode>{
                               {7, ntItem, cut + " (k1)", true, TTimeValue(10), "id=k1"},
                               {7, ntItem, "B (k2)", true, TTimeValue(20), "id=k2"},
                           }));
    EXPECT_EQ(tree->database, static_cast<IDatabase*>(database_.get()));

    // Without data columns the data stays empty even with a format; no duration column.
    tree->nodes.clear();
    database_->FillTreeFromStatement(Ref<IDatabaseTree>(tree), 0,
                                     database_->GetConnection()->PrepareStatement("SELECT title FROM songs WHERE n = ?"),
                                     {TVariant(std::int32_t(2))}, ntFolder, "%s", {0}, "id=%s", {}, 0, false);
    EXPECT_EQ(tree->nodes, (std::vector<TRecordingTree::TNode>{{0, ntFolder, "B", false, TTimeValue(0), ""}}));
}

TEST(ZeosDatabaseText, CaptionsAreCutToCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "\xC3\xA9"; // é
    }
    const std::string cut = LeadingCharacters(text, 255);
    EXPECT_EQ(cut.size(), 510u);
    EXPECT_EQ(LeadingCharacters("abc", 255), "abc");
}

TEST_F(ZeosDatabaseTest, SearchWithoutRowsEndsAtOnce) {
    AddSongs(3);
    SearchAndWait("nothing like it");
    EXPECT_EQ(result_->GetCount(), 0);
    EXPECT_FALSE(handler_->IsActive());
}

TEST_F(ZeosDatabaseTest, SearchAppendsInBatchesOfTenInRowOrder) {
    AddSongs(25);
    SearchAndWait("song");
    EXPECT_EQ(Titles(), Range(1, 25));
    // What the result held as each row's item was made: 10 more after every tenth row.
    std::vector<int> expected;
    for (int row = 0; row < 25; ++row) {
        expected.push_back(row / 10 * 10);
    }
    EXPECT_EQ(database_->resultCountAtCreate, expected);
    EXPECT_FALSE(handler_->IsActive());
}

TEST_F(ZeosDatabaseTest, FailingRowKeepsTheAppendedBatchesAndLogs) {
    AddSongs(25, 12);
    SearchAndWait("song");
    EXPECT_EQ(Titles(), Range(1, 10));
    EXPECT_EQ(database_->resultCountAtCreate.size(), 12u);
    EXPECT_EQ(instance_.Log(lcError),
              std::vector<std::string>{"Error searching database songs: song bad is unreadable"});
}

TEST_F(ZeosDatabaseTest, SearchNeedsAConnection) {
    database_->Disconnect();
    EXPECT_THROW(database_->SearchItems("song", instance_.GetFactory()->CreatePlaylist()), EOndavera);
}

TEST_F(ZeosDatabaseTest, HandlerReleasedOnItsOwnThreadStopsAfterTheRowInHand) {
    AddSongs(25);
    result_ = instance_.GetFactory()->CreatePlaylist();
    database_->result = result_;
    handler_ = nullptr;
    // Only the slot holds the handler; the third row's item drops it on the search thread.
    std::mutex m;
    std::condition_variable cv;
    Ref<IDatabaseSearchHandler> slot;
    bool stored = false;
    bool released = false;
    database_->onCreate = [&](const std::string& id) {
        if (id != "3") {
            return;
        }
        Ref<IDatabaseSearchHandler> last;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stored; });
            last = std::move(slot);
        }
        last = nullptr;
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    };
    Ref<IDatabaseSearchHandler> handler = database_->SearchItems("song", result_);
    {
        std::lock_guard lock(m);
        slot = std::move(handler);
        stored = true;
        cv.notify_all();
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return released; }));
    lock.unlock();
    // The batch in hand is appended; no further row is read. Nothing else signals the
    // thread's end, so its last append is what the test waits for.
    for (int spins = 0; result_->GetCount() < 3 && spins < 60'000; ++spins) {
        std::this_thread::sleep_for(1ms);
    }
    instance_.WaitUntilIdle();
    EXPECT_EQ(Titles(), Range(1, 3));
    EXPECT_EQ(database_->resultCountAtCreate.size(), 3u);
    database_->onCreate = nullptr;
}

TEST_F(ZeosDatabaseTest, HandlerReleasedByItsCallerStopsTheSearch) {
    AddSongs(25);
    result_ = instance_.GetFactory()->CreatePlaylist();
    database_->result = result_;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    database_->onCreate = [&](const std::string& id) {
        if (id == "3") {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        }
    };
    Ref<IDatabaseSearchHandler> handler = database_->SearchItems("song", result_);
    Ref<test::TMessageRecorder> recorder = test::Observe(&instance_, *handler);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered; }));
    }
    WeakRef<IDatabaseSearchHandler> weak(handler);
    std::thread releaser([&] { handler = nullptr; });
    // Once no reference can be taken the release is under way.
    for (int spins = 0; weak.Lock() && spins < 60'000; ++spins) {
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    releaser.join();
    instance_.WaitUntilIdle();
    // Stopped early, with the rows read so far in order, and its end posted.
    EXPECT_LT(result_->GetCount(), 25);
    EXPECT_EQ(Titles(), Range(1, result_->GetCount()));
    EXPECT_EQ(recorder->Types(), std::vector<std::string>{"SEARCH_DONE"});
    database_->onCreate = nullptr;
}

// The search thread may be the last to hold its handler, the result list and the database:
// an instance that ends waits for a search still running, so none of them goes after it.
TEST_F(ZeosDatabaseTest, AnEndingInstanceWaitsForASearchStillRunning) {
    AddSongs(5);
    result_ = instance_.GetFactory()->CreatePlaylist();
    database_->result = result_;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    database_->onCreate = [&](const std::string& id) {
        if (id == "3") {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        }
    };
    Ref<IDatabaseSearchHandler> handler = database_->SearchItems("song", result_);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered; }));
    }
    std::atomic<bool> ended{false};
    std::thread finalizer([&] {
        RunInstanceFinalizeHooks(&instance_);
        ended = true;
    });
    // Only a wrong early end can be seen here; a slow machine just sees less.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ended) << "the instance ended while its search still ran";
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    finalizer.join();
    EXPECT_FALSE(handler->IsActive());
    instance_.WaitUntilIdle();
    EXPECT_EQ(Titles(), Range(1, 5));
    database_->onCreate = nullptr;
}

} // namespace

} // namespace ondavera
