/*
 * Runs the log's start and stop statements against SQLite, PostgreSQL and MariaDB and compares the
 * stored rows. The fixture builds a fresh plays table, points the log at the same database and
 * prepares one item; a test then sets statements, reports a start or stop and reads the table back
 * through Rows. Two further tests need no server: one feeds statement texts to the parser, the
 * other saves the settings and loads them into a second log interface.
 */
#include "database/database_log_interface.h"

#include "core/lists/factory.h"
#include "core/settings/configuration.h"
#include "database_fixtures.h"
#include "playlist/items/dummy_item.h"
#include "playlist/items/playlist_item.h"
#include "sql_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondavera {

namespace {

using test::TDatabaseInstance;

enum class TServer { SQLite, PostgreSQL, MariaDB };

// Names the parameterised tests. GoogleTest accepts letters, digits and underscores here, and the
// names must differ between servers.
std::string ServerName(const ::testing::TestParamInfo<TServer>& info) {
    switch (info.param) {
    case TServer::SQLite:
        return "SQLite";
    case TServer::PostgreSQL:
        return "PostgreSQL";
    case TServer::MariaDB:
        return "MariaDB";
    }
    return "";
}

// Holds one server's addresses, a connection for preparing the table, the log under test and an
// item whose title is hostile to pasted SQL.
class SqlLogTest : public ::testing::TestWithParam<TServer> {
protected:
    // Sets url_ and user_ first, because Connection reads both. The URLs lack the "zdbc:" prefix,
    // which is the form the log takes; Connection adds it for direct access.
    void SetUp() override {
        switch (GetParam()) {
        case TServer::SQLite:
            url_ = "sqlite-3:" + instance_.dir.Folder() + "log.db";
            unreachable_ = "sqlite-3:/nonexistent-folder/log.db";
            break;
        case TServer::PostgreSQL: {
            const TZConnectionInfo info = test::PostgresInfo();
            url_ = "postgresql-8://" + info.Host + ":" + std::to_string(info.Port) + "/" + info.Database;
            // The host part is the path of a folder that does not exist, so connecting has to fail
            // without depending on another machine.
            unreachable_ = "postgresql-8:///nonexistent-folder:" + std::to_string(info.Port) + "/" + info.Database;
            user_ = info.User;
            break;
        }
        case TServer::MariaDB: {
            const TZConnectionInfo info = test::MariaDBInfo();
            url_ = "mariadb://" + info.Host + "/" + info.Database;
            unreachable_ = "mariadb:///nonexistent-folder/mysqld.sock/" + info.Database;
            user_ = info.User;
            break;
        }
        }
        connection_ = Connection();
        // A server's database outlives the test, so a table left by an earlier run has to go
        // before CREATE TABLE can succeed.
        connection_->CreateStatement()->Execute("DROP TABLE IF EXISTS plays");
        connection_->CreateStatement()->Execute("CREATE TABLE plays (title VARCHAR(200), copy VARCHAR(200), note "
                                                "VARCHAR(200), n BIGINT, mood VARCHAR(50))");
        log_ = MakeRef<TDatabaseLogInterface>(&instance_);
        log_->SetURL(url_);
        log_->SetUser(user_);
        item_ = instance_.GetFactory()->CreateDummyPlaylistItem();
        // The quote and parenthesis would end a literal and start a second statement if the title
        // were pasted into the SQL text; as a bound value it is stored unchanged.
        item_->SetTitle("'); DROP TABLE x; --");
        item_->GetAttributes()->Add("Mood=Calm");
    }

    // The user is added separately because none of the URLs contains one. For SQLite it stays
    // empty.
    Ref<IZConnection> Connection() {
        TZConnectionInfo info = ParseZdbcURL("zdbc:" + url_);
        info.User = user_;
        return DriverManager().GetConnectionFromInfo(info);
    }
    std::vector<std::vector<std::string>> Rows() {
        std::vector<std::vector<std::string>> rows;
        Ref<IZResultSet> r = Connection()->CreateStatement()->ExecuteQuery(
            "SELECT title, copy, note, n, mood FROM plays");
        while (r->Next()) {
            rows.push_back({r->GetString(1), r->GetString(2), r->GetString(3), r->GetString(4), r->GetString(5)});
        }
        // The query has no ORDER BY, so the order is fixed here. Expected rows must be listed
        // sorted by column: in the first test the stop row, with an empty copy, comes before the
        // start row although it was written second.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TDatabaseInstance instance_;
    std::string url_;
    std::string unreachable_;
    std::string user_;
    Ref<IZConnection> connection_;
    Ref<TDatabaseLogInterface> log_;
    Ref<IPlaylistItem> item_;
};

// Shows that values are bound and not pasted in: the title arrives intact in two columns, while
// the %b inside the quoted note stays text.
TEST_P(SqlLogTest, EveryPlaceholderIsABoundValue) {
    const std::string title = "'); DROP TABLE x; --";
    // The same placeholder twice, one in a literal, one with a parameter.
    log_->SetStartStatement("INSERT INTO plays (title, copy, note, mood) VALUES (%b, %b, '100%b {x}', %u{Mood})");
    log_->SetStopStatement("INSERT INTO plays (title, n) VALUES (%b,%d)");
    log_->StartLog(item_);
    // The %d value reads back as 900000000, not as the 905000000 passed in. Columns the statement
    // does not name read back as empty strings.
    log_->StopLog(item_, TTimeValue(905'000'000));
    // No stop statement: stops touch nothing.
    log_->SetStopStatement("");
    log_->StopLog(item_, TTimeValue(1));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{title, "", "", "900000000", ""},
                                                            {title, title, "100%b {x}", "", "Calm"}}));

    // Empties the table so that the next comparison sees one row, written by a statement that has
    // no placeholder at all.
    connection_->CreateStatement()->Execute("DELETE FROM plays");
    log_->SetStartStatement("INSERT INTO plays (title, n) VALUES ('fixed', 1)");
    log_->StartLog(item_);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"fixed", "", "", "1", ""}}));
}

// A bare question mark outside a literal would be taken for a parameter nobody binds. The first
// report throws, a repeat with the same statement stays quiet, and neither writes a row.
TEST_P(SqlLogTest, AStrayMarkerIsReportedOnceAndNothingRuns) {
    log_->SetStartStatement("INSERT INTO plays (title, note) VALUES (%b, ?)");
    EXPECT_THROW(log_->StartLog(item_), EOndavera);
    EXPECT_NO_THROW(log_->StartLog(item_));
    EXPECT_TRUE(Rows().empty());
    // A question mark inside a literal is text.
    log_->SetStartStatement("INSERT INTO plays (title, note) VALUES (%b, 'why?')");
    // Setting a corrected statement is enough to make the same log write again after the reported
    // error.
    log_->StartLog(item_);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][2], "why?");
}

// Unlike a stray marker, a failed connection is reported on both attempts. Setting the working URL
// back is all the log needs to recover, so a failure must not leave it switched off.
TEST_P(SqlLogTest, AnUnreachableServerFailsEachReportAndTheNextOneWorks) {
    log_->SetStartStatement("INSERT INTO plays (title) VALUES (%b)");
    log_->SetURL(unreachable_);
    EXPECT_THROW(log_->StartLog(item_), EZSQLException);
    EXPECT_THROW(log_->StartLog(item_), EZSQLException);
    log_->SetURL(url_);
    log_->StartLog(item_);
    EXPECT_EQ(Rows().size(), 1u);
}

// The SQL layer refuses a text with a NUL; the play is still logged, each NUL of the title
// written as a blank (storable in any column, latin1 ones too).
TEST_P(SqlLogTest, ATitleWithANulIsWrittenWithTheNulReplaced) {
    // The length is given because a string built from the bare literal would stop at the NUL: 6 +
    // 1 + 6 = 13 characters.
    item_->SetTitle(std::string("Side A\0Side B", 13));
    log_->SetStartStatement("INSERT INTO plays (title, mood) VALUES (%b, %u{Mood})");
    log_->StartLog(item_);
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"Side A Side B", "", "", "", "Calm"}}));
    // Binding the same title directly shows that the SQL layer still refuses it, so the blank in
    // the stored row comes from the log. The row count stays at 1.
    Ref<IZPreparedStatement> direct = Connection()->PrepareStatement("INSERT INTO plays (title) VALUES (?)");
    EXPECT_THROW(direct->SetString(1, item_->GetTitle()), EZSQLException);
    EXPECT_EQ(Rows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlLogTest,
                         ::testing::Values(TServer::SQLite, TServer::PostgreSQL, TServer::MariaDB), ServerName);

// Checks three results of the parser: the SQL with question marks, the placeholders in order, and
// whether the statement had a bare marker of its own.
TEST(SqlLog, PlaceholdersOutsideLiteralsAndComments) {
    struct TCase {
        std::string statement, sql, letters;
        bool stray;
    };
    // Quoted text and both comment kinds pass through unchanged, and the question mark in the
    // block comment is not stray. A doubled quote does not end its literal, a percent sign before
    // a blank is plain text, and the two-byte letter ä counts as one letter. An unclosed brace
    // gives no parameter and stays in the SQL.
    const std::vector<TCase> cases = {
        {"VALUES (%a,%b)", "VALUES (?,?)", "a|b|", false},
        {"VALUES (%T{yyyy-mm-dd}, %c{CueIn})", "VALUES (?, ?)", "T:yyyy-mm-dd|c:CueIn|", false},
        {"WHERE a LIKE '%b' AND \"%x\" = 1 -- %y\n/* %z ? */ AND c=%b", "WHERE a LIKE '%b' AND \"%x\" = 1 -- %y\n/* %z ? */ AND c=?", "b|", false},
        {"SELECT 'it''s %a', 100 % 3, %ä", "SELECT 'it''s %a', 100 % 3, ?", "ä|", false},
        {"VALUES (?, %b{open", "VALUES (?, ?{open", "b|", true},
    };
    for (const TCase& c : cases) {
        const auto parsed = TDatabaseLogInterface::ParseStatement(c.statement);
        std::string letters;
        for (const auto& p : parsed.Placeholders) {
            // Flattens the list for comparison: %T{yyyy-mm-dd} followed by %c{CueIn} becomes
            // "T:yyyy-mm-dd|c:CueIn|".
            letters += p.Letter + (p.Parameter.empty() ? "" : ":" + p.Parameter) + "|";
        }
        EXPECT_EQ(parsed.SQL, c.sql) << c.statement;
        EXPECT_EQ(letters, c.letters) << c.statement;
        EXPECT_EQ(parsed.StrayMarker, c.stray) << c.statement;
    }
}

TEST(SqlLog, SettingsRoundTripWithThePasswordInItsForm) {
    TDatabaseInstance instance;
    Ref<TDatabaseLogInterface> log = MakeRef<TDatabaseLogInterface>(&instance);
    EXPECT_EQ(log->GetCaption(), "SQL Database");
    log->SetURL("mariadb://db.example/radio");
    log->SetUser("logger");
    log->SetPassword("s3cret");
    log->SetStartStatement("INSERT INTO plays VALUES (%b)");
    log->SaveConfig("LogInterface0");
    Ref<IConfiguration> config = instance.GetConfig();
    EXPECT_EQ(config->ReadString(ccLogging, "LogInterface0", "Type", ""), "Database");
    // Only requires that the stored text differs from the password; the second log interface below
    // proves that it can be turned back.
    EXPECT_NE(config->ReadString(ccLogging, "LogInterface0", "Password", ""), "s3cret");
    Ref<TDatabaseLogInterface> loaded = MakeRef<TDatabaseLogInterface>(&instance);
    loaded->LoadConfig("LogInterface0");
    EXPECT_EQ(loaded->GetURL(), "mariadb://db.example/radio");
    EXPECT_EQ(loaded->GetPassword(), "s3cret");
    EXPECT_EQ(loaded->GetStartStatement(), "INSERT INTO plays VALUES (%b)");
    EXPECT_EQ(loaded->GetStopStatement(), "");
}

} // namespace

} // namespace ondavera
