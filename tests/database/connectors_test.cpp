/*
 * Runs three library connectors against real databases with small known contents and checks what
 * they make of them. A fixture creates an empty database, configures and connects the connector,
 * and then creates the tables over the connector's own connection. The tests read songs by id,
 * expand tree nodes, search, load a planned hour and write songs back, and compare the resulting
 * items or rows. eldoDB and SAM4 run on SQLite and MariaDB, with expectations that differ where
 * the servers compare text differently; radioDB2 runs on PostgreSQL.
 */
#include "database/eldodb_database.h"
#include "database/radiodb2_database.h"
#include "database/sam4_database.h"

#include "core/lists/factory.h"
#include "core/object/exceptions.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "database_fixtures.h"
#include "playlist/items/file_item.h"
#include "playlist/playlists/playlist.h"
#include "sql_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace ondavera {

namespace {

using namespace std::chrono_literals;
using test::TDatabaseInstance;
using test::TRecordingTree;

enum class TServer { SQLite, MariaDB };

// Becomes the last part of the test's name. GoogleTest accepts just letters, digits and
// underscores there.
std::string ServerName(const ::testing::TestParamInfo<TServer>& info) {
    return info.param == TServer::SQLite ? "SQLite" : "MariaDB";
}

// Each text goes to the server as a statement of its own. A failing one raises and ends the run,
// with the earlier ones already done.
void RunAll(const Ref<IZConnection>& connection, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
        connection->CreateStatement()->Execute(sql);
    }
}

std::vector<std::string> Titles(const Ref<IPlaylist>& list) {
    std::vector<std::string> titles;
    for (int i = 0; i < list->GetCount(); ++i) {
        titles.push_back(list->GetItem(i)->GetTitle());
    }
    return titles;
}

std::vector<std::string> Captions(const TRecordingTree& tree) {
    std::vector<std::string> captions;
    for (const auto& node : tree.nodes) {
        captions.push_back(node.caption);
    }
    return captions;
}

// The raised text of `run`, empty when it raised nothing.
template <class F> std::string Failure(F&& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Builds the node that is to be expanded. Which field holds the key depends on the connector:
// eldoDB and radioDB2 look at the id in Data, SAM4 finds an artist by the name in Caption.
TDatabaseNodeData Node(TDatabaseTreeNodeType type, const std::string& data = "", const std::string& caption = "") {
    TDatabaseNodeData node;
    node.NodeType = type;
    node.Data = data;
    node.Caption = caption;
    return node;
}

// A connector on a fresh database of the server: a MariaDB database of its own, or an SQLite
// file in the test's folder.
class ConnectorTest : public ::testing::TestWithParam<TServer> {
protected:
    // Returns a connected connector with the schema loaded. T needs the setters for protocol,
    // host, user and database used below.
    template <class T> Ref<T> Make(const std::vector<std::string>& schema) {
        Ref<T> database = MakeRef<T>(&instance_);
        if (GetParam() == TServer::SQLite) {
            database->SetProtocol("sqlite-3");
            // The file lies in the folder of this test's instance, so it starts empty without any
            // clean-up.
            database->SetDatabase(instance_.dir.Folder() + "library.db");
        } else {
            const TZConnectionInfo info = test::MariaDBInfo();
            Ref<IZConnection> admin = DriverManager().GetConnectionFromInfo(info);
            // The server outlives a single test. Tables left by an earlier one would make the
            // CREATE TABLE statements fail, so the whole database is dropped first, over a
            // connection of its own.
            RunAll(admin, {"DROP DATABASE IF EXISTS library", "CREATE DATABASE library"});
            database->SetProtocol("mariadb");
            database->SetHost(info.Host);
            database->SetUser(info.User);
            database->SetDatabase("library");
        }
        // Connected before any table exists, because the schema runs on the connector's own
        // connection. Connecting must therefore not depend on the tables.
        database->Connect();
        RunAll(database->GetConnection(), schema);
        return database;
    }

    // Searches and returns the filled list, whether the connector searches in the background or
    // within the call.
    Ref<IPlaylist> SearchAndWait(IDatabase& database, const std::string& text) {
        Ref<IPlaylist> result = instance_.GetFactory()->CreatePlaylist();
        Ref<IDatabaseSearchHandler> handler = database.SearchItems(text, result);
        // Polls up to 6000 times with 10 ms between, so a search that never ends fails the check
        // below after about a minute instead of hanging.
        for (int i = 0; i < 6000 && handler->IsActive(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(handler->IsActive());
        // An inactive handler is not yet a finished list: work queued in the instance has to run
        // before the result is read.
        instance_.WaitUntilIdle();
        return result;
    }

    TDatabaseInstance instance_;
};

// ---- eldoDB

const std::vector<std::string> EldoSchema = {
    "CREATE TABLE artists (idx INTEGER PRIMARY KEY, name VARCHAR(100))",
    "CREATE TABLE rotations (idx INTEGER PRIMARY KEY, name VARCHAR(100), parent INTEGER NULL)",
    "CREATE TABLE songs (idx INTEGER PRIMARY KEY, artist INTEGER, title VARCHAR(200), filename VARCHAR(255), "
    "duration BIGINT, comment VARCHAR(255), rotation INTEGER)",
    // The check lets a write-back fail half-way.
    "CREATE TABLE songData (songId INTEGER NOT NULL, attribute VARCHAR(20) NOT NULL, value VARCHAR(50), "
    "CHECK (value <> 'broken'))",
    "CREATE TABLE playlistItems (songID INTEGER, airDate DATETIME, pos INTEGER)",
    "INSERT INTO artists VALUES (1, 'Adele'), (2, 'Beatles')",
    "INSERT INTO rotations VALUES (1, 'Hits', NULL), (2, 'Hot', 1)",
    "INSERT INTO songs VALUES (1, 1, 'Hello', 'music/hello.mp3', 2950000000, 'big hit', 2), "
    "(2, 2, 'Yesterday', 'music/yesterday.mp3', 1250000000, '', 2), (3, 99, 'Orphan', 'orphan.mp3', NULL, NULL, 2)",
    "INSERT INTO songData VALUES (1, 'CUE', '1000000'), (1, 'RAMP', '50000000'), (1, 'OUTRO', '2500000000'), "
    "(1, 'ENDTYPE', 'fade'), (1, 'MOOD', 'happy'), (1, 'cue', '7')",
    "INSERT INTO playlistItems VALUES (2, '2026-12-13 14:00:00.000', 1), (1, '2026-12-13 14:00:00.000', 2), "
    "(3, '2026-12-13 15:00:00.000', 1)",
};

// The stored attributes of song 1 as "name=value", sorted so that the order of inserting plays no
// part. SQLite sorts capitals first, which puts "cue=7" behind the others.
std::vector<std::string> SongData(const Ref<IZConnection>& connection) {
    std::vector<std::string> rows;
    Ref<IZResultSet> r = connection->CreateStatement()->ExecuteQuery(
        "SELECT attribute, value FROM songData WHERE songId=1 ORDER BY attribute, value");
    while (r->Next()) {
        rows.push_back(r->GetString(1) + "=" + r->GetString(2));
    }
    return rows;
}

using EldoDBTest = ConnectorTest;

TEST_P(EldoDBTest, BuildsSongsWithTheirCuePointsAndOnlyKnownAttributes) {
    Ref<TEldoDBDatabase> eldo = Make<TEldoDBDatabase>(EldoSchema);
    eldo->SetBaseDir("/srv/eldo");
    Ref<IFilePlaylistItem> hello = Query<IFilePlaylistItem>(eldo->CreatePlaylistItem("1"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->GetArtistsString(), "Adele");
    EXPECT_EQ(hello->GetTitle(), "Hello");
    // Joined as it stands: no separator added.
    EXPECT_EQ(hello->GetFilename(), "/srv/eldomusic/hello.mp3");
    // Times count units of 100 ns, 10,000,000 to the second: 2950000000 is 295 seconds, or 4:55.
    EXPECT_EQ(hello->GetDuration().count(), 2950000000);
    EXPECT_EQ(hello->GetComment(), "big hit");
    // The table also holds a row "cue" with the value 7. It must not replace the value of "CUE",
    // not even on a server that ignores case.
    EXPECT_EQ(hello->GetCuePosition(ptCueIn).count(), 1000000);
    EXPECT_EQ(hello->GetCuePosition(ptRamp1).count(), 50000000);
    EXPECT_EQ(hello->GetCuePosition(ptOutro).count(), 2500000000);
    // Song 1 has no "FADEOUT" row, and a missing point reads as 0.
    EXPECT_EQ(hello->GetCuePosition(ptFadeOut).count(), 0);
    EXPECT_EQ(hello->GetEndType(), "fade");
    // "MOOD" is in the table but unknown to the connector, and it isn't passed on as an attribute
    // of the item.
    EXPECT_EQ(hello->GetAttributes()->GetCount(), 0);
    // The item remembers the database's unique id and its own song id there, which link it back to
    // its row.
    EXPECT_EQ(hello->GetDatabase(), eldo->GetUniqueID());
    EXPECT_EQ(hello->GetDatabaseID(), "1");
    EXPECT_EQ(hello->GetPersistentDatabaseID(), "1");

    // A song whose artist is missing: an empty artist line, no duration.
    eldo->SetBaseDir("");
    Ref<IFilePlaylistItem> orphan = Query<IFilePlaylistItem>(eldo->CreatePlaylistItem("3"));
    EXPECT_EQ(orphan->GetArtists()->GetCount(), 0);
    EXPECT_EQ(orphan->GetFilename(), "orphan.mp3");
    EXPECT_EQ(orphan->GetDuration().count(), 0);

    // Two kinds of bad id: "42" is a number without a row and gets the connector's own message,
    // while "x1" already fails in the conversion to a number.
    EXPECT_EQ(Failure([&] { eldo->CreatePlaylistItem("42"); }), "Invalid song id: 42");
    EXPECT_THROW(eldo->CreatePlaylistItem("x1"), EConvertError);
}

TEST_P(EldoDBTest, TreeSearchAndPlannedHour) {
    Ref<TEldoDBDatabase> eldo = Make<TEldoDBDatabase>(EldoSchema);
    TRecordingTree tree;
    // The number passed with a node is made up by the test. It comes back as the first field of
    // the nodes added beneath, which shows to which call an expected row belongs.
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, Node(ntRoot));
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 1, Node(TEldoDBDatabase::ntArtists));
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 3, Node(TEldoDBDatabase::ntArtist, "1"));
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 2, Node(TEldoDBDatabase::ntRotations));
    // Rotation 1 holds no songs, just the rotation "Hot" whose parent it is. The three songs all
    // belong to rotation 2.
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 6, Node(TEldoDBDatabase::ntRotation, "1"));
    eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 7, Node(TEldoDBDatabase::ntRotation, "2"));
    using TNode = TRecordingTree::TNode;
    // Groups carry true, a duration of 0 and their id; songs carry false and their own duration.
    // Within rotation 2 the songs are ordered by artist, so the one without an artist comes first.
    const std::vector<TNode> expected = {
        {0, TEldoDBDatabase::ntArtists, "Artists", true, TTimeValue(0), ""},
        {0, TEldoDBDatabase::ntRotations, "Rotations", true, TTimeValue(0), ""},
        {1, TEldoDBDatabase::ntArtist, "Adele", true, TTimeValue(0), "1"},
        {1, TEldoDBDatabase::ntArtist, "Beatles", true, TTimeValue(0), "2"},
        {3, ntItem, "Hello", false, TTimeValue(2950000000), "1"},
        {2, TEldoDBDatabase::ntRotation, "Hits", true, TTimeValue(0), "1"},
        {6, TEldoDBDatabase::ntRotation, "Hot", true, TTimeValue(0), "2"},
        // The song without artist: its title alone.
        {7, ntItem, "Orphan", false, TTimeValue(0), "3"},
        {7, ntItem, "Adele - Hello", false, TTimeValue(2950000000), "1"},
        {7, ntItem, "Beatles - Yesterday", false, TTimeValue(1250000000), "2"},
    };
    EXPECT_EQ(tree.nodes, expected);

    // The search ignores case and covers artist names as well as titles: "ELL" is inside "Hello",
    // and "beat" finds "Yesterday" through "Beatles".
    EXPECT_EQ(Titles(SearchAndWait(*eldo, "ELL")), std::vector<std::string>{"Hello"});
    EXPECT_EQ(Titles(SearchAndWait(*eldo, "beat")), std::vector<std::string>{"Yesterday"});
    // "_" is a wildcard.
    EXPECT_EQ(Titles(SearchAndWait(*eldo, "He_lo")), std::vector<std::string>{"Hello"});

    // The minutes and seconds don't count: 14:37:05 selects the rows planned for 14:00. They come
    // in the order of pos, so song 2 stands before song 1.
    EXPECT_EQ(Titles(eldo->GetPlaylist(EncodeDateTime(2026, 12, 13, 14, 37, 5, 0))),
              (std::vector<std::string>{"Yesterday", "Hello"}));
    // An hour without rows gives an empty list, not null; Titles would otherwise have nothing to
    // call.
    EXPECT_EQ(Titles(eldo->GetPlaylist(EncodeDateTime(2026, 12, 13, 16, 0, 0, 0))), std::vector<std::string>{});
}

TEST_P(EldoDBTest, WriteBackReplacesOnlyItsAttributesInOneTransaction) {
    Ref<TEldoDBDatabase> eldo = Make<TEldoDBDatabase>(EldoSchema);
    Ref<IZConnection> connection = eldo->GetConnection();
    Ref<IPlaylistItem> hello = eldo->CreatePlaylistItem("1");
    hello->SetTitle("Hello (Radio Edit)");
    // Both kinds of quotes have to arrive unchanged; a value pasted into the SQL text as it stands
    // would break on the first one.
    hello->SetComment("it's \"edited\"");
    hello->SetCuePosition(ptCueIn, TTimeValue(0));
    // A point that song 1 had no row for, so saving has to add one and not just update existing
    // rows.
    hello->SetCuePosition(ptFadeOut, TTimeValue(2700000000));
    eldo->SavePlaylistItem(hello);
    // Cue-in 0 leaves no "CUE" row; unknown attributes stay. Which names are the same is the
    // server's comparison: MariaDB's collation takes "cue" for "CUE".
    std::vector<std::string> expected = {"ENDTYPE=fade", "FADEOUT=2700000000", "MOOD=happy", "OUTRO=2500000000",
                                         "RAMP=50000000", "cue=7"};
    if (GetParam() == TServer::MariaDB) {
        // "cue=7" is the last entry. On MariaDB it goes together with "CUE" when the old cue rows
        // are deleted.
        expected.pop_back();
    }
    EXPECT_EQ(SongData(connection), expected);
    // A newly built item shows what reached the tables, independent of the object that was saved.
    Ref<IPlaylistItem> again = eldo->CreatePlaylistItem("1");
    EXPECT_EQ(again->GetTitle(), "Hello (Radio Edit)");
    EXPECT_EQ(again->GetComment(), "it's \"edited\"");

    // The last insert fails: title and cue points stay as they were.
    again->SetTitle("Lost");
    again->SetCuePosition(ptCueIn, TTimeValue(5));
    // The table's CHECK refuses this value, so the save fails after other parts of it have already
    // been carried out.
    again->SetEndType("broken");
    EXPECT_THROW(eldo->SavePlaylistItem(again), EZSQLException);
    // Neither the title "Lost" nor the cue-in of 5 may remain. Without a common transaction the
    // song would be left half saved.
    EXPECT_EQ(eldo->CreatePlaylistItem("1")->GetTitle(), "Hello (Radio Edit)");
    EXPECT_EQ(SongData(connection), expected);
    EXPECT_TRUE(eldo->GetCapabilities().Contains(dcUpdateItem));
}

INSTANTIATE_TEST_SUITE_P(Servers, EldoDBTest, ::testing::Values(TServer::SQLite, TServer::MariaDB), ServerName);

// A server restart between reads: the connect loop's ping finds the connection lost and opens
// a new one, on which the statements the connector keeps are prepared again.
using EldoDBServerTest = ConnectorTest;

TEST_P(EldoDBServerTest, AfterAServerRestartTheKeptStatementsAnswerOnTheNewConnection) {
    Ref<TEldoDBDatabase> eldo = Make<TEldoDBDatabase>(EldoSchema);
    // Goes through three queries: a song by its id, its cue points, and the songs of an artist. It
    // is run before and after the restart, so old statements would be caught on the new
    // connection.
    const auto read = [&] {
        Ref<IPlaylistItem> hello = eldo->CreatePlaylistItem("2");
        EXPECT_EQ(hello->GetTitle(), "Yesterday");
        EXPECT_EQ(eldo->CreatePlaylistItem("1")->GetCuePosition(ptOutro).count(), 2500000000);
        TRecordingTree tree;
        eldo->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 3, Node(TEldoDBDatabase::ntArtist, "2"));
        EXPECT_EQ(Captions(tree), std::vector<std::string>{"Yesterday"});
    };
    read();
    // Errors logged up to here are skipped later, so that the entry found belongs to the restart.
    const std::size_t logged = instance_.Log(lcError).size();

    test::SharedMariaDBServer().Stop();
    // The server is back before the clock moves. The same pass can then notice the loss and
    // connect again, and one interval is enough.
    test::SharedMariaDBServer().Start();
    instance_.clock.clock.Advance(std::chrono::milliseconds(TBaseDatabase::ReconnectIntervalMs));
    // Stops the test here if the reconnect failed, since the reads below would just repeat that
    // failure.
    ASSERT_EQ(eldo->GetState(), dsConnected);
    const std::vector<std::string> errors = instance_.Log(lcError);
    // The end of the text names the connector and the cause, so the beginning alone is matched,
    // and other errors may stand beside it.
    EXPECT_TRUE(std::any_of(errors.begin() + static_cast<std::ptrdiff_t>(logged), errors.end(),
                            [](const std::string& e) { return e.rfind("Lost connection to ", 0) == 0; }))
        << testing::PrintToString(errors);
    // The first read has to prepare the statements on the new connection, the second uses those
    // already kept.
    read();
    read();
    eldo->Disconnect();
}

// SQLite has no server process that could be stopped, so this runs on MariaDB alone.
INSTANTIATE_TEST_SUITE_P(Servers, EldoDBServerTest, ::testing::Values(TServer::MariaDB), ServerName);

// ---- SAM4

const std::vector<std::string> SamSchema = {
    "CREATE TABLE songlist (ID INTEGER PRIMARY KEY, artist VARCHAR(100), title VARCHAR(100), filename "
    "VARCHAR(255), duration INTEGER, info VARCHAR(100), xfade VARCHAR(100))",
    "INSERT INTO songlist VALUES (1, 'Adele', 'Hello', '/music/hello.mp3', 180000, 'from 25', "
    "'&fade=1&c=1500&i=2000&x=5&f=170000&c=9')",
    "INSERT INTO songlist VALUES (2, 'adele', 'Skyfall', '/music/sky.mp3', 240000, '', '')",
    "INSERT INTO songlist VALUES (3, 'Beatles', 'Help 100%', '/music/help.mp3', 1000, NULL, NULL)",
};

using SAM4Test = ConnectorTest;

TEST_P(SAM4Test, BuildsPlainItemsWithCrossFadePoints) {
    Ref<TSAM4Database> sam = Make<TSAM4Database>(SamSchema);
    Ref<IPlaylistItem> hello = sam->CreatePlaylistItem("1");
    EXPECT_EQ(Query<IFilePlaylistItem>(hello)->GetFilename(), "/music/hello.mp3");
    EXPECT_EQ(hello->GetArtistsString(), "Adele");
    EXPECT_EQ(hello->GetTitle(), "Hello");
    // The column holds milliseconds: 180000 of them are three minutes, written here in units of
    // 100 ns.
    EXPECT_EQ(hello->GetDuration(), TTimeValue(3LL * 60 * 10'000'000));
    EXPECT_EQ(hello->GetComment(), "from 25");
    // Song 1's xfade text gives "c" for cue-in, "i" for the ramp and "f" for the fade-out, in
    // milliseconds, so 1500 becomes 15,000,000 units. The first "c" counts and the later "c=9"
    // does not; "fade=1" is no "f" token, since "=" follows the "e".
    EXPECT_EQ(hello->GetCuePosition(ptCueIn).count(), 1500LL * 10000);
    EXPECT_EQ(hello->GetCuePosition(ptRamp1).count(), 2000LL * 10000);
    EXPECT_EQ(hello->GetCuePosition(ptFadeOut).count(), 170000LL * 10000);
    // An ordinary item of its file.
    EXPECT_EQ(hello->GetDatabase(), "");
    // Unlike eldoDB's items, this one keeps no link to the database it was read from.
    EXPECT_EQ(hello->GetDatabaseID(), "");

    // The statement kept for the next item holds no lock: another connection writes at once.
    Ref<IZConnection> other = GetParam() == TServer::SQLite
                                  ? DriverManager().GetConnection("zdbc:sqlite-3:" + sam->GetDatabase())
                                  : DriverManager().GetConnectionFromInfo([&] {
                                        TZConnectionInfo info = test::MariaDBInfo();
                                        info.Database = "library";
                                        return info;
                                    }());
    // A read still open on the connector's side could make this write fail or wait, for instance
    // under SQLite's file lock.
    other->CreateStatement()->Execute("UPDATE songlist SET info='changed' WHERE ID=1");
    // A new connection prepares its statements anew.
    sam->Disconnect();
    sam->Connect();
    // Reads the value written by the other connection, over a statement that belongs to the new
    // one.
    EXPECT_EQ(sam->CreatePlaylistItem("1")->GetComment(), "changed");

    Ref<IPlaylistItem> sky = sam->CreatePlaylistItem("2");
    // An empty xfade text sets no cue point.
    EXPECT_EQ(sky->GetCuePosition(ptCueIn).count(), 0);
    EXPECT_EQ(sky->GetCuePosition(ptFadeOut).count(), 0);
    EXPECT_EQ(Failure([&] { sam->CreatePlaylistItem("9"); }), "Invalid id: 9");
    // Saving is refused outright, and the capabilities say the same, so a caller can find out
    // without trying.
    EXPECT_EQ(Failure([&] { sam->SavePlaylistItem(hello); }), NotImplementedText);
    EXPECT_FALSE(sam->GetCapabilities().Contains(dcUpdateItem));
}

TEST_P(SAM4Test, CrossFadeTokensStandAnywhere) {
    struct TCase {
        const char* xfade;
        std::int64_t cueIn, ramp1, fadeOut; // milliseconds; 0: not set
    };
    // A token is the letter, "=" and the digits after it, wherever they stand. In "abc=7;xfi=0042"
    // the end of "abc" gives a cue-in of 7 and the end of "xfi" a ramp of 42, leading zeros
    // included in the number but without effect.
    const std::vector<TCase> cases = {
        // A letter without digits after "=" is no token; a later one counts.
        {"c=&c=x&c=12", 12, 0, 0},
        // Inside a word, at the very end, and with every digit taken.
        {"abc=7;xfi=0042", 7, 42, 0},
        {"f=", 0, 0, 0},
        {"zf=9", 0, 0, 9},
        // Capitals are other letters.
        {"C=5&I=6&F=7", 0, 0, 0},
        // Bytes that are no valid UTF-8 around a token.
        {"\xff\xfe" "f=3\xc3", 0, 0, 3},
    };
    // Bytes as they stand: a binary column takes any of them on every server.
    std::vector<std::string> schema = {"CREATE TABLE songlist (ID INTEGER PRIMARY KEY, artist VARCHAR(100), title "
                                       "VARCHAR(100), filename VARCHAR(255), duration INTEGER, info VARCHAR(100), "
                                       "xfade VARBINARY(100))"};
    // Adds an INSERT whose xfade is a hexadecimal literal. "f=" becomes x'663d', and bytes such as
    // 0xff reach the column without passing through a text encoding.
    auto row = [&](int id, std::string_view xfade) {
        std::string hex;
        for (const char c : xfade) {
            // Where char is signed, 0xff would widen to a negative number and print as "ffffffff".
            // Going through unsigned char keeps it at two digits.
            hex += Format("%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
        schema.push_back(Format("INSERT INTO songlist VALUES (%d, 'A', 'T', '/music/t.mp3', 1000, '', x'%s')", id, hex));
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        row(static_cast<int>(i + 1), cases[i].xfade);
    }
    // A number of twenty digits, far above the largest 64-bit value. Its id 100 keeps clear of the
    // cases, which are numbered from 1.
    row(100, "c=99999999999999999999");
    // Make runs the statements at once, so the rows have to be collected before it.
    Ref<TSAM4Database> sam = Make<TSAM4Database>(schema);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Ref<IPlaylistItem> item = sam->CreatePlaylistItem(std::to_string(i + 1));
        // The table's milliseconds times 10000 give 100 ns units; an expected 0 stays 0 and so
        // stands for a point that isn't set.
        EXPECT_EQ(item->GetCuePosition(ptCueIn).count(), cases[i].cueIn * 10000) << cases[i].xfade;
        EXPECT_EQ(item->GetCuePosition(ptRamp1).count(), cases[i].ramp1 * 10000) << cases[i].xfade;
        EXPECT_EQ(item->GetCuePosition(ptFadeOut).count(), cases[i].fadeOut * 10000) << cases[i].xfade;
    }
    // A number beyond 64 bits is refused as the integer conversion refuses it.
    EXPECT_EQ(Failure([&] { sam->CreatePlaylistItem("100"); }), "'99999999999999999999' is not a valid integer value");
}

TEST_P(SAM4Test, ArtistsTreeAndWildcardSearch) {
    Ref<TSAM4Database> sam = Make<TSAM4Database>(SamSchema);
    TRecordingTree tree;
    sam->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, Node(ntRoot));
    sam->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 1, Node(TSAM4Database::ntArtists));
    // Artist nodes carry no id. The name in the caption is the key when such a node is expanded,
    // as with "Adele" below.
    EXPECT_EQ(tree.nodes.back().data, "");
    const bool caseBlind = GetParam() == TServer::MariaDB;
    // DISTINCT and "=" compare as the server does: MariaDB's collation ignores case.
    EXPECT_EQ(Captions(tree), caseBlind ? (std::vector<std::string>{"Artists", "Adele", "Beatles"})
                                        : (std::vector<std::string>{"Artists", "Adele", "Beatles", "adele"}));
    // Emptied so that index 0 is the first song and not the "Artists" node.
    tree.nodes.clear();
    sam->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 2, Node(TSAM4Database::ntArtist, "", "Adele"));
    ASSERT_FALSE(tree.nodes.empty());
    EXPECT_EQ(tree.nodes[0], (TRecordingTree::TNode{2, ntItem, "Hello", false, TTimeValue(3LL * 60 * 10'000'000), "1"}));
    // Song 2 is stored under "adele". Asking for "Adele" finds it on MariaDB and misses it on
    // SQLite.
    EXPECT_EQ(Captions(tree), caseBlind ? (std::vector<std::string>{"Hello", "Skyfall"})
                                        : (std::vector<std::string>{"Hello"}));

    // Synchronous: the result is there when the call returns.
    Ref<IPlaylist> result = instance_.GetFactory()->CreatePlaylist();
    EXPECT_FALSE(sam->SearchItems("100%", result)->IsActive());
    EXPECT_EQ(Titles(result), std::vector<std::string>{"Help 100%"});
    // A new list, so that hits of the search before can't be mistaken for hits of this one.
    result = instance_.GetFactory()->CreatePlaylist();
    sam->SearchItems("%", result);
    // "%" alone matches all three songs; taken literally it would find "Help 100%" and no other.
    // The order is that of the titles, not of the ids, which would put "Skyfall" second.
    EXPECT_EQ(Titles(result), (std::vector<std::string>{"Hello", "Help 100%", "Skyfall"}));
    // The found songs are built from the search's own rows, as one by one.
    Ref<IPlaylistItem> found = result->GetItem(0);
    Ref<IPlaylistItem> single = sam->CreatePlaylistItem("1");
    EXPECT_EQ(Query<IFilePlaylistItem>(found)->GetFilename(), "/music/hello.mp3");
    EXPECT_EQ(found->GetArtistsString(), single->GetArtistsString());
    EXPECT_EQ(found->GetDuration(), single->GetDuration());
    EXPECT_EQ(found->GetComment(), "from 25");
    // Both ways of building an item must read the xfade text alike. The fixed value after the loop
    // rules out that they agree merely because both left the points at 0.
    for (TCuePositionType cue : {ptCueIn, ptRamp1, ptFadeOut}) {
        EXPECT_EQ(found->GetCuePosition(cue), single->GetCuePosition(cue)) << cue;
    }
    EXPECT_EQ(found->GetCuePosition(ptFadeOut).count(), 170000LL * 10000);
}

INSTANTIATE_TEST_SUITE_P(Servers, SAM4Test, ::testing::Values(TServer::SQLite, TServer::MariaDB), ServerName);

// ---- the connection settings every connector shares

TEST(ConfigurableConnector, SettingsRoundTripWithThePasswordInItsForm) {
    TDatabaseInstance instance;
    Ref<TEldoDBDatabase> eldo = MakeRef<TEldoDBDatabase>(&instance);
    // Nothing set: only the fixed parts, and the connect fails as any connect does.
    EXPECT_EQ(eldo->GetCaption(), "eldoDB ()");
    // The id is made of type, host and database. With the latter two empty the colons still stand.
    EXPECT_EQ(eldo->GetUniqueID(), "eldoDB::");
    EXPECT_THROW(eldo->Connect(), EZSQLException);
    EXPECT_EQ(eldo->GetState(), dsDisconnected);
    // The protocol is still empty, so nothing follows the colon of the message.
    EXPECT_EQ(eldo->GetErrorMessage(), "Unsupported protocol: ");

    Ref<test::TMessageRecorder> recorder = test::Observe(&instance, *eldo);
    eldo->SetProtocol("firebird-9-custom");
    eldo->SetHost("db.example:3307");
    eldo->SetDatabase("eldo");
    eldo->SetUser("dj");
    eldo->SetPassword("s3cret");
    eldo->SetBaseDir("/srv/music/");
    // The same host a second time. Seven calls thus give six messages, one for each value that
    // really changed.
    eldo->SetHost("db.example:3307");
    instance.WaitUntilIdle();
    EXPECT_EQ(recorder->Types().size(), 6u);
    EXPECT_EQ(eldo->GetCaption(), "eldoDB (db.example:3307)");
    EXPECT_EQ(eldo->GetUniqueID(), "eldoDB:db.example:3307:eldo");
    // A custom caption replaces the one derived from the host altogether.
    eldo->SetCustomCaption("Studio library");
    EXPECT_EQ(eldo->GetCaption(), "Studio library");
    eldo->SaveConfig("Database0");

    Ref<IConfiguration> config = instance.GetConfig();
    EXPECT_EQ(config->ReadString(ccDatabase, "Database0", "Type", ""), "eldoDB");
    EXPECT_EQ(config->ReadString(ccDatabase, "Database0", "Protocol", ""), "firebird-9-custom");
    // The password is stored in a converted form, not as typed. Loading has to turn it back, which
    // the second object below shows.
    EXPECT_NE(config->ReadString(ccDatabase, "Database0", "Password", ""), "s3cret");
    // A separate object that knows nothing but the section's name, so what it returns must come
    // from the stored settings.
    Ref<TEldoDBDatabase> loaded = MakeRef<TEldoDBDatabase>(&instance);
    loaded->LoadConfig("Database0");
    EXPECT_EQ(loaded->GetPassword(), "s3cret");
    EXPECT_EQ(loaded->GetHost(), "db.example:3307");
    EXPECT_EQ(loaded->GetBaseDir(), "/srv/music/");
    EXPECT_EQ(loaded->GetCaption(), "Studio library");
    // The unknown protocol is kept as typed and refused at connect.
    EXPECT_EQ(Failure([&] { loaded->Connect(); }), "Unsupported protocol: firebird-9-custom");
}

// ---- radioDB2 on PostgreSQL

const std::vector<std::string> RadioSchema = {
    "CREATE TABLE interpret (\"InterpretID\" integer PRIMARY KEY, \"Interpret\" text)",
    "CREATE TABLE \"end\" (\"EndID\" integer PRIMARY KEY, \"End\" text)",
    "CREATE TABLE kategorie (\"KategorieID\" integer, \"Kategorie\" text)",
    "CREATE TABLE rotation (\"RotationID\" integer, \"Rotation\" text)",
    "CREATE TABLE titel (\"TitelID\" integer PRIMARY KEY, \"InterpretID\" integer, \"Titel\" text, datei text, "
    "\"Laenge\" bigint, \"Cue\" integer, \"Ramp\" integer, \"Outro\" integer, \"Fadeout\" integer, \"Cueout\" integer, "
    "\"Bemerkung\" text, \"EndID\" integer, \"Ramp2\" integer, \"Ramp3\" integer, \"HookIn\" integer, \"HookFade\" "
    "integer, \"HookOut\" integer, \"StartNext\" integer, \"KategorieID\" integer, \"RotationID\" integer)",
    "CREATE TABLE multilistelement (\"MultilistelementID\" integer, \"Name\" text, datei text, laenge bigint, "
    "startposition integer, fade integer, fadeduration integer)",
    "CREATE TABLE redaktion (\"ElementID\" integer, \"Name\" text, datei text, laenge bigint, startposition integer, "
    "fade integer, fadeduration integer)",
    "CREATE TABLE verpackung (\"ElementID\" integer, \"Name\" text, datei text, laenge bigint, startposition "
    "integer, fade integer, fadeduration integer, typ integer)",
    "CREATE TABLE programmplatz (\"ProgrammplatzID\" integer, tag date, zeit integer)",
    "CREATE TABLE playlist (\"PlaylistID\" integer, \"ProgrammplatzID\" integer, playlisttyp integer, elementtyp "
    "integer, dbid integer, color text, text text, laenge bigint)",
    "INSERT INTO interpret VALUES (3, 'Morning Band'), (4, 'Zebra')",
    "INSERT INTO \"end\" VALUES (1, 'fade')",
    "INSERT INTO kategorie VALUES (1, 'Pop')",
    "INSERT INTO rotation VALUES (1, 'A')",
    "INSERT INTO titel VALUES (17, 3, 'Sunrise', '/mnt/radio/pop/sunrise.mp3', 200000000, 100000, 200000, "
    "180000000, 190000000, 199000000, 'note', 1, 300000, 400000, 500000, 600000, 700000, 195000000, 1, 1), "
    "(18, 4, 'Zoo', '/other/zoo.mp3', 100000000, 0, 0, 0, 0, 0, NULL, NULL, 0, 0, 0, 0, 0, 0, 1, 1)",
    "INSERT INTO multilistelement VALUES (2, 'Morning Mix', '/mnt/radio/mix.mp3', 50000000, 1000, 2000, 3000000)",
    "INSERT INTO redaktion VALUES (8, 'Interview', '/mnt/radio/talk.mp3', 60000000, 0, 0, 0)",
    "INSERT INTO verpackung VALUES (5, 'Station ID', '/mnt/radio/id.mp3', 3000000, 0, 0, 0, 1), "
    "(6, 'Morning Bed', '/mnt/radio/bed.mp3', 9000000, 0, 0, 0, 3)",
    "INSERT INTO programmplatz VALUES (40, '2026-12-13', 14)",
    "INSERT INTO playlist VALUES (100, 40, 1, 1, 17, 'FF0000', NULL, NULL), (101, 40, 1, 5, 0, '', 'News at two', "
    "120000000), (102, 40, 1, 1, 999, NULL, NULL, NULL), (103, 40, 1, 4, 0, 'zz', 'Talk', 60000000), "
    "(99, 40, 2, 4097, 5, NULL, NULL, NULL), (98, 40, 0, 5, 8, '00FF00', NULL, NULL)",
};

// Gives each test a radioDB2 connector on a newly created PostgreSQL database, with paths set up
// so that "/mnt/radio/" in the tables becomes "/srv/music/".
class RadioDB2Test : public ::testing::Test {
protected:
    void SetUp() override {
        const TZConnectionInfo info = test::PostgresInfo();
        // A connection apart from the connector's, since PostgreSQL does not drop a database over
        // a connection to that same database.
        Ref<IZConnection> admin = DriverManager().GetConnectionFromInfo(info);
        RunAll(admin, {"DROP DATABASE IF EXISTS radiodb", "CREATE DATABASE radiodb"});
        radio_ = MakeRef<TRadioDB2Database>(&instance_);
        radio_->SetProtocol("postgresql-8");
        // The port travels inside the host setting, as "host:port".
        radio_->SetHost(info.Host + ":" + std::to_string(info.Port));
        radio_->SetDatabase("radiodb");
        radio_->SetUser(info.User);
        radio_->SetStripPath("/mnt/radio/");
        radio_->SetPathDelimiter("/");
        radio_->SetBaseDir("/srv/music/");
        // As in the other fixture, the connector connects to an empty database and the tables are
        // made afterwards over its connection.
        radio_->Connect();
        RunAll(radio_->GetConnection(), RadioSchema);
    }
    // PostgreSQL refuses to drop a database that others are still connected to. The connector has
    // to be gone before the next SetUp recreates it.
    void TearDown() override { radio_ = nullptr; }

    TDatabaseInstance instance_;
    Ref<TRadioDB2Database> radio_;
};

TEST_F(RadioDB2Test, IdentifiersNameElementsAndColours) {
    // An id reads type-element or type-element-colour. Type 1 with element 17 is the song
    // "Sunrise" in all three forms; the third part changes nothing but the colour.
    Ref<IPlaylistItem> plain = radio_->CreatePlaylistItem("1-17");
    Ref<IPlaylistItem> zero = radio_->CreatePlaylistItem("1-17-0");
    Ref<IPlaylistItem> red = radio_->CreatePlaylistItem("1-17-255");
    for (const Ref<IPlaylistItem>& item : {plain, zero, red}) {
        EXPECT_EQ(item->GetArtistsString(), "Morning Band");
        EXPECT_EQ(item->GetTitle(), "Sunrise");
        EXPECT_EQ(Query<IFilePlaylistItem>(item)->GetFilename(), "/srv/music/pop/sunrise.mp3");
        // Stored times are multiplied by 10 to get 100 ns units: a length of 200000000 becomes
        // 2000000000, which is 200 seconds, and the cue of 100000 becomes 1000000.
        EXPECT_EQ(item->GetDuration().count(), 2000000000);
        EXPECT_EQ(item->GetCuePosition(ptCueIn).count(), 1000000);
        EXPECT_EQ(item->GetCuePosition(ptCueOut).count(), 1990000000);
        EXPECT_EQ(item->GetCuePosition(ptStartNext).count(), 1950000000);
        EXPECT_EQ(item->GetCuePosition(ptHookOut).count(), 7000000);
        EXPECT_EQ(item->GetEndType(), "fade");
        EXPECT_EQ(item->GetComment(), "note");
        EXPECT_EQ(item->GetDatabase(), "radioDB2:" + radio_->GetHost() + ":radiodb");
    }
    EXPECT_EQ(plain->GetDatabaseID(), "1-17");
    EXPECT_FALSE(plain->GetColored());
    // A colour part of 0 counts as no colour, the same as leaving it out.
    EXPECT_FALSE(zero->GetColored());
    EXPECT_TRUE(red->GetColored());
    EXPECT_EQ(red->GetColor(), 255);

    // Type 3 reads a multi-list element, which has no artist and fewer cue points than a song.
    Ref<IPlaylistItem> mix = radio_->CreatePlaylistItem("3-2");
    EXPECT_EQ(mix->GetTitle(), "Morning Mix");
    EXPECT_EQ(mix->GetArtists()->GetCount(), 0);
    EXPECT_EQ(mix->GetCuePosition(ptCueIn).count(), 10000);
    EXPECT_EQ(mix->GetCuePosition(ptFadeOut).count(), 20000);
    // The fade duration is scaled differently from the positions: 3000000 in the table gives 3000
    // here, a division by 1000, where the positions above are multiplied by 10.
    EXPECT_EQ(mix->GetFadeDuration().count(), 3000);
    // A path outside StripPath keeps its beginning.
    EXPECT_EQ(Query<IFilePlaylistItem>(radio_->CreatePlaylistItem("2-18"))->GetFilename(), "/srv/music//other/zoo.mp3");

    // An unknown type is reported by its number; the other failures repeat the id as it was given.
    // Stray dashes, letters, numbers too large for 32 bits and ids without a row all end in the
    // same message.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"7-3", "RadioDB2: Invalid element type: 7"},
        {"1-x", "RadioDB2: Invalid ID: 1-x"},
        {"1-17-", "RadioDB2: Invalid ID: 1-17-"},
        {"-1-17", "RadioDB2: Invalid ID: -1-17"},
        {"1-99999999999", "RadioDB2: Invalid ID: 1-99999999999"},
        // No row: a failure, never an empty item.
        {"1-99", "RadioDB2: Invalid ID: 1-99"},
        {"4097-77", "RadioDB2: Invalid ID: 4097-77"},
    };
    for (const auto& [id, text] : failures) {
        EXPECT_EQ(Failure([&] { radio_->CreatePlaylistItem(id); }), text) << id;
    }
}

TEST_F(RadioDB2Test, PathsMapToLocalOnes) {
    struct TCase {
        std::string strip, delimiter, base, stored, expected;
    };
    // The prefix is taken off first, then the delimiter is replaced by "/", then the base is put
    // in front: "M:\Radio\pop\a.mp3" becomes "pop\a.mp3", "pop/a.mp3" and "/srv/pop/a.mp3".
    // Replacing first would keep a prefix with backslashes from matching. The prefix is compared
    // with case, and an empty delimiter replaces nothing.
    const std::vector<TCase> cases = {
        {"/mnt/radio/", "/", "/srv/", "/mnt/radio/pop/a.mp3", "/srv/pop/a.mp3"},
        {"M:\\Radio\\", "\\", "/srv/", "M:\\Radio\\pop\\a.mp3", "/srv/pop/a.mp3"},
        {"M:\\Radio\\", "\\", "/srv/", "N:\\pop\\a.mp3", "/srv/N:/pop/a.mp3"},
        {"m:\\radio\\", "\\", "", "M:\\Radio\\a.mp3", "M:/Radio/a.mp3"},
        {"", "::", "/srv/", "pop::a.mp3", "/srv/pop/a.mp3"},
        {"", "", "", "pop\\a.mp3", "pop\\a.mp3"},
    };
    for (const TCase& c : cases) {
        // The settings take effect at the next MapPath; the connection stays open throughout.
        radio_->SetStripPath(c.strip);
        radio_->SetPathDelimiter(c.delimiter);
        radio_->SetBaseDir(c.base);
        EXPECT_EQ(radio_->MapPath(c.stored), c.expected) << c.stored;
    }
}

TEST_F(RadioDB2Test, PlannedHourSearchAndTree) {
    // 14:59 belongs to the slot stored with hour 14.
    Ref<IPlaylist> hour = radio_->GetPlaylist(EncodeDateTime(2026, 12, 13, 14, 59, 0, 0));
    // Ordered by playlist type, then row; the row of a missing title is left out.
    EXPECT_EQ(Titles(hour), (std::vector<std::string>{"Interview", "Sunrise", "News at two", "Talk", "Station ID"}));
    ASSERT_EQ(hour->GetCount(), 5);
    // The table writes colours as hexadecimal red, green, blue, while the item's value has red in
    // its lowest byte. "FF0000" therefore becomes 255, and "00FF00" stays the same either way
    // round.
    EXPECT_EQ(hour->GetItem(0)->GetColor(), 0x00FF00);
    EXPECT_EQ(hour->GetItem(1)->GetColor(), 255);
    // The editorial row without element is a text row: a dummy with the row's text.
    EXPECT_FALSE(Query<IFilePlaylistItem>(hour->GetItem(2)));
    // Taken from the playlist row itself, as there is no element to ask: 120000000 times 10 is 120
    // seconds.
    EXPECT_EQ(hour->GetItem(2)->GetDuration().count(), 1200000000);
    EXPECT_EQ(hour->GetItem(2)->GetDatabaseID(), "");
    // "zz" is no hexadecimal number. The row is kept and merely stays without a colour.
    EXPECT_FALSE(hour->GetItem(3)->GetColored());
    EXPECT_EQ(radio_->GetPlaylist(EncodeDateTime(2026, 12, 13, 15, 0, 0, 0))->GetCount(), 0);

    Ref<IPlaylist> found = instance_.GetFactory()->CreatePlaylist();
    // One search covers several tables and ignores case: it finds the song through its artist
    // "Morning Band", a multi-list element and a packaging element by their names.
    radio_->SearchItems("MORNING", found);
    std::vector<std::string> ids;
    for (int i = 0; i < found->GetCount(); ++i) {
        ids.push_back(found->GetItem(i)->GetDatabaseID());
    }
    // Sorted here, so the test doesn't fix the order in which the tables are searched.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1-17", "3-2", "4097-6"}));

    TRecordingTree tree;
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 0, Node(ntRoot));
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 1, Node(TRadioDB2Database::ntArtist, "3"));
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 2, Node(TRadioDB2Database::ntCategory, "1"));
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 3, Node(TRadioDB2Database::ntRotation, "1"));
    // Lists five kinds of packaging, although the table has elements of kinds 1 and 3 alone, so
    // the list doesn't come from the rows present.
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 4, Node(TRadioDB2Database::ntJingles));
    radio_->FillDatabaseTree(Ref<IDatabaseTree>(&tree), 5, Node(TRadioDB2Database::ntPackaging, "3"));
    using TNode = TRecordingTree::TNode;
    // Below an artist the title stands alone, below a category or rotation the artist is put
    // before it. The songs carry a duration of 0 here even though the tables hold their lengths.
    const std::vector<TNode> expected = {
        {0, TRadioDB2Database::ntArtists, "Artists", true, TTimeValue(0), ""},
        {0, TRadioDB2Database::ntCategories, "Categories", true, TTimeValue(0), ""},
        {0, TRadioDB2Database::ntRotations, "Rotations", true, TTimeValue(0), ""},
        {0, TRadioDB2Database::ntJingles, "Jingles", true, TTimeValue(0), ""},
        {1, ntItem, "Sunrise", false, TTimeValue(0), "1-17"},
        {2, ntItem, "Morning Band - Sunrise", false, TTimeValue(0), "1-17"},
        {2, ntItem, "Zebra - Zoo", false, TTimeValue(0), "1-18"},
        {3, ntItem, "Morning Band - Sunrise", false, TTimeValue(0), "1-17"},
        {3, ntItem, "Zebra - Zoo", false, TTimeValue(0), "1-18"},
        {4, TRadioDB2Database::ntPackaging, "Jingles", true, TTimeValue(0), "1"},
        {4, TRadioDB2Database::ntPackaging, "Drops", true, TTimeValue(0), "2"},
        {4, TRadioDB2Database::ntPackaging, "Beds", true, TTimeValue(0), "3"},
        {4, TRadioDB2Database::ntPackaging, "Promos", true, TTimeValue(0), "4"},
        {4, TRadioDB2Database::ntPackaging, "Other", true, TTimeValue(0), "5"},
        {5, ntItem, "Morning Bed", false, TTimeValue(0), "4097-6"},
    };
    EXPECT_EQ(tree.nodes, expected);
}

TEST_F(RadioDB2Test, WriteBackChecksEveryValueFirst) {
    Ref<IPlaylistItem> red = radio_->CreatePlaylistItem("1-17-255");
    red->SetTitle("Sunrise (Edit)");
    // Stored as a tenth, 200000, and multiplied by 10 again on reading. A slip in either direction
    // would show in the value read back.
    red->SetCuePosition(ptCueIn, TTimeValue(2000000));
    radio_->SavePlaylistItem(red);
    // Read without the colour part: the item saved as "1-17-255" has to end up in the row of song
    // 17.
    Ref<IPlaylistItem> again = radio_->CreatePlaylistItem("1-17");
    EXPECT_EQ(again->GetTitle(), "Sunrise (Edit)");
    EXPECT_EQ(again->GetCuePosition(ptCueIn).count(), 2000000);

    // A tenth beyond 32 bits: nothing is written.
    again->SetTitle("Never");
    // The value to store would be 3,000,000,000, above the 32-bit limit of 2,147,483,647. The
    // check comes before the write, so the new title is not stored either.
    again->SetCuePosition(ptCueOut, TTimeValue(10LL * 3'000'000'000LL));
    EXPECT_EQ(Failure([&] { radio_->SavePlaylistItem(again); }), "Range check error");
    EXPECT_EQ(radio_->CreatePlaylistItem("1-17")->GetTitle(), "Sunrise (Edit)");

    // A multi-list element can be read but not written back; the item's type decides this, not the
    // connector as a whole.
    EXPECT_EQ(Failure([&] { radio_->SavePlaylistItem(radio_->CreatePlaylistItem("3-2")); }),
              "Database update not possible for this item type.");
}

TEST_F(RadioDB2Test, EncodingIsOneTheServerKnows) {
    radio_->Disconnect();
    // PostgreSQL accepts "unicode" as another name for UTF8 and reports the latter. The encoding
    // is set while disconnected, so the next Connect can ask for it.
    radio_->SetEncoding("unicode");
    radio_->Connect();
    Ref<IZResultSet> rows = radio_->GetConnection()->CreateStatement()->ExecuteQuery("SHOW client_encoding");
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(1), "UTF8");
    radio_->Disconnect();
    // The quote would end the name if it were placed in a statement unchecked. The whole text is
    // compared as a name, found unknown, and repeated in the message.
    radio_->SetEncoding("UTF8'; DROP TABLE titel; --");
    EXPECT_EQ(Failure([&] { radio_->Connect(); }), "RadioDB2: Unknown encoding: UTF8'; DROP TABLE titel; --");
    radio_->SetEncoding("");
    radio_->Connect();
    // The refused connect leaves the connector usable, and table titel still answers, so no part
    // of the odd name was run as SQL.
    EXPECT_EQ(radio_->CreatePlaylistItem("1-17")->GetTitle(), "Sunrise");
}

} // namespace

} // namespace ondavera
