/*
 * Runs the database layer against the shared PostgreSQL test server and checks what a caller sees
 * when an answer comes too late, the server restarts, another connection keeps conflicting or the
 * link is slow. Late answers come from pg_sleep, often inside a trigger that fires at commit, or
 * from TSlowLink between client and server. A test that needs a short or long deadline sets it
 * before opening its connections. The deadline lives outside the test's instance, so it is put
 * back to the default afterwards. The connect loop follows the instance's test clock, which tests
 * advance by hand, while waits for the server take real time.
 */
#include "database/ondavera_db_forms.h"

#include "core/lists/factory.h"
#include "core/object/retry_notice.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "own_database.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TForm;
using test::TOwnDatabase;

// Sets the deadline through the program's setting for the connections opened in the scope.
class TDeadlineSetting {
public:
    // Goes through the configuration rather than SetServerDeadline, so the reading of the setting
    // is exercised too: 2 stored here shows up as "2000 ms" in the messages checked below.
    TDeadlineSetting(IConfiguration& config, int seconds) {
        config.WriteInteger(ccMain, ServerDeadlineSection, ServerDeadlineKey, seconds);
        LoadServerDeadline(config);
    }
    // Runs also when an ASSERT leaves the test early, so the next test starts from the default.
    // The value written to the configuration stays there.
    ~TDeadlineSetting() { SetServerDeadline(DefaultServerDeadline); }
};

// Makes every commit that wrote a file row named `filename` take `seconds` longer, after the
// statements: a check that runs when the transaction commits.
void SlowCommitOf(const Ref<IZConnection>& connection, const std::string& filename, int seconds) {
    // The trigger is deferred, so the INSERT itself answers at once and the sleep falls into the
    // COMMIT. The WHEN clause keeps saves of other files fast.
    Ref<IZStatement> s = connection->CreateStatement();
    s->Execute(Format("CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(%d); RETURN "
                      "NULL; END $$ LANGUAGE plpgsql",
                      seconds));
    s->Execute("CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON item_filenames DEFERRABLE INITIALLY DEFERRED "
               "FOR EACH ROW WHEN (NEW.filename = '" + filename + "') EXECUTE FUNCTION slow_commit()");
}

TEST(ServerDeadline, TheSettingGivesWholeSecondsAndKeepsTheDefaultForNoNumberOrLessThanOne) {
    TDatabaseInstance instance;
    IConfiguration& config = *instance.GetConfig();
    struct TCase {
        const char* stored;
        // The two cases around the cap: 2,147,483 s is 2,147,483,000 ms, still below the signed
        // 32-bit limit of 2,147,483,647, while one second more gives 2,147,484,000 and passes it.
        std::chrono::milliseconds deadline;
    };
    // Above 2,147,483 s the milliseconds no longer fit the waits: capped there.
    for (const TCase& c : {TCase{nullptr, 30'000ms}, TCase{"120", 120'000ms}, TCase{"1", 1'000ms},
                           TCase{"0", 30'000ms}, TCase{"-5", 30'000ms}, TCase{"soon", 30'000ms},
                           TCase{"2147483", 2'147'483'000ms}, TCase{"2147484", 2'147'483'000ms},
                           TCase{"2147483647", 2'147'483'000ms}}) {
        SCOPED_TRACE(c.stored ? c.stored : "<none>");
        // A value no case expects, so a load that leaves the deadline untouched fails the
        // comparison instead of passing on the previous case's result.
        SetServerDeadline(7ms);
        // The case without a stored value has to come first: the configuration is shared by the
        // loop, and what one case writes is still there for the next.
        if (c.stored) {
            config.WriteString(ccMain, "Options", "DatabaseServerDeadline", c.stored);
        }
        LoadServerDeadline(config);
        EXPECT_EQ(ServerDeadline(), c.deadline);
    }
    SetServerDeadline(DefaultServerDeadline);
}

// Past the deadline the connection is closed. Whether the caller learns that the outcome is
// unknown depends on whether what it sent may have committed.
TEST(ServerDeadline, ALostAnswerIsAnUnknownOutcomeOnlyWhereItMayHaveCommitted) {
    TDatabaseInstance instance;
    // The sleeps below last 4 s, twice this deadline, so the client has given up well before the
    // server is done.
    const TDeadlineSetting deadline(*instance.GetConfig(), 2);
    // A second connection for setup and checks, since the one under test is closed by each case.
    Ref<IZConnection> admin = DriverManager().GetConnectionFromInfo(test::PostgresInfo());
    // Clears what a run that ended before the drops at the bottom may have left; the CREATE
    // statements would fail on it.
    admin->CreateStatement()->Execute("DROP TABLE IF EXISTS slow_rows");
    admin->CreateStatement()->Execute("DROP FUNCTION IF EXISTS slow_row() CASCADE");
    admin->CreateStatement()->Execute("CREATE TABLE slow_rows (n INTEGER)");
    admin->CreateStatement()->Execute(
        "CREATE FUNCTION slow_row() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(4); RETURN NULL; END $$ "
        "LANGUAGE plpgsql");
    // Deferred to the commit: within BEGIN the INSERT answers in time and COMMIT is what sleeps,
    // while an INSERT on its own commits itself and so sleeps as part of that one statement.
    admin->CreateStatement()->Execute("CREATE CONSTRAINT TRIGGER slow_row AFTER INSERT ON slow_rows DEFERRABLE "
                                      "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_row()");
    const auto count = [&](const std::string& sql) {
        Ref<IZResultSet> rows = admin->CreateStatement()->ExecuteQuery(sql);
        return rows->Next() ? rows->GetInt(1) : -1;
    };
    struct TCase {
        const char* name;
        std::vector<std::string> before; // answered in time
        std::string late;                // held past the deadline
        // Whether EZSQLOutcomeUnknown is expected rather than a plain EZSQLConnectionLost.
        bool unknown;
        int stored; // rows of slow_rows once the server is done
    };
    // The second and third cases differ only in who commits. After BEGIN no COMMIT was ever sent,
    // so the server rolls the row back and 0 are stored; without BEGIN the server commits the row
    // on its own after the client left, so 1 is stored.
    const std::vector<TCase> cases = {
        {"a read", {}, "SELECT pg_sleep(4)", false, 0},
        {"a write inside a transaction", {"BEGIN"}, "INSERT INTO slow_rows SELECT 1 FROM pg_sleep(4)", false, 0},
        {"a write that commits by itself", {}, "INSERT INTO slow_rows VALUES (1)", true, 1},
        {"a commit", {"BEGIN", "INSERT INTO slow_rows VALUES (1)"}, "COMMIT", true, 1},
        {"a prepared commit text", {"BEGIN", "INSERT INTO slow_rows VALUES (1)"}, "commit", true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts from an empty table. The trigger fires on INSERT only, so this does not
        // sleep.
        admin->CreateStatement()->Execute("DELETE FROM slow_rows");
        Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::PostgresInfo());
        for (const std::string& sql : c.before) {
            connection->CreateStatement()->Execute(sql);
        }
        std::string message = "<no exception>";
        bool unknown = false;
        bool lost = false;
        try {
            // The lower-case text marks the case that sends the commit as a prepared statement, so
            // both ways of executing are covered.
            if (c.late == "commit") {
                connection->PrepareStatement("COMMIT")->ExecutePrepared();
            } else {
                connection->CreateStatement()->Execute(c.late);
            }
        } catch (const EZSQLOutcomeUnknown& e) {
            // An unknown outcome also counts as a lost connection, so both flags are set here, and
            // only `lost` in the handler below.
            message = e.what();
            unknown = lost = true;
            EXPECT_GT(e.ServerProcess, 0);
        } catch (const EZSQLConnectionLost& e) {
            message = e.what();
            lost = true;
        }
        EXPECT_TRUE(lost) << message;
        EXPECT_EQ(unknown, c.unknown) << message;
        EXPECT_NE(message.find("did not answer within 2000 ms"), std::string::npos) << message;
        EXPECT_EQ(message.find("outcome unknown") != std::string::npos, c.unknown) << message;
        // The connection is not reopened behind the caller's back: even a harmless statement is
        // refused after the deadline has passed.
        EXPECT_THROW(connection->CreateStatement()->Execute("SELECT 1"), EZSQLConnectionLost);
        // The server finishes what it had: the commit stands, the rest was never committed.
        const auto start = std::chrono::steady_clock::now();
        // Without this wait the count below could run before the late commit and read 0 where 1 is
        // expected. The admin's own backend is left out because it is active while it asks, and
        // would keep the loop going until its 30 s limit.
        while (count("SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type='client backend' AND "
                     "pid<>pg_backend_pid() AND state<>'idle'") > 0 &&
               std::chrono::steady_clock::now() - start < 30s) {
            std::this_thread::sleep_for(50ms);
        }
        Ref<IZResultSet> rows = admin->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM slow_rows");
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->GetInt(1), c.stored);
    }
    // The table goes first and takes its trigger along; while the trigger exists, the function
    // cannot be dropped without CASCADE.
    admin->CreateStatement()->Execute("DROP TABLE slow_rows");
    admin->CreateStatement()->Execute("DROP FUNCTION slow_row()");
}

// Gives each test its own instance and a database of its own, holding one storage whose location
// is the folder that File puts its names under.
class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        own_ = std::make_unique<TOwnDatabase>(instance_, TForm::Pro);
        own_->Exec("INSERT INTO storages (idx, name, description, defaultLocation) VALUES (1, 'Main', '', "
                   "'/srv/Music')");
    }
    // Builds the item without saving it. File("1.mp3", "Song 1") has the path /srv/Music/1.mp3,
    // which lies inside the storage made in SetUp and is what a reverse lookup has to ask for.
    Ref<IPlaylistItem> File(const std::string& name, const std::string& title) {
        Ref<IFilePlaylistItem> item = instance_.GetFactory()->CreateFilePlaylistItem("/srv/Music/" + name, {});
        item->SetTitle(title);
        return Ref<IPlaylistItem>(item);
    }
    std::vector<std::string> Search(const Ref<TOndaveraDB>& db, const std::string& text) {
        Ref<IPlaylist> result = instance_.GetFactory()->CreatePlaylist();
        // The search runs in the background, so the handler is polled. The 120 s limit leaves room
        // for the slow link, where a single round trip takes 4 s; when it runs out the check
        // fails, but the titles found so far are still returned.
        Ref<IDatabaseSearchHandler> handler = db->SearchItems(text, result);
        const auto start = std::chrono::steady_clock::now();
        while (handler->IsActive() && std::chrono::steady_clock::now() - start < 120s) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_FALSE(handler->IsActive());
        // The result is read only once the instance has no work left, so that items still on their
        // way to the playlist are not missed.
        instance_.WaitUntilIdle();
        std::vector<std::string> titles;
        for (int i = 0; i < result->GetCount(); ++i) {
            titles.push_back(result->GetItem(i)->GetTitle());
        }
        // Callers compare with a fixed list, and the order of the hits is not what they test.
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    // The statement texts prepared on the object's current connection, as the server lists them.
    std::vector<std::string> Prepared(const Ref<TOndaveraDB>& db) {
        std::vector<std::string> texts;
        // PostgreSQL lists only the prepared statements of the asking session, so this has to run
        // on the object's own connection, not on the admin's.
        Ref<IZResultSet> rows =
            db->GetConnection()->CreateStatement()->ExecuteQuery("SELECT statement FROM pg_prepared_statements");
        while (rows->Next()) {
            texts.push_back(rows->GetString(1));
        }
        // Sorted for set_difference, includes and adjacent_find in the reconnect test. Equal texts
        // are kept, since a text listed twice is how a repeated preparation shows.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // Declared before own_, which is built on it, so it is also destroyed after own_.
    TDatabaseInstance instance_;
    std::unique_ptr<TOwnDatabase> own_;
};

// The caller of a save whose commit the server finishes after the deadline learns that the
// outcome is unknown, not that the save failed: the row is stored.
TEST_F(ServerConnectionTest, ACommitFinishedAfterTheDeadlineIsReportedAsOutcomeUnknown) {
    // Set before Connected() opens the connection that has to obey it. The commit takes 4 s
    // against these 2 s.
    const TDeadlineSetting deadline(*instance_.GetConfig(), 2);
    SlowCommitOf(own_->admin, "slow.wav", 4);
    Ref<TOndaveraDB> db = own_->Connected();
    std::string message;
    bool unknown = false;
    try {
        db->SavePlaylistItemEx(File("slow.wav", "Slow"), TDBSaveOptions(1u << soAddItem), 0);
        message = "<no exception>";
    } catch (const EZSQLOutcomeUnknown& e) {
        unknown = true;
        message = e.what();
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_TRUE(unknown) << message;
    EXPECT_NE(message.find("outcome unknown"), std::string::npos) << message;
    // The save gives up after about 2 s and the commit lands about 2 s later, so the row is waited
    // for rather than expected at once.
    const auto start = std::chrono::steady_clock::now();
    while (own_->Count("item_filenames", "filename='slow.wav'") == 0 && std::chrono::steady_clock::now() - start < 20s) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(own_->Count("item_filenames", "filename='slow.wav'"), 1);
    db->Disconnect();
}

// After the connect loop replaced a lost connection, each statement the object keeps is
// prepared once on the new connection, and kept there for the next call.
TEST_F(ServerConnectionTest, AfterAReconnectTheKeptStatementsArePreparedOnTheNewConnection) {
    Ref<TOndaveraDB> db = own_->Connected();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        db->SavePlaylistItemEx(File(Format("%d.mp3", i), Format("Song %d", i)), TDBSaveOptions(1u << soAddItem), 0);
        // The database is new, so the three saved items have the ids 1, 2 and 3.
        ids.push_back(std::to_string(i + 1));
    }
    // Three different kinds of read, each with its result checked, so a statement that no longer
    // works on the new connection fails here and not only in the comparison of texts.
    const auto use = [&] {
        EXPECT_EQ(Search(db, "Song"), (std::vector<std::string>{"Song 0", "Song 1", "Song 2"}));
        EXPECT_EQ(Query<IItemBatchReader>(db)->CreatePlaylistItems(ids).size(), 3u);
        EXPECT_TRUE(db->ReverseLookup("/srv/Music/1.mp3"));
    };
    // The statements the reads prepared on the first connection.
    std::vector<std::string> reads;
    {
        // The difference of two snapshots leaves out what the saves had prepared: with A before
        // and A, B, C after, `reads` holds B and C.
        const std::vector<std::string> before = Prepared(db);
        use();
        const std::vector<std::string> after = Prepared(db);
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(reads));
    }
    // With an empty list the std::includes check at the end would pass without proving anything.
    ASSERT_GE(reads.size(), 4u) << testing::PrintToString(reads);

    // The admin connection would not survive the restart, so it is let go first. Nothing after
    // this point uses it.
    own_->admin = nullptr;
    test::SharedPostgresServer().Stop();
    test::SharedPostgresServer().Start();
    // Makes the connect loop's next attempt due at once instead of after the real interval.
    instance_.clock.clock.Advance(std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs));
    ASSERT_EQ(db->GetState(), dsConnected);
    use();
    // The second round is what shows the statements are kept: preparing per call would list their
    // texts twice, and adjacent_find on the sorted list would find the pair.
    use();
    // Each once: kept, not prepared again per call. Saves share some reads, which the first
    // connection had prepared before the snapshot.
    const std::vector<std::string> again = Prepared(db);
    EXPECT_TRUE(std::includes(again.begin(), again.end(), reads.begin(), reads.end())) << testing::PrintToString(again);
    EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << testing::PrintToString(again);
    db->Disconnect();
}

// A save another studio keeps meeting runs again for the whole retry time; between its runs
// the object is free, so the automation's read of its next item answers meanwhile, and the
// save's final refusal says why.
TEST_F(ServerConnectionTest, AWriteRefusedForConflictsLeavesReadsFreeWhileItRetries) {
    Ref<TOndaveraDB> db = own_->Connected();
    db->SavePlaylistItemEx(File("next.mp3", "Next"), TDBSaveOptions(1u << soAddItem), 0);
    const TDateTime hour = EncodeDateTime(2008, 3, 14, 15, 0, 0, 0);
    Ref<IPlaylist> playlist = instance_.GetFactory()->CreatePlaylist();
    playlist->Add(db->CreatePlaylistItem("1"));
    db->SavePlaylist(hour, playlist);
    // The stored playlist has one item and this one now has two, so a save that slipped through
    // would show as a count of 2 instead of 1 below.
    playlist->Add(db->CreatePlaylistItem("1"));

    Ref<IZStatement> studio =
        DriverManager().GetConnectionFromInfo(test::PostgresInfo(own_->Value("SELECT current_database()")))
            ->CreateStatement();
    // Setting pos to itself changes no value but still writes and locks the rows. A save that
    // waits for them fails with a conflict once this transaction commits.
    const std::string change = "BEGIN ISOLATION LEVEL SERIALIZABLE; UPDATE playlist SET pos=pos WHERE station=1";
    // The rows are locked before the writer starts, so already the first run of the save meets the
    // conflict.
    studio->Execute(change);
    std::string refusal;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    // This list and heardFree are filled on the writer thread and read after its join, so they
    // need no lock.
    std::vector<TRetryNotice> notices; // what the saving thread heard
    std::vector<bool> heardFree;
    std::thread writer([&] {
        SetRetryNoticeListener([&](const TRetryNotice& notice) {
            notices.push_back(notice);
            if (!notice.Ended) {
                // Heard with the object free: a window handles events then, which may read it.
                auto read = std::async(std::launch::async, [&] { return db->CreatePlaylistItem("1")->GetTitle(); });
                // If the save still held the object, the read would not be ready within 5 s and
                // false is recorded; get() is called only on a finished read. The closing notice
                // is skipped, which is why heardFree ends up one shorter than notices.
                heardFree.push_back(read.wait_for(5s) == std::future_status::ready && read.get() == "Next");
            }
        });
        try {
            db->SavePlaylist(hour, playlist);
            refusal = "<stored>";
        } catch (const EZSQLTransactionConflict& e) {
            refusal = e.what();
        } catch (const std::exception& e) {
            refusal = std::string("unexpected: ") + e.what();
        }
        done = true;
    });
    struct TRead {
        std::chrono::milliseconds took;
        std::string title;
    };
    std::vector<TRead> reads; // those that ended while the save was still retrying
    std::thread reader([&] {
        // Gives the save time to get into its retries before the first read is measured.
        std::this_thread::sleep_for(1s);
        while (!done) {
            const auto asked = std::chrono::steady_clock::now();
            std::string title;
            try {
                title = db->CreatePlaylistItem("1")->GetTitle();
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the process. Stored as the
                // title, it fails the comparison with "Next" and shows its text.
                title = e.what();
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            if (!done) {
                reads.push_back({took, title});
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    // The other studio commits as soon as the save waits for its rows, which fails that run of
    // the save, and changes the rows again at once.
    while (!done) {
        // A lock not yet granted means the save is waiting for the rows. Committing earlier, with
        // nobody waiting, would cause no conflict.
        if (own_->Count("pg_locks", "NOT granted") == 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Commit and next change travel in one text, so the rows are locked again before the save
        // can start its next run.
        studio->Execute("COMMIT; " + change);
    }
    writer.join();
    reader.join();
    // Ends the transaction the last change left open.
    studio->Execute("COMMIT");

    EXPECT_GE(std::chrono::steady_clock::now() - start, TOndaveraDB::TransactionRetryTime);
    EXPECT_NE(refusal.find("refused the write after "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(" tries for conflicts with another studio: "), std::string::npos) << refusal;
    EXPECT_EQ(own_->Count("playlist"), 1);
    // The saving thread heard of each run again, counted and timed, and of the end once.
    ASSERT_GE(notices.size(), 3u);
    for (std::size_t i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE(i);
        // Counted from 1 without gaps: the first notice says 1 try, the second 2. Only the last
        // one may be marked as ended.
        EXPECT_EQ(notices[i].Tries, static_cast<int>(i + 1));
        EXPECT_EQ(notices[i].Ended, i == notices.size() - 1);
        EXPECT_EQ(notices[i].Bound, std::chrono::milliseconds(TOndaveraDB::TransactionRetryTime));
        if (i > 0) {
            EXPECT_GE(notices[i].Waited, notices[i - 1].Waited);
        }
    }
    EXPECT_GE(notices.back().Waited, std::chrono::milliseconds(TOndaveraDB::TransactionRetryTime));
    EXPECT_EQ(std::count(heardFree.begin(), heardFree.end(), false), 0);
    EXPECT_EQ(heardFree.size(), notices.size() - 1);
    // The message and the last notice have to agree: a closing notice with Tries 40 needs "after
    // 40 tries" in the text.
    EXPECT_NE(refusal.find("after " + std::to_string(notices.back().Tries) + " tries"), std::string::npos) << refusal;
    // Ten reads with 500 ms pauses between them, after the first second, cover at least 5.5 s of
    // retrying, so reads were answered throughout and not just once.
    ASSERT_GE(reads.size(), 10u);
    for (const TRead& read : reads) {
        EXPECT_EQ(read.title, "Next");
        EXPECT_LT(read.took, 1s);
    }
    db->Disconnect();
}

// A TCP link on loopback to the test server that, once slowed, delivers each chunk `delay`
// after it was sent, in both directions.
class TSlowLink {
public:
    explicit TSlowLink(std::string socketPath) : socketPath_(std::move(socketPath)) {
        // The port is left at 0, so the system picks a free one and getsockname tells which. The
        // socket listens before the constructor returns, so a client may connect to Port() right
        // away.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~TSlowLink() {
        // The order matters: once the acceptor has ended, no thread is added to the list being
        // joined, and the sockets are closed only when no pump can still use them.
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : threads_) {
            t.join();
        }
        for (const int fd : sockets_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Applies to chunks read from now on; those already queued keep the time they were given.
    void SetDelay(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }

private:
    void Accept() {
        while (!stop_) {
            // The 50 ms limit lets the loop notice stop_ when no client comes.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // At most one byte less than the field is copied into a zeroed address, so the path
            // stays terminated.
            socketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0) {
                    ::close(server);
                }
                continue;
            }
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            // One thread and one queue per direction, so a delayed request does not hold up
            // answers flowing the other way.
            threads_.emplace_back([this, client, server] { Pump(client, server); });
            threads_.emplace_back([this, client, server] { Pump(server, client); });
        }
    }
    // Reads what arrives at once and writes each chunk once its delay has passed.
    void Pump(int from, int to) {
        struct TChunk {
            std::chrono::steady_clock::time_point due;
            std::string data;
        };
        std::deque<TChunk> queue;
        bool open = true;
        // After the sender closes, the loop goes on until the queued chunks are delivered, and
        // only then passes the close on. Setting stop_ drops what is still queued.
        while (!stop_ && (open || !queue.empty())) {
            const auto now = std::chrono::steady_clock::now();
            // Only the front is looked at, which keeps the bytes in order when the delay drops: a
            // chunk due at 2000 ms holds back a later one due at 100 ms.
            while (!queue.empty() && queue.front().due <= now) {
                const std::string& data = queue.front().data;
                for (std::size_t sent = 0; sent < data.size();) {
                    // May take only part of the chunk, hence the loop. Without MSG_NOSIGNAL,
                    // writing to a closed peer would raise SIGPIPE and end the test process.
                    const ssize_t n = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::shutdown(from, SHUT_RD);
                        return;
                    }
                    sent += static_cast<std::size_t>(n);
                }
                queue.pop_front();
            }
            // A closed socket always polls as readable, so it is no longer polled; the short sleep
            // paces the wait for the remaining chunks.
            if (!open) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            pollfd p{from, POLLIN, 0};
            // The 5 ms limit also bounds how late a due chunk goes out while nothing arrives.
            if (::poll(&p, 1, 5) > 0) {
                char buffer[65536];
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                } else {
                    queue.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_.load()),
                                     std::string(buffer, static_cast<std::size_t>(n))});
                }
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    std::string socketPath_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> delayMs_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::thread acceptor_;
    std::vector<std::thread> threads_;
};

// On a slow link that works, a search keeps the connection busy for long; the pings of the
// connect loop meanwhile never call it lost.
TEST_F(ServerConnectionTest, ASearchOverALinkAddingTwoSecondsEachWayIsNeverCalledLost) {
    // Above one round trip of the link, so that a ping of an idle connection is answered in time.
    const TDeadlineSetting deadline(*instance_.GetConfig(), 8);
    const test::TPostgresServer& server = test::SharedPostgresServer();
    // PostgreSQL names its Unix socket after the port, inside the socket folder.
    TSlowLink link(server.SocketFolder() + "/.s.PGSQL." + std::to_string(server.Port()));
    // Has to be written before Connected(), which then reaches the server through the link.
    instance_.GetConfig()->WriteString(ccDatabase, "Database0", "Host", "127.0.0.1:" + std::to_string(link.Port()));
    Ref<TOndaveraDB> db = own_->Connected();
    db->SavePlaylistItemEx(File("slow.mp3", "Slow song"), TDBSaveOptions(1u << soAddItem), 0);
    // Everything the search runs is prepared before the link slows down.
    ASSERT_EQ(Search(db, "Slow"), std::vector<std::string>{"Slow song"});
    // Takes the errors logged so far out of the way, so the check below looks only at the slowed
    // part.
    instance_.NewLog(lcError);

    // 2 s each way makes 4 s per round trip, half the 8 s deadline.
    link.SetDelay(2000ms);
    std::atomic<bool> searching{true};
    std::thread pings([&] {
        while (searching) {
            // Each step moves the test clock by a whole interval, so a ping comes due about every
            // 500 ms of real time while the search is still waiting for its answers.
            instance_.clock.clock.Advance(std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs));
            std::this_thread::sleep_for(500ms);
        }
    });
    const std::vector<std::string> found = Search(db, "Slow");
    searching = false;
    pings.join();
    EXPECT_EQ(found, std::vector<std::string>{"Slow song"});
    const std::vector<std::string> errors = instance_.NewLog(lcError);
    EXPECT_TRUE(std::none_of(errors.begin(), errors.end(),
                             [](const std::string& e) { return e.find("Lost connection") != std::string::npos; }))
        << testing::PrintToString(errors);
    EXPECT_EQ(db->GetState(), dsConnected);
    // Lifted before disconnecting, so the goodbye does not have to cross the slowed link.
    link.SetDelay(0ms);
    db->Disconnect();
}

} // namespace

} // namespace ondavera
