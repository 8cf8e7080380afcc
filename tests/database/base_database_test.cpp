/*
 * Exercises the connection handling that connectors inherit: connecting in the caller's thread,
 * retrying in the background at 5000 ms intervals, refusing operations while disconnected, and
 * surviving a reference dropped during a pass. Small connectors defined here override the connect
 * step so that it refuses, blocks or opens a real PostgreSQL connection. The tests wait until the
 * instance is idle, then advance its clock, which sets off the background passes, and compare log,
 * posted messages and state afterwards. Tests that stop the shared PostgreSQL server start it
 * again before they end, so that it is running for whoever uses it next.
 */
#include "database/base_database.h"

#include "core/instance/database_list.h"
#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "database/zeos_database.h"
#include "database_fixtures.h"
#include "sql_test_support.h"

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

// A connector without any server behind it: connecting succeeds or fails by a flag, and requests
// for a playlist are recorded instead of answered.
class TStateDatabase final : public TBaseDatabase {
public:
    ONDAVERA_CLASS_ID("StateTest")
    static std::string GetClassDescription() { return "State test"; }
    using TBaseDatabase::TBaseDatabase;

    std::string GetUniqueID() override { return "state"; }

    // Atomic because the test's thread sets it while the connect thread may be reading it in
    // DoConnect. It starts as true, so a test that wants a connection has to clear it first.
    std::atomic<bool> fail{true};
    std::vector<TDateTime> slots;

protected:
    void DoConnect() override {
        if (fail) {
            throw EOndavera("refused");
        }
    }
    void DoDisconnect() override {}
    // Keeps the slot the base class worked out, so a test can check the date arithmetic done
    // before this call.
    Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override {
        slots.push_back(slot);
        return nullptr;
    }
};

class BaseDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance_.Factory().RegisterClass(FactoryCategory::IDatabase,
                                          TInstanceObject::GetFactoryClass<TStateDatabase>());
        database_ = MakeRef<TStateDatabase>(&instance_);
        recorder_ = test::Observe(&instance_, *database_);
        // The connect thread has made its first pass and waits.
        instance_.WaitUntilIdle();
    }
    // Lets the database go while recorder and instance still exist. By member order alone the
    // recorder would be destroyed first.
    void TearDown() override { database_ = nullptr; }
    // The messages delivered since the last call.
    std::vector<std::string> Fresh() {
        // Messages may still be on their way when a call returns, so the queue has to run empty
        // before the recorder is read.
        instance_.WaitUntilIdle();
        std::vector<std::string> all = recorder_->Types();
        // With count_ at 2 and four recorded types, the last two are returned and count_ becomes
        // 4. This relies on the recorder keeping its earlier entries.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(count_), all.end());
        count_ = all.size();
        return fresh;
    }

    TDatabaseInstance instance_;
    Ref<TStateDatabase> database_;
    Ref<test::TMessageRecorder> recorder_;
    std::size_t count_ = 0;
};

TEST_F(BaseDatabaseTest, FailedStartConnectsInTheBackgroundEvery5000ms) {
    Ref<TDatabaseList> list = MakeRef<TDatabaseList>(&instance_);
    list->Add(Ref<IInterface>(Ref<IDatabase>(database_)));
    list->ConnectAll();
    // The two kinds of attempt differ in their text: the synchronous one says "connecting to
    // database State test", the thread's passes say "connecting to State test". The checks below
    // depend on that to tell who failed.
    EXPECT_EQ(instance_.NewLog(lcError), std::vector<std::string>{"Error connecting to database State test: refused"});
    EXPECT_EQ(instance_.NewLog(lcInfo), std::vector<std::string>{"Connecting to State test"});
    EXPECT_EQ(database_->GetState(), dsConnecting);
    EXPECT_EQ(database_->GetErrorMessage(), "refused");

    // 4999 ms bring no attempt, one more millisecond does. The second round shows that the
    // interval starts anew after a failed pass.
    for (int pass = 0; pass < 2; ++pass) {
        instance_.clock.clock.Advance(4999ms);
        EXPECT_TRUE(instance_.NewLog(lcError).empty());
        instance_.clock.clock.Advance(1ms);
        EXPECT_EQ(instance_.NewLog(lcError), std::vector<std::string>{"Error connecting to State test: refused"});
        EXPECT_EQ(database_->GetState(), dsConnecting);
    }
    // Drops the messages posted so far, so that the check after the successful pass sees its two
    // messages alone.
    Fresh();
    database_->fail = false;
    instance_.clock.clock.Advance(5000ms);
    EXPECT_EQ(instance_.NewLog(lcInfo), std::vector<std::string>{"Connected to State test"});
    EXPECT_EQ(database_->GetState(), dsConnected);
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"DATABASE_CONNECTED", "DATABASE_CHANGE"}));
    // The thread's failures never touch the message of the synchronous connect.
    EXPECT_EQ(database_->GetErrorMessage(), "refused");
    // Connected and healthy: quiet passes.
    instance_.clock.clock.Advance(15000ms);
    EXPECT_TRUE(instance_.NewLog(lcError).empty());
    EXPECT_TRUE(Fresh().empty());
    list->Clear();
}

TEST_F(BaseDatabaseTest, TransitionsPostAndLogOnlyWhenTheStateChanges) {
    // Disconnecting a database that was never connected changes no state and therefore posts
    // nothing.
    database_->Disconnect();
    EXPECT_TRUE(Fresh().empty());

    database_->fail = false;
    database_->Connect();
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"DATABASE_CONNECTED", "DATABASE_CHANGE"}));
    // Reads away the entries of the Connect above; what NewLog returns next can come from
    // ConnectAsync alone.
    instance_.NewLog(lcInfo);
    // Already connected, so the asynchronous request has nothing to do: no "Connecting to" entry,
    // no message.
    database_->ConnectAsync();
    EXPECT_TRUE(instance_.NewLog(lcInfo).empty());
    EXPECT_TRUE(Fresh().empty());
    // Connect is allowed again while connected.
    database_->Connect();
    EXPECT_EQ(database_->GetState(), dsConnected);
    // Whatever the second Connect posted is left open here and must not count towards the
    // Disconnect below.
    Fresh();

    database_->Disconnect();
    EXPECT_EQ(database_->GetState(), dsDisconnected);
    EXPECT_EQ(Fresh(), (std::vector<std::string>{"DATABASE_DISCONNECTED", "DATABASE_CHANGE"}));

    database_->fail = true;
    // Unlike a failed start through the list, which leaves dsConnecting and keeps retrying, a
    // failed direct Connect hands the exception to the caller and ends in dsDisconnected. The
    // stored error text is news too, hence the single DATABASE_CHANGE.
    EXPECT_THROW(database_->Connect(), EOndavera);
    EXPECT_EQ(database_->GetState(), dsDisconnected);
    EXPECT_EQ(database_->GetErrorMessage(), "refused");
    EXPECT_EQ(Fresh(), std::vector<std::string>{"DATABASE_CHANGE"});
    // A disconnected database stays so: the thread does nothing.
    instance_.clock.clock.Advance(10000ms);
    EXPECT_EQ(database_->GetState(), dsDisconnected);
    EXPECT_TRUE(Fresh().empty());
}

TEST_F(BaseDatabaseTest, GuardedOperationsRaiseNotConnected) {
    const Ref<IDatabase> db(database_);
    // Calls go through the interface with null or dummy arguments. Those are enough, since the
    // connection check raises before the arguments matter.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"SearchItems", [&] { db->SearchItems("x", nullptr); }},
        {"CreatePlaylistItem", [&] { db->CreatePlaylistItem("1"); }},
        {"SavePlaylistItem", [&] { db->SavePlaylistItem(nullptr); }},
        {"GetPlaylist", [&] { db->GetPlaylist(TDateTime(46000)); }},
        {"GetCurrentPlaylist", [&] { db->GetCurrentPlaylist(); }},
        {"GetNextPlaylist", [&] { db->GetNextPlaylist(); }},
        {"GetPlaylistByID", [&] { db->GetPlaylistByID("1"); }},
        {"ExecuteSQL", [&] { db->ExecuteSQL("SELECT 1"); }},
        {"FillDatabaseTree", [&] { db->FillDatabaseTree(nullptr, 0, TDatabaseNodeData{}); }},
    };
    for (const auto& [name, call] : operations) {
        try {
            call();
            ADD_FAILURE() << name << " did not raise";
        } catch (const EOndavera& e) {
            EXPECT_STREQ(e.what(), "Not connected.") << name;
        }
        // A refused operation must not start a connection by itself.
        EXPECT_EQ(db->GetState(), dsDisconnected) << name;
    }
    // Connected, the base answers what a connector without the operation answers.
    database_->fail = false;
    database_->Connect();
    // Without a search of its own the base still returns a handler, already inactive, so a caller
    // may query it without a null check. ReverseLookup answers null instead.
    EXPECT_FALSE(db->SearchItems("x", nullptr)->IsActive());
    EXPECT_EQ(db->ReverseLookup("/music/a.mp3"), nullptr);
    try {
        db->CreatePlaylistItem("1");
        ADD_FAILURE() << "no exception";
    } catch (const EOndavera& e) {
        EXPECT_STREQ(e.what(), "not implemented");
    }
}

TEST_F(BaseDatabaseTest, NextPlaylistAtHalfPastElevenIsTheNextDaysHalfPastMidnight) {
    instance_.clock.clock.SetNow(EncodeDateTime(2026, 12, 31, 23, 30, 0, 0));
    database_->fail = false;
    database_->Connect();
    // Next before current, so slots[0] is the hour ahead. 23:30 on 31 December plus one hour is
    // 00:30 on 1 January 2027, which crosses day, month and year at once.
    database_->GetNextPlaylist();
    database_->GetCurrentPlaylist();
    ASSERT_EQ(database_->slots.size(), 2u);
    // Compared with a tolerance, since adding an hour to a floating-point date need not give the
    // same bits as encoding the target date directly.
    EXPECT_NEAR(database_->slots[0].Value, EncodeDateTime(2027, 1, 1, 0, 30, 0, 0).Value, 1e-6);
    EXPECT_NEAR(database_->slots[1].Value, EncodeDateTime(2026, 12, 31, 23, 30, 0, 0).Value, 1e-6);
}

TEST_F(BaseDatabaseTest, SettingsAndCaption) {
    Ref<IConfiguration> config = instance_.GetConfig();
    // A key left from earlier settings. SaveConfig has to replace the whole section, so "Stale"
    // must be gone and, without a custom caption, just the type remains.
    config->WriteString(ccDatabase, "Database0", "Stale", "1");
    EXPECT_EQ(database_->GetCaption(), "State test");
    database_->SaveConfig("Database0");
    EXPECT_EQ(config->ReadSectionValues(ccDatabase, "Database0")->GetText(), "Type=StateTest\r\n");

    database_->SetCustomCaption("Studio A");
    EXPECT_EQ(Fresh(), std::vector<std::string>{"DATABASE_CHANGE"});
    // Setting the same caption again is no change and posts nothing.
    database_->SetCustomCaption("Studio A");
    EXPECT_TRUE(Fresh().empty());
    database_->SaveConfig("Database0");
    Ref<TStateDatabase> loaded = MakeRef<TStateDatabase>(&instance_);
    loaded->LoadConfig("Database0");
    EXPECT_EQ(loaded->GetCaption(), "Studio A");
    EXPECT_EQ(loaded->GetID(), "StateTest");
}

// Blocks its connect until released, so a test can drop its reference during a pass.
class TBlockingDatabase final : public TBaseDatabase {
public:
    using TBaseDatabase::TBaseDatabase;
    // Reports the destruction through the gate, which the test co-owns. The mutex therefore
    // outlives this object, and the waiting test can still read the flag afterwards.
    ~TBlockingDatabase() override {
        std::lock_guard lock(gate->mutex);
        gate->destroyed = true;
        gate->cv.notify_all();
    }
    std::string GetUniqueID() override { return "blocking"; }

    // The mutex guards all three flags: "entered" is set by the connect, "open" by the test and
    // "destroyed" by the destructor.
    struct TGate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool open = false;
        bool destroyed = false;
    };
    std::shared_ptr<TGate> gate = std::make_shared<TGate>();

protected:
    // Announces that the pass is inside, then waits. The wait gives up the mutex, so the test can
    // take it to open the gate.
    void DoConnect() override {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
    }
    void DoDisconnect() override {}
};

TEST(BaseDatabaseLifetime, FreedDuringItsConnectPass) {
    TDatabaseInstance instance;
    Ref<TBlockingDatabase> database = MakeRef<TBlockingDatabase>(&instance);
    // Copied while the database is certainly alive; after the reference is dropped, the gate can't
    // be reached through it any more.
    std::shared_ptr<TBlockingDatabase::TGate> gate = database->gate;
    instance.WaitUntilIdle();
    database->ConnectAsync();
    // Advance needs a thread of its own. Should it wait for the pass it sets off, calling it here
    // would keep this thread from ever opening the gate.
    std::thread advance([&] { instance.clock.clock.Advance(5000ms); });
    {
        // The reference may go only once the pass is inside DoConnect; dropped earlier, the
        // database could be freed before the pass took hold of it.
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->entered; });
    }
    // The pass holds the last reference now; it goes on the connect thread itself.
    database = nullptr;
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_FALSE(gate->destroyed);
        gate->open = true;
        gate->cv.notify_all();
    }
    advance.join();
    std::unique_lock lock(gate->mutex);
    // The destructor may run after Advance has returned, so this waits for it, up to 60 real
    // seconds instead of forever.
    EXPECT_TRUE(gate->cv.wait_for(lock, 60s, [&] { return gate->destroyed; }));
}

// A server database that pings when asked to.
class TPingDatabase final : public TBaseZeosDatabase {
public:
    // The flag decides whether a background pass pings the server of an open connection.
    TPingDatabase(IInstanceData* instance, bool ping) : TBaseZeosDatabase(instance) { PingCheck = ping; }
    std::string GetUniqueID() override { return "ping"; }
    std::string GetCaption() override { return "Server"; }

protected:
    void DoConnect() override { Connection = DriverManager().GetConnectionFromInfo(test::PostgresInfo()); }
};

TEST(ZeosDatabaseConnection, LostWhenTheServerStopsAndBackAfterItsRestart) {
    TDatabaseInstance instance;
    test::SharedPostgresServer();
    Ref<TPingDatabase> database = MakeRef<TPingDatabase>(&instance, true);
    Ref<test::TMessageRecorder> recorder = test::Observe(&instance, *database);
    instance.WaitUntilIdle();
    database->Connect();
    EXPECT_EQ(database->GetConnection()->PingServer(), 0);

    test::SharedPostgresServer().Stop();
    instance.clock.clock.Advance(5000ms);
    const std::vector<std::string> errors = instance.NewLog(lcError);
    // One pass gives both errors: the ping finds the connection lost, and the reconnect tried at
    // once fails because the server is still down. That leaves dsConnecting.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Lost connection to Server: connection lost");
    // rfind with position 0 tests for a prefix. The driver's own text after it is not compared.
    EXPECT_EQ(errors[1].rfind("Error connecting to Server: ", 0), 0u) << errors[1];
    EXPECT_EQ(database->GetState(), dsConnecting);
    instance.WaitUntilIdle();
    const std::vector<std::string> types = recorder->Types();
    EXPECT_NE(std::find(types.begin(), types.end(), "DATABASE_DISCONNECTED"), types.end());

    test::SharedPostgresServer().Start();
    instance.clock.clock.Advance(5000ms);
    EXPECT_EQ(instance.NewLog(lcInfo).back(), "Connected to Server");
    EXPECT_EQ(database->GetState(), dsConnected);
    EXPECT_EQ(database->GetConnection()->PingServer(), 0);
    database->Disconnect();
    // After a disconnect the connection is refused with an exception, not returned as null.
    EXPECT_THROW(database->GetConnection(), EOndavera);
}

TEST(ZeosDatabaseConnection, WithoutPingCheckTheLoopNeverNoticesALoss) {
    TDatabaseInstance instance;
    test::SharedPostgresServer();
    Ref<TPingDatabase> database = MakeRef<TPingDatabase>(&instance, false);
    instance.WaitUntilIdle();
    database->Connect();
    test::SharedPostgresServer().Stop();
    // Two intervals pass with the server down. Without a ping nothing touches the connection, so
    // the state stays dsConnected until an operation fails with the driver's own exception.
    instance.clock.clock.Advance(10000ms);
    EXPECT_TRUE(instance.NewLog(lcError).empty());
    EXPECT_EQ(database->GetState(), dsConnected);
    // The next operation finds it.
    EXPECT_THROW(database->ExecuteSQL("SELECT 1"), EZSQLException);
    // The server is shared, so it has to run again before the next test asks for it.
    test::SharedPostgresServer().Start();
}

} // namespace

} // namespace ondavera
