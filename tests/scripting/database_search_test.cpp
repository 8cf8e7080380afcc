// A script searches a database of the instance's list through IDatabase: an eldoDB library in a
// SQLite file, its hits filling the script's own playlist on the search handler's thread.
#include "script_instance.h"

#include "database/eldodb_database.h"
#include "database/sql/sql.h"

namespace ondavera::test {
namespace {

// Fills a small eldoDB library in SQLite, puts the connected database in the instance's list and
// runs a script that searches it. SearchItems hands back its handler while hits may still be
// arriving in Found, so the script polls IsActive before it reads the count or an item. What the
// script logs is all the assertions see of the search.
TEST_F(ScriptTest, AScriptSearchesADatabaseAndWaitsForTheHits) {
    Ref<TEldoDBDatabase> eldo = MakeRef<TEldoDBDatabase>(instance_.get());
    eldo->SetProtocol("sqlite-3");
    eldo->SetDatabase(dir_.Folder() + "library.db");
    eldo->Connect();
    Ref<IZStatement> sql = eldo->GetConnection()->CreateStatement();
    for (const char* statement : {
             "CREATE TABLE artists (idx INTEGER PRIMARY KEY, name VARCHAR(100))",
             "CREATE TABLE songs (idx INTEGER PRIMARY KEY, artist INTEGER, title VARCHAR(200), "
             "filename VARCHAR(255), duration BIGINT, comment VARCHAR(255), rotation INTEGER)",
             "CREATE TABLE songData (songId INTEGER NOT NULL, attribute VARCHAR(20) NOT NULL, value VARCHAR(50))",
             "INSERT INTO artists VALUES (1, 'Adele'), (2, 'Beatles')",
             "INSERT INTO songs VALUES (1, 1, 'Hello', 'music/hello.mp3', 2950000000, '', 1), "
             "(2, 2, 'Yesterday', 'music/yesterday.mp3', 1250000000, '', 1), "
             "(3, 2, 'Hello Goodbye', 'music/hello-goodbye.mp3', 2200000000, '', 1)",
         }) {
        sql->ExecuteUpdate(statement);
    }
    // The script reaches this entry as Database(2), so the list must already hold two databases
    // when it is added.
    instance_->GetDatabases()->Add(Ref<IInterface>(eldo));
    Run(R"(
var
  Found: IPlaylist;
  Search: IDatabaseSearchHandler;
  I: integer;
begin
  Found := Factory.CreatePlaylist;
  Search := Database(2).SearchItems('HELLO', Found);
  while Search.IsActive do Sleep(10);
  SystemLog(Database(2).GetCaption + ': ' + IntToStr(Found.GetCount));
  for I := 0 to Found.GetCount - 1 do
    SystemLog(Found.GetItem(I).GetTitle + ' ' + IntToStr(Found.GetItem(I).GetDuration div 10000000));
end.)");
    std::vector<std::string> lines = InfoLines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].ends_with(": 2")) << lines[0];
    // The order of the hits is left open, so the lines after the count are sorted: a digit sorts
    // before 'G', which puts Hello first. Its duration is 2950000000 div 10000000 = 295.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "Hello 295");
    EXPECT_EQ(lines[2], "Hello Goodbye 220");
    eldo->Disconnect();
}

} // namespace
} // namespace ondavera::test
