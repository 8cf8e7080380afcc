/*
 * Runs the SQL layer's connections, statements and result sets against real databases. The
 * parameterised suite repeats the same tests on an SQLite file in a temporary folder and on the
 * shared PostgreSQL and MariaDB servers, with SetUp rebuilding table t before each one. The plain
 * tests cover URL parsing and placeholder rewriting, which need no server, and behaviour that
 * belongs to one driver. Tests that stop or freeze a shared server must bring it back before they
 * end, because later tests connect to the same one.
 */
#include "database/sql/sql.h"

#include "database/sql/parameters.h"
#include "database/sql/postgresql_driver.h"
#include "sql_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace ondavera {

namespace {

using test::TTempDir;

enum class TDriver { SQLite, PostgreSQL, MariaDB };

// Turns the parameter into the test name suffix. The return after the switch is reached only by a
// value outside the enum.
std::string DriverName(const ::testing::TestParamInfo<TDriver>& info) {
    switch (info.param) {
    case TDriver::SQLite:
        return "SQLite";
    case TDriver::PostgreSQL:
        return "PostgreSQL";
    case TDriver::MariaDB:
        return "MariaDB";
    }
    return "";
}

class SqlLayerTest : public ::testing::TestWithParam<TDriver> {
protected:
    // The table is dropped first because on the shared servers it survives from the previous test.
    void SetUp() override {
        connection_ = Open();
        Exec("DROP TABLE IF EXISTS t");
        // MariaDB's TIMESTAMP keeps no milliseconds.
        Exec(std::string("CREATE TABLE t (i INTEGER, l BIGINT, f DOUBLE PRECISION, s TEXT, ts ") +
             (MariaDB() ? "DATETIME(3)" : "TIMESTAMP") + ", n TEXT)");
    }

    // Opens a new connection to the same database on each call, so a test can look at its own
    // changes from outside. With SQLite both connections use the one file in dir_.
    Ref<IZConnection> Open() {
        if (GetParam() == TDriver::SQLite) {
            return DriverManager().GetConnection("zdbc:sqlite-3:" + dir_.Folder() + "layer.db");
        }
        return DriverManager().GetConnectionFromInfo(MariaDB() ? test::MariaDBInfo() : test::PostgresInfo());
    }
    bool MariaDB() const { return GetParam() == TDriver::MariaDB; }
    void Exec(const std::string& sql) { connection_->CreateStatement()->Execute(sql); }
    // Collects the first column of every row as text; a NULL would be indistinguishable from an
    // empty string here.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        Ref<IZResultSet> rows = connection_->CreateStatement()->ExecuteQuery(sql);
        while (rows->Next()) {
            values.push_back(rows->GetString(1));
        }
        return values;
    }

    // Must stay above connection_: members are destroyed in reverse order, so the connection goes
    // before the folder that holds its file.
    TTempDir dir_;
    Ref<IZConnection> connection_;
};

// Writes one row through the typed setters and one through SetValue, then reads both rows back
// through a plain and a prepared query.
TEST_P(SqlLayerTest, EveryBoundTypeReadsBack) {
    const TDateTime when = EncodeDateTime(2026, 12, 13, 23, 59, 58, 125);
    // Longer than a first read buffer.
    const std::string text = "O'Brien \"?\" ; -- Grüße" + std::string(100, 'x');
    Ref<IZPreparedStatement> insert = connection_->PrepareStatement("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
    insert->SetInt(1, -42);
    // Too large for 32 bits, so a driver that narrows the value on the way in or out is caught.
    insert->SetLong(2, 9'000'000'000'123LL);
    insert->SetFloat(3, 0.1);
    insert->SetString(4, text);
    insert->SetTimestamp(5, when);
    insert->SetNull(6);
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
    // The same through SetValue, with an empty value for NULL.
    insert->SetValue(1, TVariant(std::int32_t(7)));
    insert->SetValue(2, TVariant(std::int64_t(-1)));
    insert->SetValue(3, TVariant(2.5));
    // An empty string must stay an empty string and not turn into NULL, which the second row
    // checks with IsNull(4).
    insert->SetValue(4, TVariant(std::string()));
    insert->SetValue(5, TVariant(when));
    insert->SetValue(6, TVariant());
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);

    // Read as a plain query and as a prepared one, which the server answers in another form.
    const std::string select = "SELECT i, l, f, s, ts, n FROM t ORDER BY i";
    // Both queries run while the list is built, before the first pass of the loop, so the second
    // one is executed while the first result is still unread.
    for (Ref<IZResultSet> rows : {connection_->CreateStatement()->ExecuteQuery(select),
                                  connection_->PrepareStatement(select)->ExecuteQueryPrepared()}) {
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->GetInt(1), -42);
        EXPECT_EQ(rows->GetLong(2), 9'000'000'000'123LL);
        EXPECT_DOUBLE_EQ(rows->GetFloat(3), 0.1);
        EXPECT_EQ(rows->GetString(4), text);
        // The value counts days, so 0.5 / MSecsPerDay is half a millisecond: the .125 seconds must
        // survive, while rounding in the floating-point value is tolerated.
        EXPECT_NEAR(rows->GetTimestamp(5).Value, when.Value, 0.5 / MSecsPerDay);
        EXPECT_TRUE(rows->IsNull(6));
        EXPECT_FALSE(rows->IsNull(4));
        // NULL reads as the empty or zero value of the requested type and does not throw, so
        // callers need IsNull to tell it from real data.
        EXPECT_EQ(rows->GetString(6), "");
        EXPECT_EQ(rows->GetInt(6), 0);
        EXPECT_EQ(rows->GetTimestamp(6).Value, 0.0);
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->GetInt(1), 7);
        EXPECT_EQ(rows->GetLong(2), -1);
        EXPECT_DOUBLE_EQ(rows->GetFloat(3), 2.5);
        EXPECT_EQ(rows->GetString(4), "");
        EXPECT_FALSE(rows->IsNull(4));
        EXPECT_TRUE(rows->IsNull(6));
        EXPECT_FALSE(rows->Next());
        // Once Next has returned false there is no current row, and a read throws instead of
        // repeating the last one.
        EXPECT_THROW(rows->GetString(1), EZSQLException);
    }
}

TEST_P(SqlLayerTest, StatementKeepsParametersBetweenExecutions) {
    Exec("INSERT INTO t (i, s) VALUES (1, 'a'), (1, 'b'), (2, 'a'), (2, 'c'), (3, 'a')");
    // No blank between the placeholder and the next word.
    Ref<IZPreparedStatement> select = connection_->PrepareStatement("SELECT s FROM t WHERE i=? AND s<>?ORDER BY s");
    // Bound once, before the loop; only parameter 1 changes between runs, so the later runs find
    // "a" still in place.
    select->SetString(2, "a");
    std::vector<std::vector<std::string>> found;
    for (int i : {1, 2, 3}) {
        select->SetInt(1, i);
        std::vector<std::string> values;
        Ref<IZResultSet> rows = select->ExecuteQueryPrepared();
        while (rows->Next()) {
            values.push_back(rows->GetString(1));
        }
        found.push_back(values);
    }
    // For i=1 the rows are a and b and the filter leaves b; for i=2 it leaves c; for i=3 the only
    // row is a, so the list is empty.
    EXPECT_EQ(found, (std::vector<std::vector<std::string>>{{"b"}, {"c"}, {}}));
    // A question mark inside quotes or a comment is no placeholder.
    Ref<IZPreparedStatement> quoted = connection_->PrepareStatement(
        std::string("SELECT ") + (MariaDB() ? "CONCAT('?', s)" : "'?' || s") + " /* ? */ FROM t -- ?\nWHERE i = ? ORDER BY s");
    // The only real placeholder is the one after the newline, so it has index 1. Were the quoted
    // or commented marks counted, this value would go to the wrong place.
    quoted->SetInt(1, 3);
    Ref<IZResultSet> rows = quoted->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(1), "?a");
}

// First may be called before or after Next and always returns to row one, even when the rows have
// been used up.
TEST_P(SqlLayerTest, FirstAndNextWalkTheRows) {
    Ref<IZResultSet> empty = connection_->CreateStatement()->ExecuteQuery("SELECT i FROM t");
    EXPECT_FALSE(empty->First());
    EXPECT_FALSE(empty->Next());

    Exec("INSERT INTO t (i) VALUES (3), (1), (2)");
    Ref<IZResultSet> rows = connection_->CreateStatement()->ExecuteQuery("SELECT i FROM t ORDER BY i");
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), 1);
    ASSERT_TRUE(rows->Next());
    ASSERT_TRUE(rows->Next());
    // First stands on 1 and the two Next calls move over 2 to 3, so the next call finds the end.
    EXPECT_EQ(rows->GetInt(1), 3);
    EXPECT_FALSE(rows->Next());
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), 1);
    EXPECT_EQ(rows->GetColumnCount(), 1);
    // The result has a single column, and reading past it throws, unlike asking for such a
    // column's name.
    EXPECT_THROW(rows->GetInt(2), EZSQLException);
    rows->Close();
    // After Close, Next reports the end and does not throw.
    EXPECT_FALSE(rows->Next());
}

// With auto-commit off the caller opens transactions itself with BEGIN, and Commit and Rollback
// act on that one. Row 1 is rolled back and row 2 committed, so only 2 may remain.
TEST_P(SqlLayerTest, CommitAndRollbackWithoutImplicitTransaction) {
    connection_->SetAutoCommit(false);
    // Work before "BEGIN" must not open a transaction of its own: the explicit one and its
    // isolation level would then be refused.
    Column("SELECT 1");
    if (GetParam() == TDriver::SQLite) {
        Exec("BEGIN TRANSACTION");
    } else if (MariaDB()) {
        // The order differs by server: MariaDB takes the level for the next transaction and
        // refuses it inside an open one, while PostgreSQL applies it to the current transaction,
        // so there it follows BEGIN.
        Exec("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
        Exec("BEGIN");
    } else {
        Exec("BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    }
    Exec("INSERT INTO t (i) VALUES (1)");
    connection_->Rollback();
    Exec("BEGIN");
    Exec("INSERT INTO t (i) VALUES (2)");
    // Not visible to another connection until committed.
    Ref<IZConnection> other = Open();
    // Counts through the second connection, which sees only committed rows: 0 before the commit
    // and 1 after it.
    auto count = [&] {
        Ref<IZResultSet> rows = other->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM t");
        rows->Next();
        return rows->GetInt(1);
    };
    EXPECT_EQ(count(), 0);
    connection_->Commit();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(Column("SELECT i FROM t"), std::vector<std::string>{"2"});
    // Nothing open: both do nothing.
    connection_->Commit();
    connection_->Rollback();
}

TEST_P(SqlLayerTest, FailuresCarryTheDriverMessage) {
    try {
        connection_->CreateStatement()->Execute("SELEC 1");
        FAIL() << "no exception";
    } catch (const EZSQLException& e) {
        // The servers word the message differently, so only the part that marks a syntax error is
        // compared.
        EXPECT_NE(std::string(e.what()).find(MariaDB() ? "SQL syntax" : "syntax error"), std::string::npos) << e.what();
    }
    // The missing table may be noticed while preparing or only while executing; the whole chain
    // sits inside the check so that either counts.
    EXPECT_THROW(connection_->PrepareStatement("SELECT nothing FROM nowhere")->ExecuteQueryPrepared(), EZSQLException);
    // PingServer gives 0 for a working connection: the two failed statements before it must not
    // have spoiled this one.
    EXPECT_EQ(connection_->PingServer(), 0);
    connection_->Close();
    EXPECT_TRUE(connection_->IsClosed());
    // After Close a ping reports failure through its result, while creating a statement throws.
    EXPECT_NE(connection_->PingServer(), 0);
    EXPECT_THROW(connection_->CreateStatement(), EZSQLException);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlLayerTest,
                         ::testing::Values(TDriver::SQLite, TDriver::PostgreSQL, TDriver::MariaDB), DriverName);

// The message names the protocol as written in the URL, version suffix included, without the
// "zdbc:" prefix or the host.
TEST(SqlLayer, UnsupportedProtocol) {
    try {
        DriverManager().GetConnection("zdbc:firebird-2.0://localhost/music");
        FAIL() << "no exception";
    } catch (const EZSQLException& e) {
        EXPECT_STREQ(e.what(), "Unsupported protocol: firebird-2.0");
    }
}

// Port 0 stands for no port given. Question marks and semicolons belong to the database name and
// do not start options.
TEST(SqlLayer, UrlPartsNameExactlyWhatTheyHold) {
    struct TCase {
        std::string url, protocol, host;
        int port;
        std::string database;
    };
    // A host normally ends at the first slash, so "db.example/a/b" gives database "a/b". A host
    // that itself begins with a slash is a socket folder: "/run/pg:54329/music" gives host
    // "/run/pg", port 54329 and database "music".
    const std::vector<TCase> cases = {
        {"zdbc:sqlite-3:/data/a?b;c.db", "sqlite-3", "", 0, "/data/a?b;c.db"},
        {"zdbc:postgresql-8://db.example:5433/music?x=1;y", "postgresql-8", "db.example", 5433, "music?x=1;y"},
        {"zdbc:postgresql-8://db.example/a/b", "postgresql-8", "db.example", 0, "a/b"},
        {"zdbc:postgresql://run/pg sock/music", "postgresql", "run", 0, "pg sock/music"},
        {"zdbc:postgresql:///run/pg:54329/music", "postgresql", "/run/pg", 54329, "music"},
        {"zdbc:postgresql-15://host/", "postgresql-15", "host", 0, ""},
    };
    for (const TCase& c : cases) {
        const TZConnectionInfo info = ParseZdbcURL(c.url);
        // Comparing tuples checks all four parts at once, and the URL in the message tells which
        // case failed.
        EXPECT_EQ(std::tie(info.Protocol, info.Host, info.Port, info.Database),
                  std::tie(c.protocol, c.host, c.port, c.database))
            << c.url;
    }
    EXPECT_THROW(ParseZdbcURL("sqlite-3:/x.db"), EZSQLException);
    // 70000 is above 65535, the highest port number, and is refused instead of being cut down to
    // fit.
    EXPECT_THROW(ParseZdbcURL("zdbc:postgresql://host:70000/x"), EZSQLException);
}

// Each placeholder becomes $n plus a blank, so "?ORDER" turns into "$1 ORDER" and "(?,?)" into
// "($1 ,$2 )". A doubled quote stays inside its literal, and an unclosed quote runs to the end of
// the text, leaving nothing to number.
TEST(SqlLayer, PlaceholdersAreNumberedOutsideQuotesAndComments) {
    struct TCase {
        std::string sql, expected;
        int count;
    };
    const std::vector<TCase> cases = {
        {"SELECT * FROM t WHERE type=?ORDER BY a", "SELECT * FROM t WHERE type=$1 ORDER BY a", 1},
        {"VALUES (?,?)", "VALUES ($1 ,$2 )", 2},
        {"SELECT '?''?', \"a?\" -- ?\n/* ? */ ?", "SELECT '?''?', \"a?\" -- ?\n/* ? */ $1 ", 1},
        {"SELECT 'open ?", "SELECT 'open ?", 0},
    };
    for (const TCase& c : cases) {
        // Starts at -1 so that a call which never sets the count fails even where 0 is expected.
        int count = -1;
        EXPECT_EQ(sql::NumberPlaceholders(c.sql, count), c.expected);
        EXPECT_EQ(count, c.count) << c.sql;
    }
}

// A name that a connection string would split is passed as it stands.
TEST(PostgreSQLDriver, DatabaseNamesPassVerbatim) {
    Ref<IZConnection> admin = DriverManager().GetConnectionFromInfo(test::PostgresInfo());
    const std::string odd = "odd?name;x=1 host=/";
    // The name contains no double quote, so wrapping it in quotes is enough. The drop clears a
    // database left by an interrupted run.
    admin->CreateStatement()->Execute("DROP DATABASE IF EXISTS \"" + odd + "\"");
    admin->CreateStatement()->Execute("CREATE DATABASE \"" + odd + "\"");
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::PostgresInfo(odd));
    Ref<IZResultSet> rows = connection->CreateStatement()->ExecuteQuery("SELECT current_database()");
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(1), odd);
    // PostgreSQL refuses to drop a database while a session is connected to it, so this connection
    // is released first.
    connection = nullptr;
    admin->CreateStatement()->Execute("DROP DATABASE \"" + odd + "\"");
    // If the name were split like a connection string, this would read as database "postgres" with
    // another user; taken whole, it names a database that does not exist.
    EXPECT_THROW(DriverManager().GetConnectionFromInfo(test::PostgresInfo("postgres user=nobody")), EZSQLException);
}

// A connection that lost its server stays dead: after the restart its ping still fails, and only a
// new connection works.
TEST(PostgreSQLDriver, PingFailsOnceTheServerStops) {
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::PostgresInfo());
    EXPECT_EQ(connection->PingServer(), 0);
    test::SharedPostgresServer().Stop();
    EXPECT_NE(connection->PingServer(), 0);
    EXPECT_THROW(connection->CreateStatement()->Execute("SELECT 1"), EZSQLException);
    // The server is shared, so it has to run again before later tests connect.
    test::SharedPostgresServer().Start();
    EXPECT_NE(connection->PingServer(), 0);
    EXPECT_EQ(DriverManager().GetConnectionFromInfo(test::PostgresInfo())->PingServer(), 0);
}

// A login goes to the server as it stands and never shows in an error text.
TEST(MariaDBDriver, LoginsPassVerbatimAndStayOutOfErrors) {
    const TZConnectionInfo admin = test::MariaDBInfo();
    const std::string password = "p@ss'word;host=x";
    Ref<IZConnection> root = DriverManager().GetConnectionFromInfo(admin);
    root->CreateStatement()->Execute("DROP USER IF EXISTS 'dj'@'localhost'");
    // The doubled quote is SQL escaping: the stored password is p@ss'word;host=x, the same text
    // that is later passed as the login.
    root->CreateStatement()->Execute("CREATE USER 'dj'@'localhost' IDENTIFIED BY 'p@ss''word;host=x'");
    root->CreateStatement()->Execute("GRANT SELECT ON test.* TO 'dj'@'localhost'");
    TZConnectionInfo login = admin;
    login.User = "dj";
    login.Password = password;
    // The connection and the statement are temporaries that end with this expression, so the
    // result set has to stay readable without the caller holding either.
    Ref<IZResultSet> rows = DriverManager().GetConnectionFromInfo(login)->CreateStatement()->ExecuteQuery(
        "SELECT CURRENT_USER()");
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(1), "dj@localhost");

    // One extra character makes the login fail. The error must say so without containing "p@ss",
    // the beginning both passwords share.
    login.Password = password + "x";
    try {
        DriverManager().GetConnectionFromInfo(login);
        FAIL() << "no exception";
    } catch (const EZSQLException& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("p@ss"), std::string::npos) << e.what();
    }
    // The URL form: the socket file is the host.
    EXPECT_EQ(DriverManager()
                  .GetConnectionWithLogin("zdbc:mysql-5://" + admin.Host + "/" + admin.Database, "dj", password)
                  ->PingServer(),
              0);
}

// The server reads "?ORDER" as one word: the driver separates placeholders, and only those.
TEST(MariaDBDriver, PlaceholdersAreSeparatedOutsideLiterals) {
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::MariaDBInfo());
    Ref<IZPreparedStatement> select =
        connection->PrepareStatement("SELECT 'it\\'s?x', \"?y\" # ?z\n, ?+1 -- ?w\n, 2*?/* ?v */");
    select->SetInt(1, 4);
    select->SetInt(2, 5);
    Ref<IZResultSet> rows = select->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(1), "it's?x");
    EXPECT_EQ(rows->GetString(2), "?y");
    EXPECT_EQ(rows->GetInt(3), 5);
    EXPECT_EQ(rows->GetInt(4), 10);
}

// A prepared statement's integers read as the server's own text of them, at every width and
// sign; a column changed between two runs of one statement reads as its new type.
TEST(MariaDBDriver, PreparedIntegersReadAsTheServerWritesThem) {
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::MariaDBInfo());
    Ref<IZStatement> plain = connection->CreateStatement();
    plain->Execute("DROP TABLE IF EXISTS numbers");
    plain->Execute("CREATE TABLE numbers (n INT PRIMARY KEY, t TINYINT, su SMALLINT UNSIGNED, m MEDIUMINT, "
                   "i INT, bu BIGINT UNSIGNED, b BIGINT, z INT(5) ZEROFILL, c VARCHAR(10))");
    // Row 1 holds limits of the types, such as -128 for TINYINT and 2^64-1 for BIGINT UNSIGNED,
    // where a wrong width or sign would show. Row 2 holds zeros, a NULL and an empty string.
    plain->Execute("INSERT INTO numbers VALUES (1, -128, 65535, -8388608, -2147483648, 18446744073709551615, "
                   "-9223372036854775808, 42, '007'), (2, 0, 0, NULL, 0, 0, 0, 0, '')");
    const std::string select = "SELECT t, su, m, i, bu, b, z, c, b * 0 + n, CAST(n AS UNSIGNED) FROM numbers ORDER BY n";
    Ref<IZPreparedStatement> prepared = connection->PrepareStatement(select);
    // Turns a result into rows of text, writing NULL as a word so that it differs from the empty
    // string in column c.
    auto read = [](Ref<IZResultSet> rows) {
        std::vector<std::vector<std::string>> texts;
        while (rows->Next()) {
            std::vector<std::string>& row = texts.emplace_back();
            for (int i = 1; i <= rows->GetColumnCount(); ++i) {
                row.push_back(rows->IsNull(i) ? "NULL" : rows->GetString(i));
            }
        }
        return texts;
    };
    const auto expected = std::vector<std::vector<std::string>>{
        {"-128", "65535", "-8388608", "-2147483648", "18446744073709551615", "-9223372036854775808", "00042", "007",
         "1", "1"},
        {"0", "0", "NULL", "0", "0", "0", "00000", "", "2", "2"}};
    // The plain query receives the server's text, while the prepared one receives binary integers
    // that the driver must format itself, down to the zero padding that makes 42 read "00042" in
    // an INT(5) ZEROFILL column.
    EXPECT_EQ(read(plain->ExecuteQuery(select)), expected);
    EXPECT_EQ(read(prepared->ExecuteQueryPrepared()), expected);
    Ref<IZResultSet> rows = prepared->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetLong(6), std::numeric_limits<std::int64_t>::min());

    // The statement was prepared while i was an INT. If the next run still read it as a number,
    // "0012" would lose its zeros.
    plain->Execute("ALTER TABLE numbers MODIFY i VARCHAR(20)");
    plain->Execute("UPDATE numbers SET i = '0012' WHERE n = 1");
    rows = prepared->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetString(4), "0012");
    plain->Execute("DROP TABLE numbers");
}

TEST(MariaDBDriver, PingFailsOnceTheServerStops) {
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::MariaDBInfo());
    EXPECT_EQ(connection->PingServer(), 0);
    test::SharedMariaDBServer().Stop();
    EXPECT_NE(connection->PingServer(), 0);
    EXPECT_THROW(connection->CreateStatement()->Execute("SELECT 1"), EZSQLException);
    // While the server is down a new connection must be refused as well, not only the old one
    // fail.
    EXPECT_THROW(DriverManager().GetConnectionFromInfo(test::MariaDBInfo()), EZSQLException);
    test::SharedMariaDBServer().Start();
    EXPECT_NE(connection->PingServer(), 0);
    EXPECT_EQ(DriverManager().GetConnectionFromInfo(test::MariaDBInfo())->PingServer(), 0);
}

// A server that stops answering without closing the connection (host hung, path gone) fails a
// call once the read time-out has passed: it never holds the caller for ever.
TEST(MariaDBDriver, ASilentServerFailsTheCallAfterTheDeadline) {
    SetServerDeadline(std::chrono::milliseconds(2000));
    // Puts the default deadline back however the test ends, including the early return of a failed
    // ASSERT; otherwise the short one would stay for later tests.
    struct TRestore {
        ~TRestore() { SetServerDeadline(DefaultServerDeadline); }
    } restore;
    Ref<IZConnection> connection = DriverManager().GetConnectionFromInfo(test::MariaDBInfo());
    connection->CreateStatement()->Execute("SELECT 1");
    const std::string socket = test::SharedMariaDBServer().Socket();
    std::ifstream pidFile(socket.substr(0, socket.rfind('/')) + "/mysqld.pid");
    pid_t server = 0;
    pidFile >> server;
    // A pid file that cannot be read leaves 0, and kill with pid 0 would signal the test's own
    // process group.
    ASSERT_GT(server, 0);
    ASSERT_TRUE(test::StopProcess(server));
    // Wakes the server on every way out, since a frozen shared server would stall later tests. It
    // is declared after the connection, so it runs before the connection is released. A second
    // SIGCONT to a running process does no harm.
    struct TResume {
        pid_t pid;
        ~TResume() { ::kill(pid, SIGCONT); }
    } resume{server};
    const auto start = std::chrono::steady_clock::now();
    std::string message = "<no exception>";
    try {
        connection->CreateStatement()->ExecuteQuery("SELECT 1");
    } catch (const EZSQLException& e) {
        message = e.what();
    }
    // The client library reads up to three times before it gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * 2 + 30));
    EXPECT_NE(message, "<no exception>");
    ::kill(server, SIGCONT);
    // The server was only paused, so once woken it must accept a new connection.
    EXPECT_EQ(DriverManager().GetConnectionFromInfo(test::MariaDBInfo())->PingServer(), 0);
}

} // namespace

} // namespace ondavera
