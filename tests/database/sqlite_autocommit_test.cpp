// An SQLite connection switched back to auto-commit ends the transaction it left open by
// committing it, as the other drivers do: nothing written in it is lost.
#include "database/sql/sql.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

TEST(SQLiteAutoCommit, SwitchingBackCommitsTheOpenTransaction) {
    test::TTempDir dir;
    const std::string url = "zdbc:sqlite-3:" + dir.Folder() + "auto.db";
    Ref<IZConnection> connection = DriverManager().GetConnection(url);
    Ref<IZConnection> other = DriverManager().GetConnection(url);
    auto exec = [&](const std::string& sql) { connection->CreateStatement()->Execute(sql); };
    auto count = [&] {
        Ref<IZResultSet> rows = other->CreateStatement()->ExecuteQuery("SELECT COUNT(*) FROM t");
        rows->Next();
        return rows->GetInt(1);
    };
    exec("CREATE TABLE t (i INTEGER)");
    // Already on: switching on again changes nothing.
    connection->SetAutoCommit(true);
    EXPECT_TRUE(connection->GetAutoCommit());

    connection->SetAutoCommit(false);
    EXPECT_FALSE(connection->GetAutoCommit());
    exec("BEGIN");
    exec("INSERT INTO t (i) VALUES (1)");
    exec("INSERT INTO t (i) VALUES (2)");
    ASSERT_EQ(count(), 0) << "not visible before the commit";
    connection->SetAutoCommit(true);
    EXPECT_TRUE(connection->GetAutoCommit());
    EXPECT_EQ(count(), 2);
    // From now on every statement stands on its own.
    exec("INSERT INTO t (i) VALUES (3)");
    EXPECT_EQ(count(), 3);

    // A closed and reopened file still holds them.
    connection->Close();
    other->Close();
    Ref<IZConnection> reopened = DriverManager().GetConnection(url);
    Ref<IZResultSet> rows = reopened->CreateStatement()->ExecuteQuery("SELECT SUM(i) FROM t");
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), 6);
}

} // namespace
} // namespace ondavera
