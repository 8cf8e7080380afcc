// Scripts that run their own SQL through the driver manager and the SQL databases' connections.
#include "script_instance.h"

#include "../database/sql_test_support.h"
#include "database/zeos_database.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Three tests share this one script, so SQLite, PostgreSQL and MariaDB must all give the same two
// log lines; only the URL and the user differ between them.
class SQLScriptTest : public ScriptTest {
protected:
    // Creates a table, inserts 1,000 bound rows in a transaction, rolls one more back and reads
    // the rows back; logs what it found.
    void RunRoundTrip(const std::string& url, const std::string& user) {
        // The URL and user are pasted into single-quoted Pascal literals, so neither may contain a
        // quote. Dropping the table first lets the script run again on a server where an earlier
        // run stopped halfway. Autocommit goes off only after the CREATE, so the 1,000 inserts
        // form one transaction and the insert after the commit belongs to the next one. Each name
        // holds a lone quote, as in row '7, which would end an SQL literal early if the value were
        // pasted into the statement and not bound.
        Run("var C: IZConnection; P: IZPreparedStatement; R: IZResultSet; I, N, Sum: Integer;\n"
            "begin\n"
            "  C := ZeosDriverManager.GetConnectionWithLogin('" + url + "', '" + user + "', '');\n"
            "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_rows');\n"
            "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_rows (id INTEGER, name VARCHAR(40))');\n"
            "  C.SetAutoCommit(False);\n"
            "  P := C.PrepareStatement('INSERT INTO script_rows (id, name) VALUES (?, ?)');\n"
            "  for I := 1 to 1000 do begin\n"
            "    P.SetInt(1, I);\n"
            "    P.SetString(2, 'row ''' + IntToStr(I));\n"
            "    P.ExecuteUpdatePrepared;\n"
            "  end;\n"
            "  C.Commit;\n"
            "  P.SetInt(1, 5000);\n"
            "  P.ExecuteUpdatePrepared;\n"
            "  C.Rollback;\n"
            "  C.SetAutoCommit(True);\n"
            "  R := C.CreateStatement.ExecuteQuery('SELECT id, name FROM script_rows ORDER BY id');\n"
            "  N := 0; Sum := 0;\n"
            "  while R.Next do begin\n"
            "    Inc(N); Sum := Sum + R.GetInt(1);\n"
            "    if R.GetString(2) <> 'row ''' + IntToStr(R.GetInt(1)) then SystemLog('wrong ' + R.GetString(2));\n"
            "  end;\n"
            "  SystemLog(IntToStr(N) + ' rows, sum ' + IntToStr(Sum));\n"
            "  C.CreateStatement.ExecuteUpdate('DROP TABLE script_rows');\n"
            "  C.Close;\n"
            "  if C.IsClosed then SystemLog('closed');\n"
            "end.");
        // The ids 1 to 1000 add up to 1000 * 1001 / 2 = 500500. Had the row with id 5000 survived
        // the rollback, the line would read 1001 rows, sum 505500. A name that came back changed
        // would add a "wrong" line and fail the comparison too.
        EXPECT_EQ(InfoLines(), (Lines{"1000 rows, sum 500500", "closed"}));
    }
};

TEST_F(SQLScriptTest, BoundRowsRoundTripOnSQLite) {
    RunRoundTrip("zdbc:sqlite:" + dir_.Path().string() + "/script.db", "");
}

TEST_F(SQLScriptTest, BoundRowsRoundTripOnPostgreSQL) {
    const TZConnectionInfo info = PostgresInfo();
    RunRoundTrip("zdbc:" + info.Protocol + "://" + info.Host + ":" + std::to_string(info.Port) + "/" + info.Database,
                 info.User);
}

TEST_F(SQLScriptTest, BoundRowsRoundTripOnMariaDB) {
    const TZConnectionInfo info = MariaDBInfo();
    // No port goes into this URL, unlike the PostgreSQL one, so info.Port has no effect here.
    RunRoundTrip("zdbc:" + info.Protocol + "://" + info.Host + "/" + info.Database, info.User);
}

// An SQL database on an SQLite file.
class TSQLiteDatabase final : public TBaseZeosDatabase {
public:
    TSQLiteDatabase(IInstanceData* instance, std::string file) : TBaseZeosDatabase(instance), file_(std::move(file)) {}
    std::string GetUniqueID() override { return "sqlite"; }

protected:
    // Only the opening of the connection is supplied here; Connect, the state and ExecuteSQL come
    // from the base class, which works with the Connection set here.
    void DoConnect() override { Connection = DriverManager().GetConnection("zdbc:sqlite:" + file_); }

private:
    std::string file_;
};

TEST_F(SQLScriptTest, AScriptWorksOnAnSQLDatabasesOwnConnection) {
    Ref<TSQLiteDatabase> database = MakeRef<TSQLiteDatabase>(instance_.get(), dir_.Path().string() + "/own.db");
    instance_->GetDatabases()->Add(Ref<IInterface>(static_cast<IDatabase*>(database.get())));
    // The index is worked out from the count because the list need not start empty: the last test
    // finds a database at index 0 that is not an SQL one. With one entry already there, the count
    // is 2 and the script asks for Database(1).
    const std::string index = std::to_string(instance_->GetDatabases()->GetCount() - 1);
    // Casting succeeds while disconnected; the connection does not.
    EXPECT_NE(Failure([&] { Run("begin (Database(" + index + ") as ISQLDatabase).GetConnection; end."); })
                  .find("Not connected."),
              std::string::npos);
    database->Connect();
    ASSERT_EQ(database->GetState(), dsConnected);
    // The table is made through the database object and not by the script, so the script's INSERT
    // can only succeed if both work on the same file.
    database->ExecuteSQL("CREATE TABLE shows (name VARCHAR(20))");
    // The script's statements run on the database's own connection, under its lock.
    Run("var C: IZConnection; S: IZStatement; P: IZPreparedStatement; R: IZResultSet;\n"
        "begin\n"
        "  C := (Database(" + index + ") as ISQLDatabase).GetConnection;\n"
        "  P := C.PrepareStatement('INSERT INTO shows VALUES (?)');\n"
        "  P.SetString(1, 'Morning'); P.ExecuteUpdatePrepared;\n"
        "  P.SetString(1, 'Night'); P.ExecuteUpdatePrepared;\n"
        "  S := C.CreateStatement; S.AddBatch('INSERT INTO shows VALUES (''Noon'')'); S.ExecuteBatch;\n"
        "  R := C.CreateStatement.ExecuteQuery('SELECT name FROM shows ORDER BY name');\n"
        "  while R.Next do SystemLog(R.GetString(1));\n"
        "  R := C.GetMetadata.GetColumns('', '', 'shows', '');\n"
        "  while R.Next do SystemLog('column ' + R.GetString(4) + ' ' + R.GetMetadata.GetColumnName(4));\n"
        "end.");
    // The names come back sorted, not in insertion order: Noon was added last through the batch,
    // and Night precedes it because "i" sorts before "o". The last line joins the value of the
    // fourth metadata column, the table's column "name", with that column's own heading,
    // COLUMN_NAME. The table has one column, so there is one such line.
    EXPECT_EQ(InfoLines(), (Lines{"Morning", "Night", "Noon", "column name COLUMN_NAME"}));
    database->Disconnect();
}

TEST_F(SQLScriptTest, DriverManagerIsOneObjectAndFailuresReachTheScript) {
    Run("begin if ZeosDriverManager = ZeosDriverManager then SystemLog('same'); end.");
    EXPECT_EQ(InfoLines(), (Lines{"same"}));
    // A database that is not an SQL database does not cast.
    EXPECT_NE(Failure([&] { Run("var D: ISQLDatabase; begin D := Database(0) as ISQLDatabase; end."); }),
              "no failure");
    // The protocol is the part between the first two colons. Only a fragment of the message is
    // looked for, so the text around it may differ.
    EXPECT_NE(Failure([&] { Run("begin ZeosDriverManager.GetConnection('zdbc:nosuch:x'); end."); })
                  .find("Unsupported protocol: nosuch"),
              std::string::npos);
    // The SQL text fails on the server, and the script sees the driver's message.
    EXPECT_NE(Failure([&] {
                  // SQLite creates f.db when it is opened, so the connection succeeds and the
                  // failure comes from the query on the empty database.
                  Run("begin ZeosDriverManager.GetConnection('zdbc:sqlite:" + dir_.Path().string() +
                      "/f.db').CreateStatement.ExecuteQuery('SELECT * FROM missing_table'); end.");
              }).find("missing_table"),
              std::string::npos);
}

} // namespace
} // namespace ondavera::test
