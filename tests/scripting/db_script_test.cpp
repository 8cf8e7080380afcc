// Scripts on the own music database: its types and interfaces, with the local-mode module loaded.
#include "script_instance.h"

#include "core/lists/factory.h"
#include "core/text/datetime.h"
#include "database/database_modules.h"
#include "database/db_template.h"
#include "database/ondavera_db_forms.h"
#include "database/ondavera_schema.h"
#include "database/sql/sql.h"
#include "playlist/playlists/playlist.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Items "T1".."T3" in folder 7 of station 1, and a stored template "Hour" of two folder-7 slots.
class DBScriptTest : public ScriptTest {
protected:
    // Makes IOndaveraDB, its types and its constants known to the script compiler.
    // DBScriptWithoutModuleTest leaves this hook alone and gets "Unknown" for the same names.
    void AddModules(TModuleRegistry& registry) override { RegisterDatabaseModules(registry); }
    // Works in two stages: a plain SQL connection first creates the schema and the rows, then
    // TOndaveraDBLite opens the finished file. The base SetUp has to come first, because dir_ and
    // instance_ are used from here on.
    void SetUp() override {
        ScriptTest::SetUp();
        const std::string file = dir_.Path().string() + "/music.db";
        {
            // The block limits the life of admin and sql, so both references are gone before db_
            // connects to the same file.
            Ref<IZConnection> admin = DriverManager().GetConnection("zdbc:sqlite-3:" + file);
            RunScript(admin, OndaveraDBResource("sql_schema_lite"));
            Ref<IZStatement> sql = admin->CreateStatement();
            // The dbid row carries the same text that SetDatabaseID gets below. The schemaversion
            // row is read back by TypesConstantsAndOutParameters, which expects 11.
            sql->Execute("INSERT INTO config (name, value) VALUES ('dbid', 'DB1'), ('schemaversion', '11')");
            sql->Execute("INSERT INTO folders (idx, station, parent, name) VALUES (7, 1, NULL, 'Pop')");
            // Each round writes an item and its link to folder 7 of station 1. The number is both
            // idx and title suffix, so item 2 is "T2", and the tests rely on that pairing.
            for (int n = 1; n <= 3; ++n) {
                sql->Execute("INSERT INTO items (idx, title, xmltype) VALUES (" + std::to_string(n) + ", 'T" +
                             std::to_string(n) + "', 'Dummy')");
                sql->Execute("INSERT INTO item_folders (item, station, folder) VALUES (" + std::to_string(n) + ", 1, 7)");
            }
        }
        db_ = MakeRef<TOndaveraDBLite>(instance_.get());
        db_->SetFilename(file);
        db_->SetDatabaseID("DB1");
        db_->Connect();
        // A failed fatal assertion leaves SetUp here, before the template is stored. GoogleTest
        // then skips the test body but still calls TearDown.
        ASSERT_EQ(db_->GetState(), dsConnected);
        Ref<IDBTemplate> hour = db_->CreateTemplate();
        hour->SetName("Hour");
        Query<TDBTemplate>(hour)->AddSlot(7, true);
        Query<TDBTemplate>(hour)->AddSlot(7, false);
        // Saving under number 0 adds a new template and returns the number it was given. The
        // scripts load it by that number.
        hourID_ = db_->SaveTemplate(0, hour);
        instance_->GetDatabases()->Add(Ref<IInterface>(static_cast<IDatabase*>(db_.get())));
        // The database was appended last, so its index is the count less one: with three entries
        // it is "2". It is kept as text because the tests splice it into their script source.
        index_ = std::to_string(instance_->GetDatabases()->GetCount() - 1);
    }
    // Takes the database down in the reverse order of SetUp: out of the instance's list,
    // disconnected, then released. The base class follows last, since the database was constructed
    // with instance_.
    void TearDown() override {
        instance_->GetDatabases()->Clear();
        db_->Disconnect();
        db_ = nullptr;
        ScriptTest::TearDown();
    }

    // Shared with the scripts, which reach the same object through the database list, so a test
    // can check in C++ what a script has stored.
    Ref<TOndaveraDBLite> db_;
    int hourID_ = 0;
    std::string index_;
};

// Loads the stored template, changes a slot and the name, and saves it under 0 so that a second
// template results. The copy is loaded again before it is logged, so the values come from the
// database and not from the edited object.
TEST_F(DBScriptTest, AScriptEditsATemplateAndGeneratesAPlaylistFromIt) {
    Run("var D: IOndaveraDB; T: IDBTemplate; P: IPlaylist; I, Copy: Integer;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  T := D.LoadTemplate(" + std::to_string(hourID_) + ");\n"
        "  SystemLog(T.GetName + ' ' + IntToStr(T.GetCount));\n"
        "  T.GetItem(1).SetFixed(True);\n"
        "  T.SetName('Hour copy');\n"
        "  Copy := D.SaveTemplate(0, T);\n"
        "  T := D.LoadTemplate(Copy);\n"
        "  SystemLog(T.GetName + ' ' + IntToStr(T.GetItem(0).GetFolder) + ' ' + IntToStr(Ord(T.GetItem(1).GetFixed)));\n"
        "  P := D.GeneratePlaylist(Copy);\n"
        "  for I := 0 to P.GetCount - 1 do SystemLog(P.GetItem(I).GetTitle);\n"
        "  if (D as IOndaveraDBLite).GetFilename <> '' then SystemLog('lite');\n"
        "end.");
    const Lines lines = InfoLines();
    // Has to be fatal, as the checks below index up to lines[4]. The five lines are the original,
    // the reloaded copy, one title for each of the two slots, and "lite".
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Hour 2");
    // The 7 is the folder of slot 0; the 1 is Ord(True) for slot 1, whose fixed flag the script
    // set before saving.
    EXPECT_EQ(lines[1], "Hour copy 7 1");
    // Two different items of the folder, in the folder's rotation.
    EXPECT_TRUE(lines[2].starts_with("T") && lines[3].starts_with("T") && lines[2] != lines[3]);
    EXPECT_EQ(lines[4], "lite");
    // The copy is stored beside the original.
    EXPECT_EQ(db_->LoadTemplate(hourID_)->GetName(), "Hour");
}

TEST_F(DBScriptTest, TypesConstantsAndOutParameters) {
    // Doubled quotes are Pascal's escape, so SQL receives name='schemaversion'. A TDateTime counts
    // days, with the time as a fraction, which is why the date and the time of the slot can simply
    // be added. SplitItemID hands back all four parts through its out parameters.
    Run("var D: IOndaveraDB; R: IZResultSet; Item, Pos: Integer; Src: TDBItemSource; Slot: TDateTime;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  R := D.GetConnection.CreateStatement.ExecuteQuery('SELECT value FROM config WHERE name=''schemaversion''');\n"
        "  R.Next;\n"
        "  SystemLog(IntToStr(DBSchemaVersion) + ' ' + R.GetString(1) + ' ' + ccDB);\n"
        "  D.SplitItemID(D.GenerateItemIDPlaylist(42, EncodeDate(2024, 5, 1) + EncodeTime(13, 0, 0, 0), 3),\n"
        "    Item, Src, Slot, Pos);\n"
        "  SystemLog(IntToStr(Item) + ' ' + IntToStr(Ord(Src)) + ' ' + FormatDateTime('yyyy-mm-dd hh:nn', Slot) +\n"
        "    ' ' + IntToStr(Pos));\n"
        "  D.SplitItemID('17', Item, Src, Slot, Pos);\n"
        "  if Src = isDirect then SystemLog(IntToStr(Item) + ' direct');\n"
        "end.");
    EXPECT_EQ(InfoLines(), (Lines{"1 11 OndaveraDB", "42 1 2024-05-01 13:00 3", "17 direct"}));
    // A database of another kind does not cast.
    EXPECT_NE(Failure([&] { Run("var D: IOndaveraDB; begin D := Database(0) as IOndaveraDB; end."); }), "no failure");
}

// A query on the database's independent statement reads as every other result set of a script.
TEST_F(DBScriptTest, AnIndependentQueryReadsAsOtherResultSets) {
    // WasNull speaks of the column read last, so GetString(2) has to come directly before it;
    // reading the title first would make the test ask about the title.
    Run("var D: IOndaveraDB; P: IZPreparedStatement; R: IZResultSet;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  P := D.PrepareIndependentStatement('SELECT title, NULL FROM items WHERE idx > ? ORDER BY idx', 1);\n"
        "  P.SetInt(1, 1);\n"
        "  R := D.ExecuteIndependentQuery(P, 1);\n"
        "  while R.Next do\n"
        "  begin\n"
        "    R.GetString(2);\n"
        "    if R.WasNull then SystemLog(R.GetString(1) + ' ' + IntToStr(R.GetRow));\n"
        "  end;\n"
        "end.");
    // The bound value 1 excludes T1 through idx > 1. GetRow counts the rows of the result from 1,
    // not the item numbers, so T2 is row 1.
    EXPECT_EQ(InfoLines(), (Lines{"T2 1", "T3 2"}));
}

// CompareRows orders two rows of a scrollable result by the columns given, each up or down:
// durations as numbers (9.5 before 10, which as texts would sort the other way), NULL before a
// value, equal rows 0; the result set stays on its row. Rows outside the result, a missing
// direction and a forward-only result raise.
TEST_F(DBScriptTest, CompareRowsOrdersTwoRowsByTheColumnsGiven) {
    // Compare works on the script's global R, so the last call tests the forward-only result that
    // has replaced the scrollable one. A Col2 of 0 means a single column; otherwise both arrays
    // grow to two entries. The result set type must be set before ExecuteQuery. The rows are 1: B,
    // 9.5; 2: A, 10; 3: B, NULL, and columns count from 1, so 3 is the duration.
    Run("var D: IOndaveraDB; S: IZStatement; R: IZResultSet;\n"
        "  Cols: TIntegerDynArray; Dirs: TBooleanDynArray;\n"
        "procedure Compare(const What: string; Row1, Row2, Col1, Col2: Integer; Up1, Up2: Boolean);\n"
        "begin\n"
        "  SetLength(Cols, 1); SetLength(Dirs, 1);\n"
        "  if Col2 > 0 then\n"
        "  begin SetLength(Cols, 2); SetLength(Dirs, 2); Cols[1] := Col2; Dirs[1] := Up2; end;\n"
        "  Cols[0] := Col1; Dirs[0] := Up1;\n"
        "  try\n"
        "    SystemLog(What + ' ' + IntToStr(R.CompareRows(Row1, Row2, Cols, Dirs)));\n"
        "  except\n"
        "    on E: Exception do SystemLog(What + ': ' + E.Message);\n"
        "  end;\n"
        "end;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  S := D.GetConnection.CreateStatement;\n"
        "  S.ExecuteUpdate('UPDATE items SET artists = ''B'', duration = 9.5 WHERE idx = 1');\n"
        "  S.ExecuteUpdate('UPDATE items SET artists = ''A'', duration = 10 WHERE idx = 2');\n"
        "  S.ExecuteUpdate('UPDATE items SET artists = ''B'', duration = NULL WHERE idx = 3');\n"
        "  S.SetResultSetType(rtScrollInsensitive);\n"
        "  R := S.ExecuteQuery('SELECT idx, artists, duration, title FROM items ORDER BY idx');\n"
        "  R.MoveAbsolute(2);\n"
        "  Compare('duration', 1, 2, 3, 0, True, True);\n"
        "  Compare('duration down', 1, 2, 3, 0, False, True);\n"
        "  Compare('artist', 1, 2, 2, 0, True, True);\n"
        "  Compare('artist, duration', 1, 3, 2, 3, True, True);\n"
        "  Compare('artist, duration down', 1, 3, 2, 3, True, False);\n"
        "  Compare('null first', 3, 2, 3, 0, True, True);\n"
        "  Compare('same', 3, 3, 3, 4, True, False);\n"
        "  SystemLog('on ' + IntToStr(R.GetRow) + ' ' + R.GetString(4));\n"
        "  Compare('row 4', 1, 4, 3, 0, True, True);\n"
        "  Compare('column 5', 1, 2, 5, 0, True, True);\n"
        "  SetLength(Cols, 2); Cols[0] := 2; Cols[1] := 3; SetLength(Dirs, 1);\n"
        "  try R.CompareRows(1, 2, Cols, Dirs); except on E: Exception do SystemLog(E.Message); end;\n"
        "  R := D.GetConnection.CreateStatement.ExecuteQuery('SELECT idx FROM items');\n"
        "  Compare('forward only', 1, 2, 1, 0, True, True);\n"
        "end.");
    // Rows 1 and 3 tie on artist B, so the duration decides: 9.5 against NULL gives 1 going up and
    // -1 going down. "on 2 T2" shows that the comparisons left the cursor where MoveAbsolute(2)
    // had put it. Row 4 and column 5 each lie one past the end of three rows and four columns.
    EXPECT_EQ(InfoLines(), (Lines{"duration -1", "duration down 1", "artist 1", "artist, duration 1",
                                  "artist, duration down -1", "null first -1", "same 0", "on 2 T2",
                                  "row 4: Row 4 is not in the result set",
                                  "column 5: Column index out of range: 5",
                                  "CompareRows needs a direction for each of its 2 columns",
                                  "forward only: Operation is not allowed in FORWARD ONLY mode"}));
}

// Numbers compare as numbers on every column that holds them: the items' SERIAL number (9
// before 10) and a computed column of no declared type (95 before 1690), where texts would sort
// the other way.
TEST_F(DBScriptTest, CompareRowsOrdersIntegerAndComputedColumnsAsNumbers) {
    // Adds items 9 and 10 beside the three of SetUp, which idx >= 9 keeps out of the result.
    // Ordering by title fixes the rows: 'A' (item 9) is row 1 and 'B' (item 10) is row 2.
    Run("var D: IOndaveraDB; S: IZStatement; R: IZResultSet; Cols: TIntegerDynArray; Dirs: TBooleanDynArray;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  S := D.GetConnection.CreateStatement;\n"
        "  S.ExecuteUpdate('INSERT INTO items (idx, title, duration, xmltype) VALUES (9, ''A'', 169, ''Dummy''), '\n"
        "    + '(10, ''B'', 9.5, ''Dummy'')');\n"
        "  S.SetResultSetType(rtScrollInsensitive);\n"
        "  R := S.ExecuteQuery('SELECT idx, duration * 10 FROM items WHERE idx >= 9 ORDER BY title');\n"
        "  SetLength(Cols, 1); SetLength(Dirs, 1); Dirs[0] := True;\n"
        "  Cols[0] := 1; SystemLog('number ' + IntToStr(R.CompareRows(1, 2, Cols, Dirs)));\n"
        "  Cols[0] := 2; SystemLog('computed ' + IntToStr(R.CompareRows(1, 2, Cols, Dirs)));\n"
        "end.");
    // Row 1 holds 9 and 1690, row 2 holds 10 and 95. As numbers that gives -1 and 1; as texts "10"
    // sorts before "9" and "1690" before "95", so both signs would be reversed.
    EXPECT_EQ(InfoLines(), (Lines{"number -1", "computed 1"}));
}

// A script finds the slot the program stored with SetTimestamp, as with SetString, through the
// independent statement; a parameter index past the last placeholder raises with a clear text.
TEST_F(DBScriptTest, SetTimestampFindsAStoredSlotAndABadParameterIndexRaises) {
    Ref<IPlaylist> playlist = instance_->GetFactory()->CreatePlaylist();
    for (int n = 1; n <= 3; ++n) {
        // The bare numbers "1" to "3" name the items of SetUp directly, and the order of adding is
        // the order the script later reads by pos.
        playlist->Add(db_->CreatePlaylistItem(std::to_string(n)));
    }
    db_->SavePlaylist(EncodeDateTime(2026, 12, 16, 8, 0, 0, 0), playlist);
    // One prepared statement serves all three runs, with parameter 1 bound anew for the second.
    // SetInt(2, 1) stands outside the try block, so it has to accept the index; the error is
    // raised when the query is executed.
    Run("var D: IOndaveraDB; P: IZPreparedStatement; R: IZResultSet;\n"
        "begin\n"
        "  D := Database(" + index_ + ") as IOndaveraDB;\n"
        "  P := D.PrepareIndependentStatement('SELECT item FROM playlist WHERE slot = ? ORDER BY pos', 1);\n"
        "  P.SetTimestamp(1, EncodeDate(2026, 12, 16) + EncodeTime(8, 0, 0, 0));\n"
        "  R := D.ExecuteIndependentQuery(P, 1);\n"
        "  while R.Next do SystemLog('timestamp ' + R.GetString(1));\n"
        "  P.SetString(1, '2026-12-16 08:00:00');\n"
        "  R := D.ExecuteIndependentQuery(P, 1);\n"
        "  while R.Next do SystemLog('string ' + R.GetString(1));\n"
        "  P.SetInt(2, 1);\n"
        "  try\n"
        "    D.ExecuteIndependentQuery(P, 1);\n"
        "  except\n"
        "    on E: Exception do SystemLog(E.Message);\n"
        "  end;\n"
        "end.");
    // Finding the same three rows twice shows that the timestamp and the text '2026-12-16
    // 08:00:00' both match the slot as SavePlaylist stored it.
    EXPECT_EQ(InfoLines(), (Lines{"timestamp 1", "timestamp 2", "timestamp 3", "string 1", "string 2", "string 3",
                                  "Parameter index 2 is past the statement's last placeholder (1)"}));
}

// Without the local-mode module the own database's names are unknown to the compiler.
class DBScriptWithoutModuleTest : public ScriptTest {};

TEST_F(DBScriptWithoutModuleTest, NamesAreUnknown) {
    // One text uses a type in a declaration, the other a constant in an expression, so both kinds
    // of name are covered.
    for (const char* text : {"var D: IOndaveraDB; begin end.", "begin SystemLog(IntToStr(DBSchemaVersion)); end."}) {
        EXPECT_NE(Failure([&] { Run(text); }).find("Unknown"), std::string::npos) << text;
    }
}

} // namespace
} // namespace ondavera::test
