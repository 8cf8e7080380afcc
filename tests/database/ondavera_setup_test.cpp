/*
 * Creates databases from the schema text, upgrades old ones and compares the results, in a local
 * SQLite form and a PostgreSQL server form. The parameterised tests run once per form on a
 * TTarget, which holds one fresh database and opens a new connection for each query, so a check
 * sees what was committed and not the state of the connection that did the work. A structure
 * counts as right when its sorted catalogue equals that of a second database made from the schema
 * text. The plain tests after them cover script splitting, error texts, resource names and the
 * functions behind the server form's dialog. The server cases need a reachable PostgreSQL server
 * that allows CREATE DATABASE.
 */
#include "database/ondavera_schema.h"
#include "database/ondavera_setup.h"

#include "core/object/message.h"
#include "core/text/regexpr.h"
#include "sql_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace ondavera {

namespace {

// The parameter of the suite. TTarget::Kind() turns it into the "lite" or "pro" that ends resource
// names such as sql_schema_lite.
enum class TForm { Lite, Pro };

// Turns a thrown error into its text so that a test can compare it in one expectation. An
// exception not derived from std::exception passes through to the test framework.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned rather than reported here: an action that unexpectedly succeeds then shows up as a
    // mismatch against the expected text.
    return "<no exception>";
}

// The first version of the local form, before any upgrade script.
constexpr const char* LiteVersion1 = R"sql(CREATE TABLE config (name VARCHAR, value VARCHAR);
CREATE TABLE stations (idx SERIAL PRIMARY KEY, name VARCHAR NOT NULL);
CREATE TABLE artists (idx SERIAL PRIMARY KEY, name VARCHAR DEFAULT NULL, comment TEXT);
CREATE TABLE folders (idx SERIAL PRIMARY KEY, station INT NOT NULL REFERENCES stations, parent INT DEFAULT NULL, name VARCHAR DEFAULT NULL, description TEXT);
CREATE TABLE storages (idx SERIAL PRIMARY KEY, name VARCHAR, description VARCHAR, defaultLocation VARCHAR);
CREATE TABLE items (idx SERIAL PRIMARY KEY, title VARCHAR, duration REAL, xmltype VARCHAR, xmldata TEXT, created TIMESTAMP, deleted TIMESTAMP DEFAULT NULL);
CREATE TABLE itemArtists (item INT NOT NULL REFERENCES items, artist INT NOT NULL REFERENCES artists);
CREATE TABLE itemFolders (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, folder INT NOT NULL REFERENCES folders, PRIMARY KEY (item, folder));
CREATE TABLE itemFilenames (item INT REFERENCES items PRIMARY KEY, storage INT REFERENCES storages, filename VARCHAR);
CREATE TABLE attributes (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR);
CREATE TABLE stationAttributes (station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR);
CREATE TABLE playlist (station INT NOT NULL REFERENCES stations, slot DATETIME, pos INT, item INT REFERENCES items, PRIMARY KEY (station, slot, pos));
CREATE TABLE scratchpadPlaylists (idx SERIAL PRIMARY KEY, name VARCHAR);
CREATE TABLE scratchpadItems (playlist INT NOT NULL REFERENCES scratchpadPlaylists, pos INT, item INT REFERENCES items);
CREATE TABLE scratchpadFolders (idx SERIAL PRIMARY KEY, name VARCHAR);
CREATE TABLE templates (idx SERIAL PRIMARY KEY, name VARCHAR);
CREATE INDEX item_folders_stationfolder ON itemFolders(station, folder);
CREATE INDEX item_attributes_item ON attributes(item);
CREATE VIEW v_items AS SELECT items.idx AS idx, items.title AS title, items.duration AS duration, GROUP_CONCAT(artists.name, '/') AS artist, items.xmltype AS xmltype FROM items LEFT JOIN itemArtists ON itemArtists.item = items.idx LEFT JOIN artists ON artists.idx = itemArtists.artist GROUP BY items.idx, items.title, items.duration, items.xmltype;
INSERT INTO stations (idx, name) VALUES (1, 'Default');
CREATE TABLE sequences (name VARCHAR, value INT);
INSERT INTO sequences (name, value) VALUES ('stations_idx_seq', 1);
)sql";

// Rows in every table of a version-2 local database: item 3 is deleted, artist 3 has no name.
constexpr const char* LiteVersion2Rows = R"sql(INSERT INTO config VALUES ('dbid', 'ABCDEF0123456789ABCDEF0123456789'), ('schemaversion', '2');
INSERT INTO artists (idx, name) VALUES (1, 'Alpha'), (2, 'Beta'), (3, NULL);
INSERT INTO folders (idx, station, name) VALUES (1, 1, 'Rock');
INSERT INTO storages VALUES (1, 'Main', '', '/srv/Music');
INSERT INTO items VALUES (1, 'One', 180.5, 'File', '<x/>', '2020-01-01 00:00:00', NULL), (2, 'Two', 200, 'File', NULL, NULL, NULL), (3, 'Gone', 10, 'File', NULL, NULL, '2021-01-01 00:00:00');
INSERT INTO itemArtists VALUES (1, 1), (1, 2), (2, 2), (2, 3), (3, 1);
INSERT INTO itemFolders VALUES (1, 1, 1), (3, 1, 1);
INSERT INTO itemFilenames VALUES (1, 1, 'a/one.mp3'), (2, 1, 'two.mp3');
INSERT INTO attributes VALUES (1, 1, 'Mood', 'Calm'), (3, 1, 'Mood', 'Loud');
INSERT INTO stationAttributes VALUES (1, 'Logo', 'x.png');
INSERT INTO playlist VALUES (1, '2024-05-01 10:00:00', 0, 1, NULL), (1, '2024-05-01 10:00:00', 1, NULL, '<Free/>'), (1, '2024-05-01 10:00:00', 2, 3, NULL);
INSERT INTO scratchpadPlaylists VALUES (1, 'Pad');
INSERT INTO scratchpadItems VALUES (1, 0, 1, NULL);
INSERT INTO scratchpadFolders VALUES (1, 'Pads');
INSERT INTO templates VALUES (1, 'Old');
)sql";

// The server form as version 5 left it: the artists still come from a view over an
// aggregate of its own, item_folders has its first key and config has no key.
constexpr const char* ProVersion5 = R"sql(CREATE TABLE config (name VARCHAR, value VARCHAR);
CREATE TABLE stations (idx SERIAL PRIMARY KEY, name VARCHAR NOT NULL);
CREATE TABLE artists (idx SERIAL PRIMARY KEY, name VARCHAR DEFAULT NULL, comment TEXT);
CREATE TABLE folders (idx SERIAL PRIMARY KEY, station INT NOT NULL REFERENCES stations, parent INT DEFAULT NULL, name VARCHAR DEFAULT NULL, description TEXT, UNIQUE (idx, station));
CREATE TABLE folder_config (folder INT NULL REFERENCES folders, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR, UNIQUE (folder, station, name));
CREATE TABLE storages (idx SERIAL PRIMARY KEY, name VARCHAR, description VARCHAR, defaultLocation VARCHAR);
CREATE TABLE items (idx SERIAL PRIMARY KEY, title VARCHAR, duration REAL, xmltype VARCHAR, xmldata TEXT, created TIMESTAMP);
CREATE TABLE item_artists (item INT NOT NULL REFERENCES items, pos INT, artist VARCHAR NOT NULL);
CREATE TABLE item_folders (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, folder INT NOT NULL REFERENCES folders, PRIMARY KEY (item, folder), FOREIGN KEY (folder, station) REFERENCES folders(idx, station));
CREATE TABLE item_filenames (item INT REFERENCES items PRIMARY KEY, storage INT REFERENCES storages, filename VARCHAR);
CREATE TABLE item_attributes (item INT NOT NULL REFERENCES items, station INT NOT NULL REFERENCES stations, name VARCHAR NOT NULL, value VARCHAR);
CREATE TABLE playlist (station INT NOT NULL REFERENCES stations, slot TIMESTAMP, pos INT, item INT REFERENCES items, duration REAL DEFAULT NULL, xmltype VARCHAR DEFAULT NULL, xmldata TEXT DEFAULT NULL, PRIMARY KEY (station, slot, pos));
CREATE TABLE templates (idx SERIAL PRIMARY KEY, name VARCHAR, description VARCHAR);
CREATE TABLE templateitems (template INT NOT NULL REFERENCES templates, pos INT NOT NULL, folder INT REFERENCES folders, fixed INT NOT NULL DEFAULT '0', PRIMARY KEY (template, pos));
CREATE TABLE template_assignment (station INT NOT NULL REFERENCES stations, weekday INT NOT NULL, hour INT NOT NULL, template INT NOT NULL REFERENCES templates, PRIMARY KEY (station, weekday, hour));
CREATE INDEX item_artists_item ON item_artists(item);
CREATE INDEX item_artists_artist ON item_artists(artist);
CREATE INDEX item_folders_stationfolder ON item_folders(station, folder);
CREATE INDEX item_attributes_item ON item_attributes(item);
CREATE INDEX item_filenames_storagefilename ON item_filenames(storage, filename);
CREATE FUNCTION _group_concat(text, text, text) RETURNS text AS 'SELECT CASE WHEN $2 IS NULL THEN $1 WHEN $1 IS NULL THEN $2 ELSE $1 || $3 || $2 END' LANGUAGE SQL IMMUTABLE;
CREATE AGGREGATE GROUP_CONCAT(text, text) (SFUNC = _group_concat, STYPE = text);
CREATE VIEW v_items AS SELECT items.idx, items.title, items.duration, GROUP_CONCAT(item_artists.artist, '/' ORDER BY item_artists.pos) AS artist, items.xmltype FROM items LEFT JOIN item_artists ON item_artists.item = items.idx GROUP BY items.idx, items.title, items.duration, items.xmltype;
INSERT INTO stations (idx, name) VALUES (1, 'Default');
CREATE TABLE sequences (name VARCHAR, value INT);
INSERT INTO sequences (name, value) VALUES ('stations_idx_seq', 1);
INSERT INTO config VALUES ('dbid', 'ABCDEF0123456789ABCDEF0123456789'), ('schemaversion', '5');
INSERT INTO artists (idx, name) VALUES (1, 'Alpha');
INSERT INTO folders (idx, station, name) VALUES (1, 1, 'Rock'), (2, 1, 'Pop');
INSERT INTO folder_config VALUES (NULL, 1, 'minischeduler_position', '4'), (1, 1, 'minischeduler_position', '2');
INSERT INTO storages VALUES (1, 'Main', '', '/srv/Music');
INSERT INTO items VALUES (1, 'One', 180.5, 'File', '<x/>', '2020-01-01 00:00:00'), (2, 'Two', 200, 'File', NULL, NULL);
INSERT INTO item_artists VALUES (1, 0, 'Alpha'), (1, 1, 'Beta'), (2, 0, 'Beta');
INSERT INTO item_folders VALUES (1, 1, 1), (1, 1, 2), (2, 1, 1);
INSERT INTO item_filenames VALUES (1, 1, 'a/one.mp3'), (2, 1, 'two.mp3');
INSERT INTO item_attributes VALUES (1, 1, 'Mood', 'Calm');
INSERT INTO playlist VALUES (1, '2024-05-01 10:00:00', 0, 1, NULL, NULL, NULL), (1, '2024-05-01 10:00:00', 1, NULL, NULL, 'Free', '<Free/>');
INSERT INTO templates VALUES (1, 'Morning', 'Weekdays');
INSERT INTO templateitems VALUES (1, 0, 1, 0), (1, 1, NULL, 1);
INSERT INTO template_assignment VALUES (1, 1, 7, 1);
)sql";

// The upgrade scripts with one statement that the server and SQLite both refuse at the
// end of one version's script.
TResourceLoader FailingAt(int version) {
    // Captures the version by value, because the returned loader is used after this function has
    // ended.
    return [version](const std::string& name) {
        std::string text = OndaveraDBResource(name);
        // The underscore after the number keeps versions apart: without it, version 1 would also
        // match the scripts of 10 and 11.
        if (name.starts_with("db_upgrade_" + std::to_string(version) + "_")) {
            // Comes last so that the script's real statements have already run when the failure
            // strikes, which gives the rollback something to undo.
            text += "SELEC broken;\n";
        }
        return text;
    };
}

// One empty database of a form: a SQLite file or a database on the shared test server.
class TTarget {
public:
    // For the server form the database exists once the constructor returns. For the local form
    // nothing is made here beyond the members; the file is named by File() and reached through
    // Connect().
    explicit TTarget(TForm form) : form_(form) {
        if (form == TForm::Pro) {
            // Shared by all targets of the process, since a test may hold its own target and the
            // reference one at the same time. With the process id it keeps names apart between
            // parallel runs: process 4711 makes setup_4711_0, then setup_4711_1.
            static std::atomic<int> counter{0};
            name_ = "setup_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
            Server()->CreateStatement()->Execute("CREATE DATABASE " + name_);
        }
    }
    // Drops the server database even if sessions are still open on it: FORCE ends them, where a
    // plain DROP would be refused. Errors are swallowed because an exception leaving a destructor
    // would end the whole test program.
    ~TTarget() {
        if (form_ == TForm::Pro) {
            try {
                Server()->CreateStatement()->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            } catch (const std::exception&) {
            }
        }
    }
    // A copy would carry the same name_, and the first of the two to be destroyed would drop the
    // database under the other.
    TTarget(const TTarget&) = delete;
    TTarget& operator=(const TTarget&) = delete;

    std::string Kind() const { return form_ == TForm::Lite ? "lite" : "pro"; }
    std::string File() const { return dir_.Folder() + "music.db"; }

    // A new connection each call, as the set-up dialogs open them.
    Ref<IZConnection> Connect() const {
        // Uses the set-up function under test instead of a connection built here, so the local
        // tests run with whatever settings it applies.
        if (form_ == TForm::Lite) {
            return LiteSetupConnection(File());
        }
        return DriverManager().GetConnectionFromInfo(test::PostgresInfo(name_));
    }

    // Gives the first column of the first row. The two markers keep a NULL value apart from a
    // query without rows, which would otherwise both look like an empty string.
    std::string Value(const std::string& sql) const {
        Ref<IZResultSet> rows = Connect()->CreateStatement()->ExecuteQuery(sql);
        return rows->Next() ? (rows->IsNull(1) ? "<null>" : rows->GetString(1)) : "<none>";
    }
    // Flattens each row into one string, so (1, 'Default') becomes "1|Default" and NULL becomes
    // "<null>". Rows keep the order of the query, so a caller expecting several rows needs an
    // ORDER BY or has to sort them, as Catalogue() does.
    std::vector<std::string> Rows(const std::string& sql) const {
        Ref<IZResultSet> rows = Connect()->CreateStatement()->ExecuteQuery(sql);
        std::vector<std::string> lines;
        while (rows->Next()) {
            std::string line;
            // Result set columns count from 1, so the upper bound is included.
            for (int i = 1; i <= rows->GetColumnCount(); ++i) {
                line += (i > 1 ? "|" : "") + (rows->IsNull(i) ? std::string("<null>") : rows->GetString(i));
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Every table, column, key, index, view and function, in an order that does not depend on
    // how the schema came about (an added column comes last in its table).
    std::vector<std::string> Catalogue() const {
        std::vector<std::string> queries;
        if (form_ == TForm::Lite) {
            queries = {
                "SELECT type, name, tbl_name FROM sqlite_master",
                // A default of NULL is no default.
                "SELECT m.name, lower(p.name), upper(p.type), p.\"notnull\", "
                "coalesce(nullif(upper(p.dflt_value), 'NULL'), ''), p.pk "
                "FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type = 'table'",
                "SELECT m.name, f.id, f.seq, f.\"table\", lower(f.\"from\"), coalesce(lower(f.\"to\"), '') "
                "FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'",
                "SELECT m.name, i.name, i.\"unique\", i.origin, x.seqno, lower(x.name) "
                "FROM sqlite_master m JOIN pragma_index_list(m.name) i JOIN pragma_index_info(i.name) x "
                "WHERE m.type = 'table'",
            };
        } else {
            // PostgreSQL keeps an explicit DEFAULT NULL as text such as NULL::character varying;
            // the regexp_replace and coalesce reduce it and a missing default to the same empty
            // string. Constraints are compared by name as well as by definition, so an upgrade has
            // to end with the same constraint names as the schema text. Functions are compared by
            // name and kind, not by body.
            queries = {
                "SELECT relkind, relname FROM pg_class WHERE relnamespace = 'public'::regnamespace",
                "SELECT table_name, column_name, data_type, is_nullable, "
                "coalesce(regexp_replace(column_default, '^NULL(::.*)?$', ''), '') "
                "FROM information_schema.columns WHERE table_schema = 'public'",
                "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
                "WHERE connamespace = 'public'::regnamespace",
                "SELECT indexdef FROM pg_indexes WHERE schemaname = 'public'",
                "SELECT proname, prokind FROM pg_proc WHERE pronamespace = 'public'::regnamespace",
            };
        }
        std::vector<std::string> all;
        for (const std::string& sql : queries) {
            std::vector<std::string> rows = Rows(sql);
            all.insert(all.end(), rows.begin(), rows.end());
        }
        // The system tables list objects in an order that depends on how they were made. Sorting
        // removes that, and the set_difference calls in SameCatalogue require sorted input.
        std::sort(all.begin(), all.end());
        return all;
    }

    // The form's old database with rows in every table: version 2 (local), 5 (server).
    void MakeOld() const {
        // The steps share one connection and their order matters in the local form. LiteVersion1
        // makes playlist with four columns, while LiteVersion2Rows inserts five values per row, so
        // the script for version 2 must run between them. The rows also hold the schemaversion
        // entry that tells UpgradeSchema where to start.
        Ref<IZConnection> c = Connect();
        if (form_ == TForm::Lite) {
            RunScript(c, LiteVersion1);
            RunSQLScript(c, "db_upgrade_2_lite");
            RunScript(c, LiteVersion2Rows);
        } else {
            RunScript(c, ProVersion5);
        }
    }
    // Must agree with the schemaversion row that MakeOld() writes; the upgrade test derives its
    // first expected step from it.
    int OldVersion() const { return form_ == TForm::Lite ? 2 : 5; }

private:
    // Connects without naming a target's database: PostgreSQL can neither create nor drop a
    // database from a session connected to that same database.
    static Ref<IZConnection> Server() { return DriverManager().GetConnectionFromInfo(test::PostgresInfo()); }

    TForm form_;
    test::TTempDir dir_;
    // Stays empty for the local form, which is addressed by File().
    std::string name_;
};

// Names only the lines that differ: a catalogue runs to hundreds of lines.
::testing::AssertionResult SameCatalogue(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    // Both lists must be sorted. One pass collects what the actual catalogue has too much, the
    // other what it lacks. Duplicates count: a line found twice in actual and once in expected is
    // reported once as extra.
    std::vector<std::string> extra, missing;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    if (extra.empty() && missing.empty() && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const std::string& line : extra) {
        failure << "\n  extra:   " << line;
    }
    for (const std::string& line : missing) {
        failure << "\n  missing: " << line;
    }
    return failure;
}

// Keeps no state of its own between tests. Each test makes its own TTarget from GetParam(), and
// the helpers here build the reference catalogue and record which versions an upgrade passes
// through.
class OndaveraSetupTest : public ::testing::TestWithParam<TForm> {
protected:
    // The catalogue of a database made by the version-11 schema text alone.
    std::vector<std::string> SchemaTextCatalogue() {
        // A second database beside the one under test. It goes away on return, while the catalogue
        // survives as plain strings. No config rows are needed in it, because structure is
        // compared and not content.
        TTarget reference(GetParam());
        RunScript(reference.Connect(), OndaveraDBResource("sql_schema_" + reference.Kind()));
        return reference.Catalogue();
    }
    // Returns the versions in the order the callback reports them, so a test can check that no
    // step was skipped or run twice. If UpgradeSchema throws, the exception passes through and the
    // list is lost.
    std::vector<int> Upgrade(const TTarget& target, const TResourceLoader& loader = {}) {
        std::vector<int> reached;
        UpgradeSchema(target.Connect(), target.Kind(), [&](int v) { reached.push_back(v); }, loader);
        return reached;
    }
    // Both ends are included: Range(9, 11) is 9, 10, 11. With from above to the result is empty.
    static std::vector<int> Range(int from, int to) {
        std::vector<int> r;
        for (int v = from; v <= to; ++v) {
            r.push_back(v);
        }
        return r;
    }
};

// Follows a database from set-up through a refused second set-up to an upgrade with nothing to do.
// The three parts build on each other, since the later ones need the database the first one made.
TEST_P(OndaveraSetupTest, SetUpMakesTheSchemaTextsDatabaseWithNewIdAndVersion11) {
    TTarget target(GetParam());
    const std::string id = CreateSchema(target.Connect(), target.Kind());
    EXPECT_TRUE(TOndaveraRegExpr("^[0-9A-F]{32}$").Exec(id)) << id;

    // Read on a fresh connection: the set-up is committed.
    EXPECT_EQ(target.Rows("SELECT name, value FROM config ORDER BY name"),
              (std::vector<std::string>{"dbid|" + id, "schemaversion|11"}));
    EXPECT_EQ(GetSchemaVersion(target.Connect()), 11);
    EXPECT_EQ(ReadConfigDatabaseID(target.Connect()), id);
    EXPECT_EQ(target.Rows("SELECT idx, name FROM stations"), std::vector<std::string>{"1|Default"});
    EXPECT_EQ(target.Rows("SELECT name, value FROM sequences"), std::vector<std::string>{"stations_idx_seq|1"});
    // Shows that CreateSchema adds rows but no table, index or other object beyond the schema
    // text.
    EXPECT_TRUE(SameCatalogue(target.Catalogue(), SchemaTextCatalogue()));

    // A second set-up fails at its first table and leaves the first one whole.
    EXPECT_NE(Message([&] { CreateSchema(target.Connect(), target.Kind()); }).find("SQL Error: \""),
              std::string::npos);
    EXPECT_EQ(ReadConfigDatabaseID(target.Connect()), id);
    // The two rows are dbid and schemaversion. A second set-up that had left anything behind in
    // config would raise the count.
    EXPECT_EQ(target.Value("SELECT COUNT(*) FROM config"), "2");

    // A database at 11 runs no script.
    EXPECT_TRUE(Upgrade(target).empty());
}

// Takes an old database with data through the real scripts and checks two things separately: that
// its structure equals a new one, and that the rows came along. A correct structure alone would
// not reveal lost data.
TEST_P(OndaveraSetupTest, UpgradeFromAnOldVersionReachesTheSchemaAndKeepsTheRows) {
    TTarget target(GetParam());
    target.MakeOld();
    // Checks the starting point first, so that a mistake in the old scripts is not taken for an
    // upgrade error.
    EXPECT_EQ(GetSchemaVersion(target.Connect()), target.OldVersion());

    // From version 2 the local form passes 3 to 11, and from version 5 the server form passes 6 to
    // 11.
    EXPECT_EQ(Upgrade(target), Range(target.OldVersion() + 1, 11));

    EXPECT_TRUE(SameCatalogue(target.Catalogue(), SchemaTextCatalogue()));
    EXPECT_EQ(target.Rows("SELECT name, value FROM config ORDER BY name"),
              (std::vector<std::string>{"dbid|ABCDEF0123456789ABCDEF0123456789", "schemaversion|11"}));
    EXPECT_EQ(target.Rows("SELECT name, defaultLocation FROM storages"), std::vector<std::string>{"Main|/srv/Music"});
    // The local form starts with this table under the name itemFilenames, so here the check also
    // covers the move of the rows to the new name.
    EXPECT_EQ(target.Rows("SELECT item, storage, filename FROM item_filenames ORDER BY item"),
              (std::vector<std::string>{"1|1|a/one.mp3", "2|1|two.mp3"}));
    // In the local form the old attributes table also held 'Loud' for item 3. That item was marked
    // deleted, so its attribute must not arrive here.
    EXPECT_EQ(target.Rows("SELECT item, name, value FROM item_attributes"), std::vector<std::string>{"1|Mood|Calm"});
    EXPECT_EQ(target.Rows("SELECT name, value FROM sequences"), std::vector<std::string>{"stations_idx_seq|1"});
    // From here on the forms differ: their old databases have different tables and rows, and the
    // local one starts three versions earlier.
    if (GetParam() == TForm::Lite) {
        // The deleted item and what pointed to it are gone; an artist without a name too.
        EXPECT_EQ(target.Rows("SELECT idx, title, artists, type, duration, xmldata FROM items ORDER BY idx"),
                  (std::vector<std::string>{"1|One|Alpha/Beta|<null>|180.5|<x/>", "2|Two|Beta|<null>|200.0|<null>"}));
        // The old itemArtists linked to artists by number and had no position, so pos stays NULL
        // and the order is taken from the name. Item 2 was linked to artists 2 and 3; the third
        // has no name, which leaves one row with Beta.
        EXPECT_EQ(target.Rows("SELECT item, pos, artist FROM item_artists ORDER BY item, artist"),
                  (std::vector<std::string>{"1|<null>|Alpha", "1|<null>|Beta", "2|<null>|Beta"}));
        EXPECT_EQ(target.Rows("SELECT item, station, folder FROM item_folders"), std::vector<std::string>{"1|1|1"});
        // Three entries went in. The one at position 2 pointed to the deleted item 3 and is gone,
        // while position 1 never had an item and keeps its own data.
        EXPECT_EQ(target.Rows("SELECT pos, item, duration, xmltype, xmldata FROM playlist ORDER BY pos"),
                  (std::vector<std::string>{"0|1|<null>|<null>|<null>", "1|<null>|<null>|<null>|<Free/>"}));
        // LiteVersion2Rows put one template called Old into the table; the local upgrade does not
        // carry it over.
        EXPECT_EQ(target.Value("SELECT COUNT(*) FROM templates"), "0");
    } else {
        // The artist names are joined in the order of pos, Alpha at 0 and Beta at 1. The other
        // columns picked here were not in version 5, so they are NULL for old rows.
        EXPECT_EQ(target.Rows("SELECT idx, title, artists, type, totalduration, comment FROM items ORDER BY idx"),
                  (std::vector<std::string>{"1|One|Alpha/Beta|<null>|<null>|<null>", "2|Two|Beta|<null>|<null>|<null>"}));
        EXPECT_EQ(target.Rows("SELECT item, station, folder FROM item_folders ORDER BY item, folder"),
                  (std::vector<std::string>{"1|1|1", "1|1|2", "2|1|1"}));
        // The row without a folder is shown as folder 0, which gives it a definite place in the
        // order: 0 with value 4 comes before folder 1 with value 2.
        EXPECT_EQ(target.Rows("SELECT coalesce(folder, 0), value FROM folder_config ORDER BY 1"),
                  (std::vector<std::string>{"0|4", "1|2"}));
        EXPECT_EQ(target.Rows("SELECT pos, item, xmltype, xmldata FROM playlist ORDER BY pos"),
                  (std::vector<std::string>{"0|1|<null>|<null>", "1|<null>|Free|<Free/>"}));
        // Position 1 has no folder and must keep that NULL, shown here as 0, together with its
        // fixed mark of 1.
        EXPECT_EQ(target.Rows("SELECT template, pos, coalesce(folder, 0), fixed FROM templateitems ORDER BY pos"),
                  (std::vector<std::string>{"1|0|1|0", "1|1|0|1"}));
        EXPECT_EQ(target.Rows("SELECT station, weekday, hour, template FROM template_assignment"),
                  std::vector<std::string>{"1|1|7|1"});
    }
}

// Breaks the upgrade in the middle to show that each version is a unit of its own: finished steps
// stay, the failing one is undone as a whole, and a later run picks up from there.
TEST_P(OndaveraSetupTest, AFailingStepKeepsThePreviousVersionAndTheUpgradeRunsAgain) {
    TTarget target(GetParam());
    target.MakeOld();
    // The steps up to 8 use unchanged scripts and succeed; the script for 9 runs to its added last
    // statement and fails.
    const std::string message = Message([&] { Upgrade(target, FailingAt(9)); });

    // The database's own wording is matched loosely, since SQLite and PostgreSQL describe a syntax
    // error differently. The version and the failing statement, quoted without its semicolon, must
    // match exactly.
    EXPECT_TRUE(TOndaveraRegExpr(R"(^Error upgrading to version 9: SQL Error: ".+"\. Query: "SELEC broken"$)").Exec(message))
        << message;
    EXPECT_EQ(GetSchemaVersion(target.Connect()), 8);
    // The statements of script 9 before the bad one are undone with it: the old key stands.
    const std::string oldKey =
        GetParam() == TForm::Lite
            ? "SELECT group_concat(name) FROM pragma_table_info('item_folders') WHERE pk > 0"
            : "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conname = 'item_folders_pkey'";
    // Script 9 changes this key, and the broken statement comes after that change. Finding the old
    // key therefore proves a rollback and not merely a step that never began.
    EXPECT_EQ(target.Value(oldKey), GetParam() == TForm::Lite ? "item,folder" : "PRIMARY KEY (item, folder)");
    const std::vector<std::string> folders = target.Rows("SELECT item, station, folder FROM item_folders ORDER BY 1, 3");
    // Guards the comparison at the end of the test: if the rows had already been lost here, an
    // empty list before and after would count as equal.
    EXPECT_FALSE(folders.empty());

    // This time without the failing loader. The run starts at 9, not at the old version, because 8
    // is the version left in config.
    EXPECT_EQ(Upgrade(target), Range(9, 11));
    EXPECT_TRUE(SameCatalogue(target.Catalogue(), SchemaTextCatalogue()));
    EXPECT_EQ(target.Rows("SELECT item, station, folder FROM item_folders ORDER BY 1, 3"), folders);
}

// The suffix lambda names the cases Lite and Pro instead of 0 and 1, so a test filter can pick one
// form, for example to run without a server.
INSTANTIATE_TEST_SUITE_P(Forms, OndaveraSetupTest, ::testing::Values(TForm::Lite, TForm::Pro),
                         [](const auto& info) { return info.param == TForm::Lite ? "Lite" : "Pro"; });

// Feeds made-up scripts through a loader of its own, so the splitting is tested apart from the
// real upgrade scripts.
TEST(OndaveraSetupLiteTest, ScriptTextsSplitAtSemicolonsAndAFailureNamesItsStatement) {
    test::TTempDir dir;
    Ref<IZConnection> c = LiteSetupConnection(dir.Folder() + "s.db");
    const TResourceLoader loader = [](const std::string& name) -> std::string {
        if (name == "good") {
            // Packs the awkward cases into one text: a line break inside a statement, a blank
            // before a semicolon, an empty statement, two statements on one line and a last one
            // without a semicolon. Three statements should run.
            return "CREATE TABLE a\r\n (x INT) ;\r\n\r\n;INSERT INTO a VALUES (1);INSERT INTO a\nVALUES (2)";
        }
        // Given for any other name. The middle statement fails, so value 3 is stored and value 5
        // is never reached.
        return "INSERT INTO a VALUES (3);\nINSERT INTO nowhere VALUES (4);\nINSERT INTO a VALUES (5);\n";
    };
    RunSQLScript(c, "good", loader);
    // The second statement follows a line break in the text, yet the message quotes it without
    // that break and without its semicolon.
    EXPECT_EQ(Message([&] { RunSQLScript(c, "bad", loader); }),
              "SQL Error: \"no such table: nowhere\". Query: \"INSERT INTO nowhere VALUES (4)\"");
    // Without a transaction of the caller's, the statements before the failure stay.
    Ref<IZResultSet> rows = LiteSetupConnection(dir.Folder() + "s.db")->CreateStatement()->ExecuteQuery(
        "SELECT group_concat(x) FROM a");
    ASSERT_TRUE(rows->Next());
    // 1 and 2 come from the good script and 3 from the bad one. The missing 5 shows that a script
    // stops at its first failure.
    EXPECT_EQ(rows->GetString(1), "1,2,3");
}

// Works on one config table that gets fuller step by step, so each expectation depends on the
// statements before it.
TEST(OndaveraSetupLiteTest, ErrorsOfTheSetUpSteps) {
    test::TTempDir dir;
    const std::string file = dir.Folder() + "x.db";
    Ref<IZConnection> c = LiteSetupConnection(file);
    c->CreateStatement()->Execute("CREATE TABLE config (name VARCHAR, value VARCHAR)");
    // The table exists but is empty, so these errors concern a missing row, not a missing table.
    EXPECT_EQ(Message([&] { GetSchemaVersion(c); }), "Cannot retrieve schema version.");
    EXPECT_EQ(Message([&] { ReadConfigDatabaseID(c); }), "Database ID not found in config table.");
    // A version that is not a number is treated like a missing one, and UpgradeSchema reports it
    // before it runs any script.
    c->CreateStatement()->Execute("INSERT INTO config VALUES ('schemaversion', 'x')");
    EXPECT_EQ(Message([&] { UpgradeSchema(c, "lite"); }), "Cannot retrieve schema version.");
    // Needs no WHERE, as the table holds just the one row. With version 3 the next step is 4, for
    // which the server form has no script.
    c->CreateStatement()->Execute("UPDATE config SET value = '3'");
    // The server form had no version below 5.
    EXPECT_EQ(Message([&] { UpgradeSchema(c, "pro"); }),
              "Error upgrading to version 4: Resource not found: db_upgrade_4_pro");
    // The failed step must not have moved the version on.
    EXPECT_EQ(GetSchemaVersion(c), 3);

    // Catches by type instead of going through Message(), because the type is part of the check:
    // any other exception leaves this block and fails the test.
    try {
        LiteSetupConnection("");
        ADD_FAILURE() << "no exception";
    } catch (const EMessage& e) {
        EXPECT_STREQ(e.what(), "Please select a database file first.");
    }
}

// Calls the creation twice on one path, first over a file that is no database, then over a
// complete one. Both must be replaced and not opened.
TEST(OndaveraSetupLiteTest, ANewDatabaseFileReplacesAnyFileOfItsNameWithAFreshId) {
    test::TTempDir dir;
    const std::string file = dir.Folder() + "database.db";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is replaced.
    std::ofstream(file) << "not a database";
    const std::string first = CreateLiteDatabase(file);
    // If the first database were kept, its existing tables would make this set-up fail, as a
    // second CreateSchema does.
    const std::string second = CreateLiteDatabase(file);
    EXPECT_NE(first, second);
    // The file must hold the id of the last call, so the id returned to the caller and the stored
    // one belong together.
    EXPECT_EQ(ReadConfigDatabaseID(LiteSetupConnection(file)), second);
    EXPECT_EQ(GetSchemaVersion(LiteSetupConnection(file)), 11);
}

TEST(OndaveraSetupResourceTest, UpgradeScriptsExistForTheFormsVersionsInAnyLetterCase) {
    // The local form has scripts from version 2 on, and they are asked for here in mixed case; the
    // server form below starts at 5.
    for (int v = 2; v <= 11; ++v) {
        EXPECT_NO_THROW(OndaveraDBResource("DB_UPGRADE_" + std::to_string(v) + "_Lite")) << v;
    }
    for (int v = 5; v <= 11; ++v) {
        EXPECT_NO_THROW(OndaveraDBResource("db_upgrade_" + std::to_string(v) + "_pro")) << v;
    }
    // The names just outside each range, 1 and 12 for the local form and 4 for the server form,
    // and one without a form. The error repeats the name as it was asked for.
    for (const char* missing : {"db_upgrade_1_lite", "db_upgrade_4_pro", "db_upgrade_12_lite", "db_upgrade_6_"}) {
        EXPECT_EQ(Message([&] { OndaveraDBResource(missing); }), std::string("Resource not found: ") + missing);
    }
}

// The server form's dialog values of a database on the shared test server.
TDBProConnectionValues ProValues(const std::string& database, const std::string& protocol = "postgresql-8") {
    const TZConnectionInfo info = test::PostgresInfo(database);
    TDBProConnectionValues values;
    values.Protocol = protocol;
    // The dialog has one field for host and port, so they are joined: host db with port 5432
    // becomes db:5432.
    values.Host = info.Host + ":" + std::to_string(info.Port);
    values.Database = database;
    values.User = info.User;
    return values;
}

// Walks one server database through the dialog's functions: connecting, a failed look-up of the
// id, set-up and a successful look-up.
TEST(OndaveraSetupProTest, TheDialogsValuesSetUpAndRetrieveTheDatabaseID) {
    const std::string name = "prosetup_" + std::to_string(::getpid());
    // Held until the end of the test, because the database has to be dropped from a connection
    // that is not its own.
    Ref<IZConnection> server = DriverManager().GetConnectionFromInfo(test::PostgresInfo());
    server->CreateStatement()->Execute("CREATE DATABASE " + name);

    // A protocol typed by hand goes into the URL as it stands.
    EXPECT_FALSE(ProSetupConnection(ProValues(name, "postgresql-9"))->IsClosed());
    // An unknown protocol is refused by name, unlike the other PostgreSQL spelling tried just
    // before.
    EXPECT_EQ(Message([&] { ProSetupConnection(ProValues(name, "oracle")); }), "Unsupported protocol: oracle");

    Ref<IZConnection> empty = ProSetupConnection(ProValues(name));
    // Leaves config without rows. The retrieval connects by itself and must report the missing id,
    // not a missing table.
    empty->CreateStatement()->Execute("CREATE TABLE config (name VARCHAR, value VARCHAR)");
    EXPECT_EQ(Message([&] { RetrieveProDatabaseID(ProValues(name)); }), "Database ID not found in config table.");
    // Has to go before the set-up, whose own CREATE TABLE config would otherwise fail.
    empty->CreateStatement()->Execute("DROP TABLE config");

    // Set-up through a set-up connection is committed: another connection sees it.
    const std::string id = CreateSchema(ProSetupConnection(ProValues(name)), "pro");
    EXPECT_TRUE(TOndaveraRegExpr("^[0-9A-F]{32}$").Exec(id)) << id;
    EXPECT_EQ(RetrieveProDatabaseID(ProValues(name)), id);
    EXPECT_EQ(GetSchemaVersion(ProSetupConnection(ProValues(name))), 11);

    // Gives up this test's handle on the database before the drop; FORCE ends any session that
    // remains.
    empty = nullptr;
    server->CreateStatement()->Execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

// Replaces the question and the server look-up with lambdas, so the decision is tested without a
// dialog or a database.
TEST(OndaveraSetupProTest, ValidationAsksOnlyForAMissingIDAndFollowsTheAnswer) {
    // One run of the validation: the id and the answer that go in, and the result, the id and the
    // number of questions expected to come out.
    struct TCase {
        std::string id;
        TRetrieveAnswer answer;
        bool retrieveFails;
        bool accepted;
        std::string idAfter;
        int asked;
    };
    // The first case answers Cancel on purpose: since the id is known, nobody is asked, and the
    // refusal that Cancel means in the third case does not happen. No accepts the empty id as it
    // is, and Yes fills it from the retrieval.
    const std::vector<TCase> cases = {
        {"KNOWN", TRetrieveAnswer::Cancel, false, true, "KNOWN", 0},
        {"", TRetrieveAnswer::No, false, true, "", 1},
        {"", TRetrieveAnswer::Cancel, false, false, "", 1},
        {"", TRetrieveAnswer::Yes, false, true, "FROMSERVER", 1},
    };
    for (const TCase& c : cases) {
        // A copy, because ValidateProDatabaseID writes a retrieved id back into its argument.
        std::string id = c.id;
        int asked = 0;
        // The comma expression counts the question and then yields the answer, so asked shows
        // whether the user would have been disturbed.
        const bool accepted = ValidateProDatabaseID(
            id, [&] { return ++asked, c.answer; }, [] { return std::string("FROMSERVER"); });
        // The id and the number of the answer identify the failing case. The cast is needed
        // because a scoped enum has no stream output.
        EXPECT_EQ(accepted, c.accepted) << c.id << static_cast<int>(c.answer);
        EXPECT_EQ(id, c.idAfter);
        EXPECT_EQ(asked, c.asked);
    }
    // Yes with a failing retrieval: the error reaches the dialog, which stays open.
    std::string id;
    // The retrieving lambda states its return type because its body just throws; it would
    // otherwise be deduced as void and not fit a function returning a string.
    EXPECT_EQ(Message([&] {
                  ValidateProDatabaseID(
                      id, [] { return TRetrieveAnswer::Yes; },
                      []() -> std::string { throw EOndavera("Database ID not found in config table."); });
              }),
              "Database ID not found in config table.");
    // A failed retrieval leaves the caller's id untouched, so the same question can be asked
    // again.
    EXPECT_EQ(id, "");
}

} // namespace

} // namespace ondavera
