// Binary values, column descriptions and the catalogue on every driver.
#include "database/sql/metadata.h"
#include "database/sql/sql.h"

#include "sql_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondavera {
namespace {

// Selects the database each parameterised test runs on; SetUp, the type-name check and the test
// name suffix all branch on it.
enum class TDriver { SQLite, PostgreSQL, MariaDB };

class SqlCatalogueTest : public ::testing::TestWithParam<TDriver> {
protected:
    // Drops cat_items before creating it because the PostgreSQL and MariaDB servers are shared, so
    // a table from the previous test may still be there.
    void SetUp() override {
        if (GetParam() == TDriver::SQLite) {
            connection_ = DriverManager().GetConnection("zdbc:sqlite:" + dir_.Folder() + "catalogue.db");
        } else {
            connection_ = DriverManager().GetConnectionFromInfo(GetParam() == TDriver::MariaDB ? test::MariaDBInfo()
                                                                                               : test::PostgresInfo());
        }
        // PostgreSQL has no BLOB type, so the binary column is BYTEA there and BLOB on the other
        // two.
        const char* binary = GetParam() == TDriver::PostgreSQL ? "BYTEA" : "BLOB";
        Exec("DROP TABLE IF EXISTS cat_items");
        Exec(std::string("CREATE TABLE cat_items (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR(30), data ") + binary +
             ")");
    }
    void Exec(const std::string& sql) { connection_->CreateStatement()->Execute(sql); }

    // Declared before connection_, so it is destroyed after it and the SQLite file's folder
    // outlives the connection.
    test::TTempDir dir_;
    Ref<IZConnection> connection_;
};

TEST_P(SqlCatalogueTest, EveryByteValueRoundTripsThroughABinaryParameter) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // Doubling gives 512 bytes, with NUL at offsets 0 and 256, so a driver that stops at the first
    // NUL would return nothing.
    bytes += bytes; // a NUL in the middle and at both ends of runs
    Ref<IZPreparedStatement> insert = connection_->PrepareStatement("INSERT INTO cat_items (id, data) VALUES (?, ?)");
    insert->SetInt(1, 1);
    insert->SetBytes(2, bytes);
    insert->ExecuteUpdatePrepared();
    insert->SetInt(1, 2);
    insert->SetBytes(2, "");
    insert->ExecuteUpdatePrepared();
    insert->SetInt(1, 3);
    insert->SetNull(2);
    insert->ExecuteUpdatePrepared();
    Ref<IZResultSet> rows = connection_->CreateStatement()->ExecuteQuery("SELECT data FROM cat_items ORDER BY id");
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetBytes(1), bytes);
    ASSERT_TRUE(rows->Next());
    // An empty value and NULL both read as "" through GetBytes; only IsNull tells row 2 from row
    // 3.
    EXPECT_FALSE(rows->IsNull(1));
    EXPECT_EQ(rows->GetBytes(1), "");
    ASSERT_TRUE(rows->Next());
    EXPECT_TRUE(rows->IsNull(1));
    EXPECT_EQ(rows->GetBytes(1), "");
}

TEST_P(SqlCatalogueTest, ResultsNameTheirColumnsAndTypes) {
    // The table is empty here: names and types must come from the result's description, not from a
    // row.
    Ref<IZResultSet> rows = connection_->CreateStatement()->ExecuteQuery("SELECT id, title AS label, data FROM cat_items");
    ASSERT_EQ(rows->GetColumnCount(), 3);
    EXPECT_EQ(rows->GetColumnName(1), "id");
    EXPECT_EQ(rows->GetColumnName(2), "label");
    if (GetParam() != TDriver::MariaDB) { // the MariaDB driver does not name its column types
        EXPECT_EQ(SQLTypeOfName(rows->GetColumnTypeName(1)), TZSQLType::stInteger);
        EXPECT_EQ(SQLTypeOfName(rows->GetColumnTypeName(2)), TZSQLType::stString);
        EXPECT_EQ(SQLTypeOfName(rows->GetColumnTypeName(3)), TZSQLType::stBinaryStream);
    }
    // A column number past the last gives an empty name instead of an exception.
    EXPECT_EQ(rows->GetColumnName(4), "");
}

TEST_P(SqlCatalogueTest, CatalogueListsTablesColumnsAndKeysByBoundNames) {
    Exec("DROP TABLE IF EXISTS cat_other");
    Exec("CREATE TABLE cat_other (x INTEGER)");
    std::vector<std::string> tables;
    // The backslash makes the underscore literal; a bare one would match any single character. The
    // empty type list means no filter by type.
    Ref<IZResultSet> r = GetTables(*connection_, "", "cat\\_%", {});
    while (r->Next()) {
        tables.push_back(r->GetString(3) + " " + r->GetString(4));
    }
    EXPECT_EQ(tables, (std::vector<std::string>{"cat_items TABLE", "cat_other TABLE"}));
    EXPECT_FALSE(GetTables(*connection_, "", "cat_items", {"VIEW"})->Next());
    // A pattern is a value: a quote in it finds nothing and breaks nothing.
    EXPECT_FALSE(GetTables(*connection_, "", "x' OR '1'='1", {})->Next());
    EXPECT_FALSE(GetColumns(*connection_, "", "cat_items') --", "")->Next());

    std::vector<std::string> columns;
    r = GetColumns(*connection_, "", "cat_items", "");
    while (r->Next()) {
        columns.push_back(r->GetString(4) + " " + r->GetString(5) + " " + r->GetString(18) + " " + r->GetString(17));
    }
    // Each entry is name, type code, nullability and position. BYTEA and BLOB must both give 17,
    // so the expected list is the same on every driver.
    EXPECT_EQ(columns, (std::vector<std::string>{"id 4 NO 1", "title 9 YES 2", "data 17 YES 3"}));
    r = GetPrimaryKeys(*connection_, "", "cat_items");
    ASSERT_TRUE(r->Next());
    EXPECT_EQ(r->GetString(4), "id");
    EXPECT_EQ(r->GetInt(5), 1);
    EXPECT_FALSE(r->Next());
    // SetUp only replaces cat_items, so this table would stay on the shared servers.
    Exec("DROP TABLE cat_other");
}

// The dialect's own quote character is doubled inside a name. In a string the backslash is doubled
// for MySQL only, where it is an escape character by default.
TEST(SqlCatalogue, IdentifiersAndLiteralsAreQuotedForTheirDialect) {
    EXPECT_EQ(QuoteIdentifier(TZDialect::PostgreSQL, "a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QuoteIdentifier(TZDialect::MySQL, "a`b"), "`a``b`");
    EXPECT_EQ(QuoteString(TZDialect::PostgreSQL, "it's\\"), "'it''s\\'");
    EXPECT_EQ(QuoteString(TZDialect::MySQL, "it's\\"), "'it''s\\\\'");
    // The explicit length keeps the NUL and the "b"; built from the plain literal, the string
    // would end after "a" and be a valid name.
    EXPECT_THROW(QuoteIdentifier(TZDialect::SQLite, std::string("a\0b", 3)), EZSQLException);
    EXPECT_EQ(SQLTypeOfName("VARCHAR(40)"), TZSQLType::stString);
    EXPECT_EQ(SQLTypeOfName("MEDIUMINTEGER"), TZSQLType::stInteger); // by SQLite's affinity rule
    // The name contains "int", so a bare search for that text would wrongly report an integer.
    EXPECT_EQ(SQLTypeOfName("interval"), TZSQLType::stUnknown);
    EXPECT_EQ(SQLTypeOfName("geometry"), TZSQLType::stUnknown);
}

// The lambda supplies readable test name suffixes in place of the default index.
INSTANTIATE_TEST_SUITE_P(Drivers, SqlCatalogueTest,
                         ::testing::Values(TDriver::SQLite, TDriver::PostgreSQL, TDriver::MariaDB),
                         [](const ::testing::TestParamInfo<TDriver>& info) {
                             return info.param == TDriver::SQLite       ? std::string("SQLite")
                                    : info.param == TDriver::PostgreSQL ? std::string("PostgreSQL")
                                                                        : std::string("MariaDB");
                         });

} // namespace
} // namespace ondavera
