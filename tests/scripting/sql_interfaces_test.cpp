// Every SQL interface scripts have, each exercised by a script against SQLite and PostgreSQL; the
// expected lines are worked out from the tables the scripts create.
#include "script_instance.h"

#include "../database/sql_test_support.h"

namespace ondavera::test {
namespace {

using Lines = std::vector<std::string>;

// Second half of a test's parameter pair. It picks the URL, the column types put into the script,
// and which of a case's two expectations applies. The test body asks whether the engine is SQLite
// and treats the other value as PostgreSQL, so a third value would fall into the PostgreSQL branch
// unless those choices are changed too. MariaDB is not in this list; its tests stand at the end
// with scripts in its own dialect or expected lines of their own.
enum class TEngine { SQLite, PostgreSQL };

// One script with an expectation for either engine. The rows of kCases fill this aggregate by
// position, so a field moved or inserted here shifts the values of the rows. The script is shared
// and what differs between the engines is confined to placeholders and to the expected lines;
// where SQL exists on one engine alone, the script itself asks GetDatabaseProductName first. The
// pointers refer to string literals, so copies of a case made by GoogleTest stay valid.
struct TCase {
    // Becomes part of the test's name, so it has to be unique among the rows and made of letters,
    // digits or underscores, as GoogleTest demands of parameter names. "Batches" gives
    // BatchesOnSQLite and BatchesOnPostgreSQL.
    const char* name;
    // %CONNECT% opens C; %BLOB% is the engine's binary column type, %SERIAL% its numbered key.
    const char* script;
    // Compared in full and in order, also when a failure text is set: then these are the lines
    // logged before the script failed. ResultSetMetadata logs eleven lines before GetColumnName(4)
    // raises. An empty list demands that nothing was logged, as in Sequence, where CreateSequence
    // fails ahead of the first SystemLog. The numbers can be worked out from the script: in
    // BlobRoundTrip the text is #0, #1, #255, a letter, a quote, a backslash and #0, hence
    // "updated 7".
    Lines sqlite;     // the lines logged, or
    // Null means that the script has to reach its end. An error the script catches with its own
    // except clause is not a failure in this sense; its message shows up among the lines, such as
    // "Column not found: title".
    const char* sqliteFailure; // a text the script's failure holds
    // Kept apart from the SQLite lines even when both are equal, so that one engine's answer can
    // change alone. In ConnectionSettings both engines report level 1 after tiReadUncommitted, but
    // after tiReadCommitted PostgreSQL reports level 2 and SQLite level 4. May hold %CATALOG% and
    // %USER%, which the test fills in because they depend on the server in use.
    Lines postgres;
    // Independent of the SQLite failure: Notification fails on SQLite and runs through here, while
    // Sequence fails on both for different reasons. There PostgreSQL first logs three lines; then
    // SetName passes a name holding a quote and a second statement, and GetNextValue ends with the
    // server's "invalid name syntax", which shows that the whole text was taken as one name.
    const char* postgresFailure;
};

// A parent table with a two-column key and a child pointing to it.
constexpr const char* kForeignKeysScript =
     "var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet; N: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_fk_child');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_fk_parent');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_fk_parent (id INTEGER NOT NULL, part INTEGER NOT NULL, '\n"
     "    + 'PRIMARY KEY (id, part))');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_fk_child (n INTEGER, pid INTEGER, ppart INTEGER, '\n"
     "    + 'CONSTRAINT script_fk FOREIGN KEY (pid, ppart) REFERENCES script_fk_parent (id, part) ON DELETE CASCADE)');\n"
     "  M := C.GetMetadata;\n"
     "  R := M.GetImportedKeys('', '', 'script_fk_child');\n"
     "  while R.Next do\n"
     "    SystemLog(R.GetString(3) + '.' + R.GetString(4) + ' <- ' + R.GetString(7) + '.' + R.GetString(8) + ' '\n"
     "      + R.GetString(9) + ' ' + R.GetString(10) + ' ' + R.GetString(11) + ' ' + R.GetString(14));\n"
     "  N := 0; R := M.GetExportedKeys('', '', 'script_fk_parent');\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('exported ' + IntToStr(N));\n"
     "  N := 0; R := M.GetImportedKeys('', '', 'script_fk_parent');\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('imported by the parent ' + IntToStr(N));\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE script_fk_child');\n"
     "end.";

// Scripts that create tables drop them first, and routines are made with CREATE OR REPLACE,
// because a database that outlives the run may still hold them and a plain CREATE would then fail.
// Batches shows how the lines are derived: rows 1 and 2 become 11 and 12, then 100, 200 and 300
// are added, which gives "sum 623 of 5". The row 9999 was cleared from the batch, and 7 was set
// but not added until ExecuteUpdatePrepared. In the failing batch 3 is stored, the second
// statement fails and 5 is not run, hence "after failure 1".
const TCase kCases[] = {
    {"TableMetadata",
     "var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet; T: TStringDynArray; N: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_meta');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS \"odd''name\"');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_meta (id INTEGER NOT NULL PRIMARY KEY, '\n"
     "    + 'name VARCHAR(40), data %BLOB%)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE \"odd''name\" (x INTEGER)');\n"
     "  M := C.GetMetadata;\n"
     "  SystemLog(M.GetDatabaseProductName);\n"
     "  R := M.GetTables('', '', 'script_meta', T);\n"
     "  while R.Next do SystemLog(R.GetString(3) + ' ' + R.GetString(4));\n"
     "  SetLength(T, 1); T[0] := 'VIEW'; N := 0;\n"
     "  R := M.GetTables('', '', 'script_meta', T);\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('views ' + IntToStr(N));\n"
     "  R := M.GetColumns('', '', 'script_meta', '');\n"
     "  while R.Next do\n"
     "    SystemLog(R.GetString(4) + ' ' + IntToStr(R.GetInt(5)) + ' ' + R.GetString(18) + ' ' + R.GetString(17));\n"
     "  R := M.GetColumns('', '', 'script_meta', 'na%');\n"
     "  while R.Next do SystemLog('like ' + R.GetString(R.FindColumn('COLUMN_NAME')));\n"
     "  R := M.GetPrimaryKeys('', '', 'script_meta');\n"
     "  while R.Next do SystemLog('key ' + R.GetString(4) + ' ' + R.GetString(5));\n"
     "  R := M.GetColumns('', '', 'odd''name', '');\n"
     "  while R.Next do SystemLog(R.GetString(3) + ': ' + R.GetString(4));\n"
     "  if M.GetConnection = C then SystemLog('same connection');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE \"odd''name\"');\n"
     "end.",
     {"SQLite", "script_meta TABLE", "views 0", "id 4 NO 1", "name 9 YES 2", "data 17 YES 3", "like name",
      "key id 1", "odd'name: x", "same connection"},
     nullptr,
     {"PostgreSQL", "script_meta TABLE", "views 0", "id 4 NO 1", "name 9 YES 2", "data 17 YES 3", "like name",
      "key id 1", "odd'name: x", "same connection"},
     nullptr},
    {"ResultSetMetadata",
     "var C: IZConnection; M: IZResultSetMetadata; R: IZResultSet; I: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_rsm');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_rsm (id INTEGER, title VARCHAR(20), added TIMESTAMP)');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT id, title AS label, added FROM script_rsm');\n"
     "  M := R.GetMetadata;\n"
     "  SystemLog(IntToStr(M.GetColumnCount));\n"
     "  for I := 1 to M.GetColumnCount do\n"
     "    SystemLog(M.GetColumnName(I) + ' ' + IntToStr(Ord(M.GetColumnType(I))));\n"
     "  if M.GetColumnType(3) = stTimestamp then SystemLog('timestamp');\n"
     "  SystemLog(IntToStr(R.FindColumn('LABEL')) + ' ' + IntToStr(R.FindColumn('missing')));\n"
     "  C.CreateStatement.ExecuteUpdate('INSERT INTO script_rsm VALUES (7, ''Jazz'', NULL)');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT id, title AS label, added FROM script_rsm');\n"
     "  R.Next;\n"
     "  if R.IsNullByName('added') then SystemLog(IntToStr(R.GetIntByName('ID')) + ' ' + R.GetStringByName('label'));\n"
     "  try R.GetStringByName('title'); except on E: Exception do SystemLog(E.Message); end;\n"
     "  for I := 1 to 3 do\n"
     "    SystemLog(BoolToStr(M.IsSigned(I), True) + ' ' + BoolToStr(M.IsCaseSensitive(I), True) + ' '\n"
     "      + BoolToStr(M.IsSearchable(I), True) + ' ' + BoolToStr(M.IsCurrency(I), True));\n"
     "  M.GetColumnName(4);\n"
     "end.",
     {"3", "id 4", "label 9", "added 14", "timestamp", "2 0", "7 Jazz", "Column not found: title",
      "True False True False", "False True True False", "False False True False"},
     "Column index out of range: 4",
     {"3", "id 4", "label 9", "added 14", "timestamp", "2 0", "7 Jazz", "Column not found: title",
      "True False True False", "False True True False", "False False True False"},
     "Column index out of range: 4"},
    // Where each column of a query comes from, and what the catalogue says of it; a computed
    // column comes from nowhere.
    {"ResultColumnOrigins",
     "var C: IZConnection; M: IZResultSetMetadata; R: IZResultSet; I: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_origin');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_origin (id %SERIAL%, '\n"
     "    + 'price NUMERIC(8, 2) NOT NULL DEFAULT 1.5, name VARCHAR(20))');\n"
     "  C.CreateStatement.ExecuteUpdate('INSERT INTO script_origin (price, name) VALUES (2, ''x'')');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT id, price AS cost, name, 1 + 1 AS two FROM script_origin');\n"
     "  M := R.GetMetadata;\n"
     "  for I := 1 to 4 do\n"
     "    SystemLog(M.GetColumnName(I) + ' ' + M.GetTableName(I) + ' ' + M.GetSchemaName(I) + ' '\n"
     "      + IntToStr(M.GetPrecision(I)) + ' ' + IntToStr(M.GetScale(I)) + ' ' + IntToStr(Ord(M.IsNullable(I))) + ' '\n"
     "      + BoolToStr(M.IsAutoIncrement(I), True) + ' ' + BoolToStr(M.HasDefaultValue(I), True) + ' ['\n"
     "      + M.GetDefaultValue(I) + ']');\n"
     "  SystemLog(M.GetCatalogName(2));\n"
     "end.",
     {"id script_origin  0 0 1 True False []", "cost script_origin  8 2 0 False True [1.5]",
      "name script_origin  20 0 1 False False []", "two   0 0 2 False False []", "%CATALOG%"},
     nullptr,
     {"id script_origin public 32 0 0 True True [nextval('script_origin_id_seq'::regclass)]",
      "cost script_origin public 8 2 0 False True [1.5]", "name script_origin public 20 0 1 False False []",
      "two   0 0 2 False False []", "%CATALOG%"},
     nullptr},
    {"BlobRoundTrip",
     "var C: IZConnection; P: IZPreparedStatement; R: IZResultSet; B, Back: IZBlob; S: string;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_blob');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_blob (id INTEGER, data %BLOB%)');\n"
     "  C.CreateStatement.ExecuteUpdate('INSERT INTO script_blob VALUES (1, NULL)');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT data FROM script_blob');\n"
     "  R.Next;\n"
     "  B := R.GetBlob(1);\n"
     "  if B.IsEmpty and not B.IsUpdated then SystemLog('empty');\n"
     "  S := #0 + #1 + #255 + 'a''\\' + #0;\n"
     "  B.SetString(S);\n"
     "  if B.IsUpdated then SystemLog('updated ' + IntToStr(B.Length));\n"
     "  P := C.PrepareStatement('UPDATE script_blob SET data = ? WHERE id = ?');\n"
     "  P.SetBlob(1, stBinaryStream, B.Clone);\n"
     "  P.SetInt(2, 1);\n"
     "  SystemLog('changed ' + IntToStr(P.ExecuteUpdatePrepared));\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT data FROM script_blob WHERE id = 1');\n"
     "  R.Next;\n"
     "  Back := R.GetBlob(1);\n"
     "  if Back.GetString = S then SystemLog('same ' + IntToStr(Back.Length));\n"
     "  Back.Clear;\n"
     "  if Back.IsEmpty then SystemLog('cleared');\n"
     "end.",
     {"empty", "updated 7", "changed 1", "same 7", "cleared"},
     nullptr,
     {"empty", "updated 7", "changed 1", "same 7", "cleared"},
     nullptr},
    {"StreamGetters",
     "var C: IZConnection; P: IZPreparedStatement; R: IZResultSet; S, Got: string; N: Integer;\n"
     "  Src: TStringStream; St: TStream; M: TMemoryStream;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_stream');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_stream (id INTEGER, data %BLOB%, note VARCHAR(20))');\n"
     "  S := 'a' + #0 + #200 + #255 + 'z';\n"
     "  Src := TStringStream.Create(S);\n"
     "  P := C.PrepareStatement('INSERT INTO script_stream VALUES (?, ?, ?)');\n"
     "  P.SetInt(1, 1); P.SetBinaryStream(2, Src); P.SetString(3, 'Grüße');\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  Src.Free;\n"
     "  C.CreateStatement.ExecuteUpdate('INSERT INTO script_stream VALUES (2, NULL, NULL)');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT data, note FROM script_stream ORDER BY id');\n"
     "  R.Next;\n"
     "  St := R.GetBinaryStream(1);\n"
     "  SystemLog('size ' + IntToStr(St.Size) + ' at ' + IntToStr(St.Position));\n"
     "  N := St.Read(Got, 10);\n"
     "  if Got = S then SystemLog('read ' + IntToStr(N) + ': ' + IntToStr(Ord(Got[2])) + ' ' + IntToStr(Ord(Got[3]))\n"
     "    + ' ' + IntToStr(Ord(Got[4])));\n"
     "  St.Free;\n"
     "  M := TMemoryStream.Create;\n"
     "  St := R.GetBlob(1).GetStream;\n"
     "  M.CopyFrom(St, 0);\n"
     "  St.Free;\n"
     "  M.Position := 0;\n"
     "  M.Read(Got, M.Size);\n"
     "  if Got = S then SystemLog('copied ' + IntToStr(M.Size));\n"
     "  M.Free;\n"
     "  St := R.GetBinaryStreamByName('DATA');\n"
     "  SystemLog('by name ' + IntToStr(St.Size));\n"
     "  St.Free;\n"
     "  St := R.GetAsciiStreamByName('note');\n"
     "  St.Read(Got, St.Size);\n"
     "  SystemLog('text ' + Got);\n"
     "  St.Free;\n"
     "  R.Next;\n"
     "  St := R.GetBinaryStream(1);\n"
     "  if (St = nil) and R.WasNull then SystemLog('nil');\n"
     "  St := R.GetUnicodeStream(2);\n"
     "  if St = nil then SystemLog('nil text');\n"
     "end.",
     {"size 5 at 0", "read 5: 0 200 255", "copied 5", "by name 5", "text Grüße", "nil", "nil text"},
     nullptr,
     {"size 5 at 0", "read 5: 0 200 255", "copied 5", "by name 5", "text Grüße", "nil", "nil text"},
     nullptr},
    {"Batches",
     "var C: IZConnection; S: IZStatement; P: IZPreparedStatement; R: IZResultSet; A: TIntegerDynArray; I: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_batch');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_batch (v INTEGER)');\n"
     "  S := C.CreateStatement;\n"
     "  S.AddBatch('INSERT INTO script_batch VALUES (1)');\n"
     "  S.AddBatch('INSERT INTO script_batch VALUES (2)');\n"
     "  S.AddBatch('UPDATE script_batch SET v = v + 10');\n"
     "  A := S.ExecuteBatch;\n"
     "  SystemLog(IntToStr(Length(A)) + ': ' + IntToStr(A[0]) + ' ' + IntToStr(A[1]) + ' ' + IntToStr(A[2]));\n"
     "  SystemLog('again ' + IntToStr(Length(S.ExecuteBatch)));\n"
     "  P := C.PrepareStatement('INSERT INTO script_batch VALUES (?)');\n"
     "  P.SetInt(1, 9999); P.AddBatchPrepared; P.ClearBatch;\n"
     "  for I := 1 to 3 do begin P.SetInt(1, I * 100); P.AddBatchPrepared; end;\n"
     "  P.SetInt(1, 7);\n"
     "  A := P.ExecuteBatch;\n"
     "  SystemLog(IntToStr(Length(A)) + ' rows');\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT SUM(v), COUNT(*) FROM script_batch');\n"
     "  R.Next;\n"
     "  SystemLog('sum ' + R.GetString(1) + ' of ' + R.GetString(2));\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT COUNT(*) FROM script_batch WHERE v = 7');\n"
     "  R.Next;\n"
     "  SystemLog('sevens ' + R.GetString(1));\n"
     "  S.AddBatch('INSERT INTO script_batch VALUES (3)');\n"
     "  S.AddBatch('INSERT INTO no_such_table VALUES (4)');\n"
     "  S.AddBatch('INSERT INTO script_batch VALUES (5)');\n"
     "  try S.ExecuteBatch; except SystemLog('failed'); end;\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT COUNT(*) FROM script_batch WHERE v IN (3, 5)');\n"
     "  R.Next;\n"
     "  SystemLog('after failure ' + R.GetString(1) + ', left ' + IntToStr(Length(S.ExecuteBatch)));\n"
     "end.",
     {"3: 1 1 2", "again 0", "3 rows", "sum 623 of 5", "sevens 1", "failed", "after failure 1, left 0"},
     nullptr,
     {"3: 1 1 2", "again 0", "3 rows", "sum 623 of 5", "sevens 1", "failed", "after failure 1, left 0"},
     nullptr},
    {"Sequence",
     "var C: IZConnection; Q: IZSequence; R: IZResultSet;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  Q := C.CreateSequence('it''s', 10);\n"
     "  SystemLog(Q.GetNextValueSQL + ' ' + IntToStr(Q.GetBlockSize));\n"
     "  C.CreateStatement.Execute('DROP SEQUENCE IF EXISTS script_seq');\n"
     "  C.CreateStatement.Execute('CREATE SEQUENCE script_seq START 5');\n"
     "  Q.SetName('script_seq');\n"
     "  SystemLog(IntToStr(Q.GetNextValue) + ' ' + IntToStr(Q.GetNextValue) + ' ' + IntToStr(Q.GetCurrentValue));\n"
     "  R := Q.GetConnection.CreateStatement.ExecuteQuery(Q.GetNextValueSQL);\n"
     "  R.Next;\n"
     "  SystemLog(Q.GetName + ' ' + R.GetString(1));\n"
     "  Q.SetName('script_seq''; DROP TABLE x; --');\n"
     "  Q.GetNextValue;\n"
     "end.",
     {},
     "Sequences are not supported by SQLite",
     {"SELECT nextval('it''s') 10", "5 6 6", "script_seq 7"},
     "invalid name syntax"},
    {"CallableStatement",
     "var C: IZConnection; P: IZCallableStatement; R: IZResultSet;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  P := C.PrepareCall('script_add');\n"
     "  C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION script_add(a integer, b integer) RETURNS integer '\n"
     "    + 'AS ''SELECT a + b'' LANGUAGE sql');\n"
     "  C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION script_divmod(a integer, b integer, '\n"
     "    + 'OUT q integer, OUT r integer) AS ''SELECT a / b, a % b'' LANGUAGE sql');\n"
     "  P.RegisterOutParameter(1, Ord(stInteger));\n"
     "  P.SetInt(2, 40); P.SetInt(3, 2);\n"
     "  P.ExecutePrepared;\n"
     "  SystemLog(IntToStr(P.GetInt(1)));\n"
     "  P.SetNull(2, stInteger);\n"
     "  P.ExecutePrepared;\n"
     "  if P.IsNull(1) and P.WasNull then SystemLog('null');\n"
     "  P := C.PrepareCall('public.script_divmod');\n"
     "  P.SetInt(1, 17); P.SetInt(2, 5);\n"
     "  P.RegisterOutParameter(3, Ord(stInteger)); P.RegisterOutParameter(4, Ord(stInteger));\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  SystemLog(P.GetString(3) + ' ' + P.GetString(4));\n"
     "  C.CreateStatement.Execute('CREATE OR REPLACE PROCEDURE script_noop() LANGUAGE sql AS ''SELECT 1'' ');\n"
     "  R := C.GetMetadata.GetProcedures('', 'public', 'script\\_%');\n"
     "  while R.Next do\n"
     "    if Pos(R.GetString(3), 'script_add script_divmod script_noop') > 0 then\n"
     "      SystemLog(R.GetString(3) + ' ' + R.GetString(8));\n"
     "  C.PrepareCall('script_add(1); DROP TABLE x');\n"
     "end.",
     {},
     "Stored procedures are not supported by SQLite",
     {"42", "null", "3 2", "script_add 2", "script_divmod 2", "script_noop 1"},
     "Invalid procedure name: script_add(1); DROP TABLE x"},
    {"Notification",
     "var C, Other: IZConnection; N, Sender: IZNotification; E: string; I: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  N := C.CreateNotification('Show \"Start''');\n"
     "  N.Listen;\n"
     "  if N.CheckEvents = '' then SystemLog('nothing yet');\n"
     "  Other := ZeosDriverManager.GetConnectionWithLogin('%URL%', '%USER%', '');\n"
     "  Sender := Other.CreateNotification(N.GetEvent);\n"
     "  Sender.DoNotify;\n"
     "  I := 0; E := N.CheckEvents;\n"
     "  while (E = '') and (I < 1000) do begin Sleep(20); Inc(I); E := N.CheckEvents; end;\n"
     "  SystemLog('heard ' + E);\n"
     "  if N.CheckEvents = '' then SystemLog('taken');\n"
     "  N.DoNotify;\n"
     "  SystemLog('own ' + N.CheckEvents);\n"
     "  N.Unlisten;\n"
     "  N.DoNotify;\n"
     "  if N.CheckEvents = '' then SystemLog('not listening');\n"
     "  if Sender.GetConnection = Other then SystemLog('sender connection');\n"
     "end.",
     {},
     "Notifications are not supported by SQLite",
     {"nothing yet", "heard Show \"Start'", "taken", "own Show \"Start'", "not listening", "sender connection"},
     nullptr},
    {"ScrollingAndLimits",
     "var C: IZConnection; S: IZStatement; R: IZResultSet;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_scroll');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_scroll (n INTEGER, t VARCHAR(20))');\n"
     "  C.CreateStatement.ExecuteUpdate('INSERT INTO script_scroll VALUES (1, ''one''), (2, NULL), (3, ''three'')');\n"
     "  S := C.CreateStatement;\n"
     "  S.SetMaxRows(2);\n"
     "  R := S.ExecuteQuery('SELECT n, t FROM script_scroll ORDER BY n');\n"
     "  if R.IsBeforeFirst and (R.GetType = rtForwardOnly) then SystemLog('forward only');\n"
     "  while R.Next do SystemLog('limited ' + R.GetString(1));\n"
     "  if R.IsAfterLast and not R.Next then SystemLog('after last');\n"
     "  if R.First and R.IsFirst then SystemLog('first again ' + R.GetString(1));\n"
     "  try R.Previous; except on E: Exception do SystemLog(E.Message); end;\n"
     "  try S.SetMaxRows(-1); except on E: Exception do SystemLog(E.Message); end;\n"
     "  try S.SetResultSetConcurrency(rcUpdatable); except on E: Exception do SystemLog(E.Message); end;\n"
     "  S.SetMaxRows(0);\n"
     "  S.SetResultSetType(rtScrollInsensitive);\n"
     "  S.SetMaxFieldSize(3);\n"
     "  SystemLog(IntToStr(S.GetMaxRows) + ' ' + IntToStr(S.GetMaxFieldSize) + ' ' + IntToStr(Ord(S.GetResultSetType)));\n"
     "  R := S.ExecuteQuery('SELECT n, t FROM script_scroll ORDER BY n');\n"
     "  if R.Last then SystemLog(IntToStr(R.GetRow) + ' ' + R.GetString(2));\n"
     "  if R.IsLast and not R.IsFirst then SystemLog('is last');\n"
     "  R.Previous;\n"
     "  R.GetString(2);\n"
     "  if R.WasNull then SystemLog(IntToStr(R.GetInt(1)) + ' holds NULL');\n"
     "  if not R.WasNull then SystemLog('the number is not');\n"
     "  if R.MoveAbsolute(1) and R.IsFirst then SystemLog(R.GetString(2));\n"
     "  if not R.MoveRelative(5) and R.IsAfterLast and (R.GetRow = 0) then SystemLog('past the end');\n"
     "  if R.Previous then SystemLog('back to ' + IntToStr(R.GetInt(1)));\n"
     "  R.MoveAbsolute(-2);\n"
     "  SystemLog('second last ' + IntToStr(R.GetInt(1)));\n"
     "  R.BeforeFirst;\n"
     "  while R.Next do SystemLog('again ' + IntToStr(R.GetRow));\n"
     "  if R.GetStatement = S then SystemLog('own statement');\n"
     "  if (C.GetWarnings = nil) and (S.GetWarnings = nil) and (R.GetWarnings = nil) then SystemLog('no warnings');\n"
     "end.",
     {"forward only", "limited 1", "limited 2", "after last", "first again 1", "Operation is not allowed in FORWARD ONLY mode",
      "Invalid value: -1", "Result sets of scripts are read-only", "0 3 1", "3 thr", "is last", "2 holds NULL",
      "the number is not", "one", "past the end", "back to 3", "second last 2", "again 1", "again 2", "again 3",
      "own statement", "no warnings"},
     nullptr,
     {"forward only", "limited 1", "limited 2", "after last", "first again 1", "Operation is not allowed in FORWARD ONLY mode",
      "Invalid value: -1", "Result sets of scripts are read-only", "0 3 1", "3 thr", "is last", "2 holds NULL",
      "the number is not", "one", "past the end", "back to 3", "second last 2", "again 1", "again 2", "again 3",
      "own statement", "no warnings"},
     nullptr},
    {"TypedValues",
     "var C: IZConnection; P: IZPreparedStatement; R: IZResultSet; B: TByteDynArray; L: IZBlob; S: string;\n"
     "  M: TStringStream;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_typed');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_typed (d DATE, t TIME, b %BLOB%, s SMALLINT, '\n"
     "    + 'x DOUBLE PRECISION, u VARCHAR(20))');\n"
     "  P := C.PrepareStatement('INSERT INTO script_typed VALUES (?, ?, ?, ?, ?, ?)');\n"
     "  P.SetDate(1, EncodeDate(2024, 2, 29) + 0.75);\n"
     "  P.SetTime(2, EncodeTime(10, 30, 0, 0) + 3);\n"
     "  SetLength(B, 3); B[0] := 0; B[1] := 255; B[2] := 65;\n"
     "  P.SetBytes(3, B);\n"
     "  P.SetShort(4, -7);\n"
     "  P.SetBigDecimal(5, 2.5);\n"
     "  P.SetUnicodeString(6, 'Grüße');\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT d, t, b, s, x, u FROM script_typed');\n"
     "  R.Next;\n"
     "  SystemLog(FormatDateTime('yyyy-mm-dd hh:nn', R.GetDate(1)));\n"
     "  SystemLog(FormatDateTime('yyyy-mm-dd hh:nn:ss', R.GetTime(2)));\n"
     "  B := R.GetBytes(3);\n"
     "  SystemLog(IntToStr(Length(B)) + ': ' + IntToStr(B[0]) + ' ' + IntToStr(B[1]) + ' ' + IntToStr(B[2]));\n"
     "  SystemLog(IntToStr(R.GetShort(4)) + ' ' + FloatToStr(R.GetBigDecimal(5)) + ' ' + R.GetUnicodeStringByName('u'));\n"
     "  L := R.GetBlob(3);\n"
     "  B := L.GetBytes;\n"
     "  B[2] := 66;\n"
     "  L.SetBytes(B);\n"
     "  S := L.GetString;\n"
     "  if L.IsUpdated then SystemLog(IntToStr(L.Length) + ' ' + S[3]);\n"
     "  M := TStringStream.Create('abc' + #0 + 'def');\n"
     "  M.Position := 5;\n"
     "  P := C.PrepareStatement('UPDATE script_typed SET b = ?');\n"
     "  P.SetBinaryStream(1, M);\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT b FROM script_typed');\n"
     "  R.Next;\n"
     "  B := R.GetBytes(1);\n"
     "  L.SetStream(M);\n"
     "  SystemLog('stream ' + IntToStr(Length(B)) + ' ' + IntToStr(B[3]) + ' ' + IntToStr(L.Length) + ' ' + IntToStr(M.Position));\n"
     "end.",
     {"2024-02-29 00:00", "1899-12-30 10:30:00", "3: 0 255 65", "-7 2.5 Grüße", "3 B", "stream 7 0 7 5"},
     nullptr,
     {"2024-02-29 00:00", "1899-12-30 10:30:00", "3: 0 255 65", "-7 2.5 Grüße", "3 B", "stream 7 0 7 5"},
     nullptr},
    {"ConnectionSettings",
     "var C: IZConnection;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.SetTransactionIsolation(tiSerializable);\n"
     "  if C.GetTransactionIsolation = tiSerializable then SystemLog('serializable');\n"
     "  C.SetTransactionIsolation(tiReadUncommitted);\n"
     "  SystemLog('level ' + IntToStr(Ord(C.GetTransactionIsolation)));\n"
     "  C.SetTransactionIsolation(tiReadCommitted);\n"
     "  SystemLog('level ' + IntToStr(Ord(C.GetTransactionIsolation)));\n"
     "  C.SetReadOnly(True);\n"
     "  if C.IsReadOnly and C.GetMetadata.IsReadOnly then SystemLog('read-only');\n"
     "  try\n"
     "    C.CreateStatement.ExecuteUpdate('CREATE TABLE script_ro (x INTEGER)');\n"
     "  except\n"
     "    SystemLog('refused');\n"
     "  end;\n"
     "  C.SetReadOnly(False);\n"
     "  if not C.IsReadOnly then SystemLog('writable');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_ro');\n"
     "  SystemLog(C.EscapeString('it''s') + ' ' + C.NativeSQL('SELECT 1'));\n"
     "  if C.GetHostVersion >= 3000000 then SystemLog('version');\n"
     "  SystemLog(C.GetCatalog);\n"
     "  C.SetCatalog(C.GetCatalog);\n"
     "  try C.SetCatalog('elsewhere'); except on E: Exception do SystemLog(E.Message); end;\n"
     "end.",
     {"serializable", "level 1", "level 4", "read-only", "refused", "writable", "it''s SELECT 1", "version", "main",
      "The catalog cannot be changed on SQLite"},
     nullptr,
     {"serializable", "level 1", "level 2", "read-only", "refused", "writable", "it''s SELECT 1", "version",
      "%CATALOG%", "The catalog cannot be changed on PostgreSQL"},
     nullptr},
    {"CatalogueDetails",
     "var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet; T: TStringDynArray; S: string; N: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_w_x');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script0w1x');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_w_x (a INTEGER)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script0w1x (a INTEGER)');\n"
     "  M := C.GetMetadata;\n"
     "  R := M.GetTableTypes;\n"
     "  while R.Next do S := S + R.GetString(1) + ',';\n"
     "  SystemLog(S);\n"
     "  SystemLog(M.AddEscapeCharToWildcards('script_w_x') + ' ' + M.GetSearchStringEscape);\n"
     "  N := 0; R := M.GetTables('', '', 'script_w_x', T);\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('pattern ' + IntToStr(N));\n"
     "  N := 0; R := M.GetTables('', '', M.AddEscapeCharToWildcards('script_w_x'), T);\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('escaped ' + IntToStr(N));\n"
     "  N := 0; R := M.GetCatalogs;\n"
     "  while R.Next do if R.GetStringByName('TABLE_CAT') = C.GetCatalog then Inc(N);\n"
     "  SystemLog('catalog ' + IntToStr(N));\n"
     "  N := 0; R := M.GetSchemas;\n"
     "  while R.Next do if R.GetString(1) = 'public' then Inc(N);\n"
     "  SystemLog('public ' + IntToStr(N));\n"
     "  SystemLog(BoolToStr(M.SupportsTransactionIsolationLevel(tiReadCommitted), True) + ' '\n"
     "    + IntToStr(Ord(M.GetDefaultTransactionIsolation)) + ' ' + BoolToStr(M.StoresLowerCaseIdentifiers, True) + ' '\n"
     "    + BoolToStr(M.SupportsStoredProcedures, True) + ' ' + BoolToStr(M.SupportsResultSetType(rtScrollSensitive), True));\n"
     "  SystemLog(BoolToStr(M.NullsAreSortedHigh, True) + ' ' + BoolToStr(M.SupportsFullOuterJoins, True) + ' '\n"
     "    + BoolToStr(M.SupportsSchemasInDataManipulation, True) + ' ' + BoolToStr(M.UsesLocalFiles, True) + ' ['\n"
     "    + M.GetProcedureTerm + ']');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE script0w1x');\n"
     "end.",
     {"TABLE,VIEW,SYSTEM TABLE,", "script\\_w\\_x \\", "pattern 2", "escaped 1", "catalog 1", "public 0",
      "False 4 False False False", "False True False True []"},
     nullptr,
     {"TABLE,VIEW,SYSTEM TABLE,", "script\\_w\\_x \\", "pattern 2", "escaped 1", "catalog 1", "public 1",
      "True 2 True True False", "True True True False [function]"},
     nullptr},
    {"ExecuteAndItsResults",
     "var C: IZConnection; S: IZStatement; R: IZResultSet;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  S := C.CreateStatement;\n"
     "  S.Execute('DROP TABLE IF EXISTS script_exec');\n"
     "  if S.Execute('CREATE TABLE script_exec (n INTEGER)') then SystemLog('rows?');\n"
     "  if not S.Execute('INSERT INTO script_exec VALUES (1), (2), (3)') then\n"
     "    SystemLog('changed ' + IntToStr(S.GetUpdateCount));\n"
     "  if S.GetResultSet = nil then SystemLog('no rows');\n"
     "  if S.Execute('UPDATE script_exec SET n = n + 1 WHERE n > 1; SELECT n FROM script_exec ORDER BY n') then\n"
     "  begin\n"
     "    R := S.GetResultSet;\n"
     "    while R.Next do SystemLog('n ' + R.GetString(1));\n"
     "    SystemLog(IntToStr(S.GetUpdateCount));\n"
     "    if R.GetStatement = S then SystemLog('own statement');\n"
     "  end;\n"
     "  if not S.GetMoreResults and (S.GetResultSet = nil) and (S.GetUpdateCount = -1) then SystemLog('no more');\n"
     "  S.Execute('SELECT n FROM script_exec WHERE n > 100');\n"
     "  if not S.GetResultSet.Next then SystemLog('empty result');\n"
     "  S.Execute('SELECT 7');\n"
     "  R := S.GetResultSet;\n"
     "  S := nil;\n"
     "  if R.GetStatement = nil then SystemLog('statement gone');\n"
     "  if R.Next then SystemLog(R.GetString(1));\n"
     "end.",
     {"changed 3", "no rows", "n 1", "n 3", "n 4", "-1", "own statement", "no more", "empty result",
      "statement gone", "7"},
     nullptr,
     {"changed 3", "no rows", "n 1", "n 3", "n 4", "-1", "own statement", "no more", "empty result",
      "statement gone", "7"},
     nullptr},
    {"IndexesAndSequences",
     "var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet; N: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_ix');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_ix (a INTEGER, b INTEGER, c VARCHAR(10))');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE UNIQUE INDEX script_ix_ba ON script_ix (b, a)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE INDEX script_ix_c ON script_ix (c)');\n"
     "  M := C.GetMetadata;\n"
     "  R := M.GetIndexInfo('', '', 'script_ix', False, False);\n"
     "  while R.Next do\n"
     "    SystemLog(R.GetString(3) + ' ' + R.GetString(6) + ' ' + IntToStr(R.GetInt(8)) + ' ' + R.GetString(9) + ' '\n"
     "      + BoolToStr(R.GetBoolean(4), True));\n"
     "  N := 0; R := M.GetIndexInfo('', '', 'script_ix', True, False);\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('unique ' + IntToStr(N));\n"
     "  if M.GetDatabaseProductName = 'PostgreSQL' then\n"
     "    C.CreateStatement.Execute('CREATE SEQUENCE IF NOT EXISTS script_meta_seq');\n"
     "  R := M.GetSequences('', '', 'script\\_meta%');\n"
     "  while R.Next do SystemLog('sequence ' + R.GetStringByName('SEQUENCE_NAME'));\n"
     "end.",
     {"script_ix script_ix_ba 1 b False", "script_ix script_ix_ba 2 a False", "script_ix script_ix_c 1 c True",
      "unique 2"},
     nullptr,
     {"script_ix script_ix_ba 1 b False", "script_ix script_ix_ba 2 a False", "script_ix script_ix_c 1 c True",
      "unique 2", "sequence script_meta_seq"},
     nullptr},
    {"ForeignKeys",
     kForeignKeysScript,
     {"script_fk_parent.id <- script_fk_child.pid 1 3 0 7", "script_fk_parent.part <- script_fk_child.ppart 2 3 0 7",
      "exported 2", "imported by the parent 0"},
     nullptr,
     {"script_fk_parent.id <- script_fk_child.pid 1 3 0 7", "script_fk_parent.part <- script_fk_child.ppart 2 3 0 7",
      "exported 2", "imported by the parent 0"},
     nullptr},
    {"ProcedureColumns",
     "var C: IZConnection; R: IZResultSet; N: Integer;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  if C.GetMetadata.GetDatabaseProductName = 'PostgreSQL' then begin\n"
     "    C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION pcol_scale(v INTEGER, f NUMERIC DEFAULT 2) '\n"
     "      + 'RETURNS NUMERIC LANGUAGE sql AS ''SELECT v * f''');\n"
     "    C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION pcol_twice(INTEGER) RETURNS INTEGER '\n"
     "      + 'LANGUAGE sql AS ''SELECT $1 * 2''');\n"
     "    C.CreateStatement.Execute('CREATE OR REPLACE PROCEDURE pcol_proc(INOUT total INTEGER, x TEXT) '\n"
     "      + 'LANGUAGE plpgsql AS ''BEGIN total := total + 1; END''');\n"
     "  end;\n"
     "  R := C.GetMetadata.GetProcedureColumns('', '', 'pcol\\_%', '');\n"
     "  while R.Next do\n"
     "    SystemLog(R.GetString(3) + ' ' + R.GetString(4) + ' ' + R.GetString(5) + ' ' + R.GetString(6) + ' '\n"
     "      + R.GetStringByName('TYPE_NAME'));\n"
     "  N := 0; R := C.GetMetadata.GetProcedureColumns('', '', 'pcol_scale', 'v');\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('by column ' + IntToStr(N));\n"
     "end.",
     {"by column 0"},
     nullptr,
     {"pcol_proc total 2 4 int4", "pcol_proc x 1 15 text", "pcol_scale returnValue 4 8 numeric",
      "pcol_scale v 1 4 int4", "pcol_scale f 1 8 numeric", "pcol_twice returnValue 4 4 int4", "pcol_twice $1 1 4 int4",
      "by column 1"},
     nullptr},
    // A key of two columns named out of order, unique indexes with and without NULLs, a table
    // with neither; two parents of one child.
    {"RowIdentifiersAndCrossReference",
     "var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet;\n"
     "procedure Show(const Title: string; R: IZResultSet);\n"
     "var S: string;\n"
     "begin\n"
     "  S := Title + ':';\n"
     "  while R.Next do S := S + ' ' + R.GetString(2) + '/' + R.GetString(3) + '/' + R.GetString(8);\n"
     "  SystemLog(S);\n"
     "end;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_c');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_a');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_b');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_pk');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_uq');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS brid_none');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_pk (id INTEGER NOT NULL, part INTEGER NOT NULL, v INTEGER, '\n"
     "    + 'PRIMARY KEY (part, id))');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_uq (a INTEGER, b VARCHAR(8) NOT NULL, UNIQUE (a), UNIQUE (b))');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_none (x INTEGER)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_a (id INTEGER PRIMARY KEY)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_b (id INTEGER PRIMARY KEY)');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE brid_c (a_id INTEGER REFERENCES brid_a (id), '\n"
     "    + 'b_id INTEGER REFERENCES brid_b (id))');\n"
     "  M := C.GetMetadata;\n"
     "  Show('pk', M.GetBestRowIdentifier('', '', 'brid_pk', 2, False));\n"
     "  Show('not null', M.GetBestRowIdentifier('', '', 'brid_uq', 2, False));\n"
     "  Show('nullable', M.GetBestRowIdentifier('', '', 'brid_uq', 2, True));\n"
     "  Show('none', M.GetBestRowIdentifier('', '', 'brid_none', 2, True));\n"
     "  Show('version', M.GetVersionColumns('', '', 'brid_pk'));\n"
     "  R := M.GetCrossReference('', '', 'brid_b', '', '', 'brid_c');\n"
     "  while R.Next do SystemLog(R.GetString(3) + '.' + R.GetString(4) + ' <- ' + R.GetString(7) + '.' + R.GetString(8));\n"
     "  if not M.GetCrossReference('', '', 'brid_c', '', '', 'brid_a').Next then SystemLog('not the other way');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE brid_c');\n"
     "end.",
     {"pk: part/4/1 id/4/1", "not null: b/9/1", "nullable: a/4/1", "none: rowid/5/2", "version:",
      "brid_b.id <- brid_c.b_id", "not the other way"},
     nullptr,
     {"pk: part/4/1 id/4/1", "not null: b/9/1", "nullable: a/4/1", "none:", "version: xmin/0/2",
      "brid_b.id <- brid_c.b_id", "not the other way"},
     nullptr},
    // What each server's catalogue lists: keywords, functions, types, limits, rights, own types.
    {"CatalogueLists",
     "var C: IZConnection; M: IZDatabaseMetadata; D: IZDriver; R: IZResultSet; T: array of Integer; N: Integer;\n"
     "function Has(const List, Name: string): Boolean;\n"
     "begin\n"
     "  Result := Pos(',' + Name + ',', ',' + List + ',') > 0;\n"
     "end;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  M := C.GetMetadata;\n"
     "  if M.GetURL = '%URL%' then SystemLog('url');\n"
     "  if Has(M.GetSQLKeywords, 'VACUUM') and not Has(M.GetSQLKeywords, 'SELECT') then SystemLog('keywords');\n"
     "  SystemLog('abs ' + BoolToStr(Has(M.GetNumericFunctions, 'ABS'), True) + ' lpad '\n"
     "    + BoolToStr(Has(M.GetStringFunctions, 'LPAD'), True) + ' strftime '\n"
     "    + BoolToStr(Has(M.GetTimeDateFunctions, 'STRFTIME'), True) + ' sqlite_version '\n"
     "    + BoolToStr(Has(M.GetSystemFunctions, 'SQLITE_VERSION'), True));\n"
     "  R := M.GetTypeInfo;\n"
     "  while R.Next do\n"
     "    if (R.GetString(1) = 'int4') or (R.GetString(1) = 'varchar') or (R.GetString(1) = 'TEXT')\n"
     "      or (R.GetString(1) = 'BLOB') then\n"
     "      SystemLog(R.GetString(1) + ' ' + R.GetString(2) + ' [' + R.GetString(4) + '] [' + R.GetString(6) + '] '\n"
     "        + BoolToStr(R.GetBoolean(8), True) + ' ' + R.GetString(9));\n"
     "  SystemLog(IntToStr(M.GetMaxColumnsInTable) + ' ' + IntToStr(M.GetMaxTableNameLength) + ' '\n"
     "    + IntToStr(M.GetMaxColumnsInIndex));\n"
     "  D := C.GetDriver;\n"
     "  if (D.GetMajorVersion * 1000000 + D.GetMinorVersion * 1000 + D.GetSubVersion = C.GetClientVersion)\n"
     "    and (M.GetDriverVersion = IntToStr(D.GetMajorVersion) + '.' + IntToStr(D.GetMinorVersion) + '.'\n"
     "      + IntToStr(D.GetSubVersion)) and (M.GetDriverMajorVersion = D.GetMajorVersion)\n"
     "    and (D.GetPropertyInfo('%URL%', nil) = nil) then SystemLog('driver version');\n"
     "  if not M.SupportsConvert and not M.OwnUpdatesAreVisible(rtScrollInsensitive) then SystemLog('read-only');\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS rights_t');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE rights_t (a INTEGER)');\n"
     "  N := 0; R := M.GetTablePrivileges('', '', 'rights_t');\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('table rights ' + IntToStr(N));\n"
     "  N := 0; R := M.GetColumnPrivileges('', '', 'rights_t', 'a');\n"
     "  while R.Next do Inc(N);\n"
     "  SystemLog('column rights ' + IntToStr(N));\n"
     "  if M.GetDatabaseProductName = 'PostgreSQL' then begin\n"
     "    C.CreateStatement.Execute('DROP DOMAIN IF EXISTS udt_pos');\n"
     "    C.CreateStatement.Execute('DROP TYPE IF EXISTS udt_pair');\n"
     "    C.CreateStatement.Execute('CREATE DOMAIN udt_pos AS INTEGER CHECK (VALUE > 0)');\n"
     "    C.CreateStatement.Execute('CREATE TYPE udt_pair AS (a INTEGER, b TEXT)');\n"
     "  end;\n"
     "  R := M.GetUDTs('', '', 'udt\\_%', T);\n"
     "  while R.Next do SystemLog(R.GetString(3) + ' ' + R.GetString(5) + ' ' + R.GetString(7));\n"
     "  SetLength(T, 1); T[0] := 2002;\n"
     "  R := M.GetUDTs('', '', 'udt\\_%', T);\n"
     "  while R.Next do SystemLog('struct ' + R.GetString(3));\n"
     "  M.ClearCache;\n"
     "end.",
     {"url", "keywords", "abs True lpad False strftime True sqlite_version True", "TEXT 15 ['] [] True 3",
      "BLOB 17 ['] [] False 3", "2000 0 2000", "driver version", "read-only", "table rights 0", "column rights 0"},
     nullptr,
     {"url", "keywords", "abs True lpad True strftime False sqlite_version False", "int4 4 [] [] False 3",
      "varchar 9 ['] [length] True 3", "1600 63 32", "driver version", "read-only", "table rights 7",
      "column rights 4", "udt_pos 2001 4", "udt_pair 2002 ", "struct udt_pair"},
     nullptr},
    {"ReadOnlyResultSets",
     "var C: IZConnection; R: IZResultSet; M: TMemoryStream;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT 1 AS n');\n"
     "  R.Next;\n"
     "  if R.GetInt(1) = 2 then begin R.UpdateString(1, 'x'); R.InsertRow; end;\n"
     "  try R.UpdateInt(1, 2); except on E: Exception do SystemLog(E.Message); end;\n"
     "  M := TMemoryStream.Create;\n"
     "  try R.UpdateBinaryStreamByName('n', M); except on E: Exception do SystemLog(E.Message); end;\n"
     "  M.Free;\n"
     "  try R.UpdateRow; except on E: Exception do SystemLog(E.Message); end;\n"
     "  try R.MoveToInsertRow; except on E: Exception do SystemLog(E.Message); end;\n"
     "  SystemLog(R.GetString(1));\n"
     "end.",
     {"Result sets of scripts are read-only", "Result sets of scripts are read-only",
      "Result sets of scripts are read-only", "Result sets of scripts are read-only", "1"},
     nullptr,
     {"Result sets of scripts are read-only", "Result sets of scripts are read-only",
      "Result sets of scripts are read-only", "Result sets of scripts are read-only", "1"},
     nullptr},
    // The connection's properties are its URL's parts; a statement's those it was made with,
    // never the password.
    {"Parameters",
     "var C: IZConnection; L, P: TStrings; S: IZStatement;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  P := C.GetParameters;\n"
     "  if Pos('zdbc:' + P.Values['protocol'] + ':', '%URL%') = 1 then SystemLog('protocol');\n"
     "  SystemLog(IntToStr(P.IndexOfName('database')) + ' ' + IntToStr(P.IndexOfName('password')));\n"
     "  P.Free;\n"
     "  L := TStringList.Create;\n"
     "  L.Add('username=%USER%');\n"
     "  L.Add('password=secret');\n"
     "  L.Add('fetch=10');\n"
     "  S := C.CreateStatementWithParams(L);\n"
     "  P := S.GetParameters;\n"
     "  SystemLog(P.CommaText);\n"
     "  P.Free;\n"
     "  P := C.PrepareStatementWithParams('SELECT 1', L).GetParameters;\n"
     "  SystemLog(IntToStr(P.Count) + ' ' + P.Values['fetch']);\n"
     "  P.Free;\n"
     "  P := C.CreateStatement.GetParameters;\n"
     "  SystemLog(IntToStr(P.Count));\n"
     "end.",
     {"protocol", "1 -1", "username=,fetch=10", "2 10", "0"},
     nullptr,
     {"protocol", "3 -1", "username=%USER%,fetch=10", "2 10", "0"},
     nullptr},
    // A nil stream bound to a parameter stores NULL, as text and as bytes.
    {"NilStreamParameters",
     "var C: IZConnection; P: IZPreparedStatement; R: IZResultSet; St: TStream;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  C.CreateStatement.ExecuteUpdate('DROP TABLE IF EXISTS script_nil_stream');\n"
     "  C.CreateStatement.ExecuteUpdate('CREATE TABLE script_nil_stream (id INTEGER, data %BLOB%, note VARCHAR(20))');\n"
     "  St := nil;\n"
     "  P := C.PrepareStatement('INSERT INTO script_nil_stream VALUES (?, ?, ?)');\n"
     "  P.SetInt(1, 1); P.SetBinaryStream(2, St); P.SetAsciiStream(3, St);\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  P.SetInt(1, 2); P.SetBlob(2, stBinaryStream, nil); P.SetUnicodeStream(3, nil);\n"
     "  P.ExecuteUpdatePrepared;\n"
     "  R := C.CreateStatement.ExecuteQuery('SELECT id FROM script_nil_stream WHERE data IS NULL AND note IS NULL ORDER BY id');\n"
     "  while R.Next do SystemLog('null ' + R.GetString(1));\n"
     "end.",
     {"null 1", "null 2"},
     nullptr,
     {"null 1", "null 2"},
     nullptr},
    {"Driver",
     "var C, Other: IZConnection; D: IZDriver; P: TStringDynArray; L: TStringList;\n"
     "begin\n"
     "  %CONNECT%\n"
     "  D := C.GetDriver;\n"
     "  if ZeosDriverManager.GetDriver('%URL%') = D then SystemLog('same driver');\n"
     "  P := D.GetSupportedProtocols;\n"
     "  SystemLog(P[0]);\n"
     "  if D.AcceptsURL('%URL%') and not D.AcceptsURL('zdbc:nosuch:x') and not D.AcceptsURL('nonsense') then\n"
     "    SystemLog('accepts its own');\n"
     "  if ZeosDriverManager.GetDriver('zdbc:nosuch:x') = nil then SystemLog('no driver');\n"
     "  if C.CreateStatement.GetConnection = C then SystemLog('statement connection');\n"
     "  L := TStringList.Create;\n"
     "  L.Add('username=%USER%');\n"
     "  L.Add('password=');\n"
     "  Other := ZeosDriverManager.GetConnectionWithParams('%URL%', L);\n"
     "  if (Other <> C) and (Other.GetDriver = D) then SystemLog('with params');\n"
     "  if D.Connect('%URL%', L).CreateStatementWithParams(L).ExecuteQuery('SELECT 1').Next then SystemLog('driver connects');\n"
     "  if D.Connect('zdbc:nosuch:x', L) = nil then SystemLog('not its URL');\n"
     "  if (C.GetClientVersion >= 3000000) and (D.GetClientVersion('%URL%') = C.GetClientVersion)\n"
     "    and (ZeosDriverManager.GetClientVersion('%URL%') = C.GetClientVersion) then SystemLog('client version');\n"
     "  if (C.GetMetadata.GetDatabaseProductName = 'SQLite') and (C.GetClientVersion = C.GetHostVersion) then\n"
     "    SystemLog('the library is the server');\n"
     "  SystemLog('login time-out ' + IntToStr(ZeosDriverManager.GetLoginTimeout));\n"
     "end.",
     {"same driver", "sqlite", "accepts its own", "no driver", "statement connection", "with params",
      "driver connects", "not its URL", "client version", "the library is the server", "login time-out 10"},
     nullptr,
     {"same driver", "postgresql", "accepts its own", "no driver", "statement connection", "with params",
      "driver connects", "not its URL", "client version", "login time-out 10"},
     nullptr},
};

// Puts one text in place of each occurrence of another, from left to right, in a single pass. The
// text is taken by value, so the caller's string stays as it was and the changed copy is returned.
// The searched text must not be empty: find would then match at every position and the loop would
// not end. The callers pass literal placeholders.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, not at its start, so a replacement that itself
    // contains the placeholder is not expanded again and cannot keep the loop running. With
    // "a%URL%b%URL%" and "xy" the first hit is at 1, the text becomes "axyb%URL%", the search
    // resumes at 3 and finds the second hit at 4.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        // The replacement may be longer, shorter or empty. Since the old text is cut out at the
        // same position, the character after the inserted text is at that position plus the new
        // length, which is what the loop's next step relies on.
        text.replace(at, from.size(), to);
    }
    // A text without the placeholder comes back unchanged. That is why the test can apply all its
    // replacements to all scripts without asking which placeholders a script uses.
    return text;
}

// ScriptTest supplies the temporary directory and the Run, Failure and InfoLines used below. It
// already is a GoogleTest fixture, as the plain TEST_F tests further down show, so the parameter
// comes in through WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
// The tuple has to match what Combine produces: the case first, the engine second.
class SQLInterfacesTest : public ScriptTest, public ::testing::WithParamInterface<std::tuple<TCase, TEngine>> {};

// Runs one case on one engine. The steps are to build the connection URL, to turn the script's
// placeholders into that engine's text, to do the same for the expected lines, to run the script
// with or without an expected failure, and finally to compare what it logged. Substitution has to
// be complete before Run, because a placeholder left over would reach the script compiler or the
// server as it stands.
TEST_P(SQLInterfacesTest, ScriptGivesTheLinesWorkedOut) {
    // Both names refer to the parameter that GoogleTest holds for this test and are const.
    // Whatever has to be adapted to the engine, the script and the expected lines, is therefore
    // copied first.
    const auto& [c, engine] = GetParam();
    // The user stays empty for SQLite. The empty text is then also what %USER% turns into, which
    // is why the SQLite lines of Parameters hold "username=,fetch=10" with nothing after the
    // equals sign.
    std::string url, user;
    // This choice settles only how the database is reached. The same question is asked again below
    // for the column types, the expected lines and the failure text, and the answers have to
    // agree, or a script would be measured against the other engine's results.
    if (engine == TEngine::SQLite) {
        // A database file in the test's own directory. A file has a name that a second connection
        // can use: the Driver case opens further connections through the same URL and expects them
        // to work.
        url = "zdbc:sqlite:" + dir_.Path().string() + "/interfaces.db";
    } else {
        // The server's address, database and user come from the database tests' support code, so
        // this test names no server of its own. Expected lines that depend on these settings have
        // to be placeholders in the table.
        const TZConnectionInfo info = PostgresInfo();
        // Unlike the SQLite URL this one carries host and port in front of the database. The
        // Parameters case shows the difference: the property 'database' is expected at index 3
        // here and at index 1 on SQLite, and 'password' at -1, that is absent, on both.
        url = "zdbc:" + info.Protocol + "://" + info.Host + ":" + std::to_string(info.Port) + "/" + info.Database;
        // Used three times: in the connect statement, for %USER% in the script, and for %USER% in
        // the expected lines. All three have to be the same text for the Parameters case to match.
        user = info.User;
    }
    // The connect statement assigns to C, so each script has to declare a variable of that name.
    // The URL and the user are placed inside single-quoted script literals without doubling
    // quotes, so neither may contain one. The password is passed empty. The replacement holds no
    // line break, and the script's line numbers stay as written in the table.
    std::string script = Replace(c.script, "%CONNECT%",
                                 "C := ZeosDriverManager.GetConnectionWithLogin('" + url + "', '" + user + "', '');");
    // Must be the very text used for the connection. CatalogueLists logs "url" only if GetURL
    // returns the same characters, Parameters compares the protocol at its start, and Driver and
    // Notification open further connections with it.
    script = Replace(script, "%URL%", url);
    // Needed by the scripts that log in a second time or build a list of parameters themselves:
    // Notification, Parameters and Driver. The others pass through unchanged.
    script = Replace(script, "%USER%", user);
    // The engines name their binary column type differently, but the scripts expect the same
    // behaviour from it: in TableMetadata both report "data 17 YES 3", and in BlobRoundTrip zero
    // bytes, a quote and a backslash come back unaltered from both.
    script = Replace(script, "%BLOB%", engine == TEngine::SQLite ? "BLOB" : "BYTEA");
    // SQLite accepts AUTOINCREMENT only on a column declared INTEGER PRIMARY KEY, while
    // PostgreSQL's SERIAL creates a sequence and a default that draws from it. Hence the different
    // lines in ResultColumnOrigins: the id has no default on SQLite, and on PostgreSQL it has
    // nextval('script_origin_id_seq'::regclass), where the sequence's name follows from the table
    // and the column.
    script = Replace(script, "%SERIAL%",
                     engine == TEngine::SQLite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "SERIAL PRIMARY KEY");
    // A copy, since the placeholders in it are replaced in place and the parameter is const. The
    // chosen list may be empty, in which case the loop below does nothing and the script must not
    // have logged a line.
    Lines expected = engine == TEngine::SQLite ? c.sqlite : c.postgres;
    // Taken by reference so that the assignments change the list itself; with a copy of each line
    // the placeholders would remain and the comparison at the end would fail.
    for (std::string& line : expected) {
        // SQLite calls the database a connection was opened with "main"; on PostgreSQL the
        // catalogue is the database connected to, whose name is known only from the settings.
        // ResultColumnOrigins expects it from GetCatalogName on both engines, ConnectionSettings
        // from GetCatalog on PostgreSQL.
        line = Replace(line, "%CATALOG%", engine == TEngine::SQLite ? "main" : PostgresInfo().Database);
        // Matters for the PostgreSQL line of Parameters, "username=%USER%,fetch=10". The list
        // handed to CreateStatementWithParams also held a password, and the line without it proves
        // that the statement does not give it back.
        line = Replace(line, "%USER%", user);
    }
    // Null and a text are the two modes of the test: with null the script must run through, with a
    // text it must fail and the message must contain that text.
    const char* failure = engine == TEngine::SQLite ? c.sqliteFailure : c.postgresFailure;
    // Both branches run the script exactly once. Running it a second time would add its lines
    // again and the comparison below would see them twice.
    if (failure) {
        // The run is handed over as a callable, so that Failure can execute it and return the text
        // of the error instead of letting it end the test. The lines logged up to the error remain
        // for the comparison below.
        const std::string raised = Failure([&] { Run(script); });
        // Searched as a part, not compared as a whole, because a script's message can carry more
        // around it, such as the place in the script where it was raised. The full message is
        // printed when the part is missing, since the position alone would say nothing about what
        // was raised instead.
        EXPECT_NE(raised.find(failure), std::string::npos) << raised;
    } else {
        // Called without a guard on purpose: no error is expected, and an exception that leaves
        // the test body is reported by GoogleTest as a failure of this test with its message.
        Run(script);
    }
    // Checked in both modes, so a script that fails for the expected reason but too early is still
    // caught. Count and order matter. In TypedValues the date was given with 0.75 of a day and the
    // time with three days added, and both extras are dropped; a stream of 7 bytes bound while
    // standing at 5 is stored whole and still stands at 5 afterwards, hence "stream 7 0 7 5".
    EXPECT_EQ(InfoLines(), expected);
}

// Combine pairs each row of kCases with both engines: 23 rows give 46 tests. ValuesIn takes the
// rows from the array, so a new row becomes two tests without a change here, and it has to bring
// expectations for both engines.
INSTANTIATE_TEST_SUITE_P(Scripts, SQLInterfacesTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(TEngine::SQLite, TEngine::PostgreSQL)),
                         [](const auto& info) {
                             // Without this function GoogleTest would number the tests, and a new
                             // row in the middle would rename those after it. The result has to be
                             // unique and free of spaces and punctuation; the full name of one
                             // test is
                             // Scripts/SQLInterfacesTest.ScriptGivesTheLinesWorkedOut/BatchesOnSQLite,
                             // which can be given to a filter.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == TEngine::SQLite ? "OnSQLite" : "OnPostgreSQL");
                         });

// MariaDB names a sequence as an identifier: the name is quoted, not bound.
TEST_F(ScriptTest, SequenceOnMariaDB) {
    // This and the following tests use ScriptTest directly, without parameters: a row of kCases
    // has room for two engines only, and the SQL here, with its backquoted names, is MariaDB's
    // own.
    const TZConnectionInfo info = MariaDBInfo();
    // Written without a port, unlike the PostgreSQL URL above. The text ends in a line break
    // because it is spliced between "begin" and the first statement of the script, which starts on
    // a line of its own.
    const std::string connect = "C := ZeosDriverManager.GetConnectionWithLogin('zdbc:" + info.Protocol + "://" +
                                info.Host + "/" + info.Database + "', '" + info.User + "', '');\n";
    // The name contains a backquote to prove the quoting. In the SQL of the script it is written
    // doubled, while CreateSequence gets it plain and has to double it itself; otherwise the
    // identifier would end in the middle of the name. The sequence is dropped before it is
    // created, in case an earlier run stopped halfway, and again at the end.
    Run("var C: IZConnection; Q: IZSequence;\n"
        "begin\n  " + connect +
        "  C.CreateStatement.Execute('DROP SEQUENCE IF EXISTS `script``seq`');\n"
        "  C.CreateStatement.Execute('CREATE SEQUENCE `script``seq` START WITH 5');\n"
        "  Q := C.CreateSequence('script`seq', 1);\n"
        "  SystemLog(Q.GetNextValueSQL);\n"
        "  SystemLog(IntToStr(Q.GetNextValue) + ' ' + IntToStr(Q.GetNextValue) + ' ' + IntToStr(Q.GetCurrentValue));\n"
        "  C.CreateStatement.Execute('DROP SEQUENCE `script``seq`');\n"
        "end.");
    // START WITH 5 makes the two next values 5 and 6, and the current value is the last one drawn,
    // so asking for it does not advance the sequence. The parentheses around the list are needed
    // because the preprocessor would otherwise take the commas inside the braces as separators of
    // the macro's arguments.
    EXPECT_EQ(InfoLines(), (Lines{"SELECT NEXTVAL(`script``seq`)", "5 6 6"}));
}

// MariaDB gives a text's rows or the rows it changed from one run as well, and its client library's version.
TEST_F(ScriptTest, ExecuteOnMariaDB) {
    // The same source of settings as in the other MariaDB tests. They share one database, so each
    // test has to clear away or replace what it creates instead of counting on an empty one.
    const TZConnectionInfo info = MariaDBInfo();
    // Opens the connection in the script's variable C, which the script has to declare. Database
    // and user are inserted into single-quoted literals as they are, so a quote in them would end
    // the literal early.
    const std::string connect = "C := ZeosDriverManager.GetConnectionWithLogin('zdbc:" + info.Protocol + "://" +
                                info.Host + "/" + info.Database + "', '" + info.User + "', '');\n";
    // Execute answers whether the text gave rows. For the INSERT it is False and GetUpdateCount
    // holds the number of rows written; for the SELECT it is True and GetResultSet holds the rows.
    // GetResultSet is called twice, once to step to the row and once to read it, which works only
    // because both calls give the same result set with its position kept.
    Run("var C: IZConnection; S: IZStatement;\n"
        "begin\n  " + connect +
        "  S := C.CreateStatement;\n"
        "  S.Execute('DROP TABLE IF EXISTS script_exec');\n"
        "  S.Execute('CREATE TABLE script_exec (n INTEGER)');\n"
        "  if not S.Execute('INSERT INTO script_exec VALUES (1), (2)') then SystemLog(IntToStr(S.GetUpdateCount));\n"
        "  if S.Execute('SELECT SUM(n) FROM script_exec') and S.GetResultSet.Next then\n"
        "    SystemLog(S.GetResultSet.GetString(1) + ' ' + IntToStr(S.GetUpdateCount));\n"
        "  S.Execute('DROP TABLE script_exec');\n"
        "  if (C.GetClientVersion >= 3000000) and (C.GetDriver.GetClientVersion('') = C.GetClientVersion) then\n"
        "    SystemLog('client version');\n"
        "end.");
    // The INSERT wrote two rows, hence "2". The query sums 1 and 2 to 3, and -1 is the update
    // count of a text that gave rows, the same value that ExecuteAndItsResults expects on the
    // other two engines.
    EXPECT_EQ(InfoLines(), (Lines{"2", "3 -1", "client version"}));
}

// MariaDB's catalogue: a table's indexes, the database's sequences and routines.
TEST_F(ScriptTest, IndexesAndSequencesOnMariaDB) {
    // What the script below creates in this database is treated in two ways: the table is dropped
    // again, while the sequence and the two routines stay behind and are therefore created with IF
    // NOT EXISTS or OR REPLACE, so that the next run does not stumble over them.
    const TZConnectionInfo info = MariaDBInfo();
    // The database named here is also the one whose sequences and routines are listed below, since
    // the script passes empty catalogue and schema names to the metadata calls.
    const std::string connect = "C := ZeosDriverManager.GetConnectionWithLogin('zdbc:" + info.Protocol + "://" +
                                info.Host + "/" + info.Database + "', '" + info.User + "', '');\n";
    // The patterns hold an escaped underscore: "\\_" in the C++ text reaches the script as \_,
    // which stands for the character itself. A bare underscore matches any character, as
    // CatalogueDetails shows, where 'script_w_x' also finds script0w1x and counts 2, but 1 once
    // escaped. The trailing percent sign stays a wildcard. The routines are listed without a
    // further filter, so another routine in this database whose name starts with script_ would add
    // a line and fail the test.
    Run("var C: IZConnection; R: IZResultSet;\n"
        "begin\n  " + connect +
        "  C.CreateStatement.Execute('DROP TABLE IF EXISTS script_ix');\n"
        "  C.CreateStatement.Execute('CREATE TABLE script_ix (a INTEGER, b INTEGER, c VARCHAR(10))');\n"
        "  C.CreateStatement.Execute('CREATE UNIQUE INDEX script_ix_ba ON script_ix (b, a)');\n"
        "  C.CreateStatement.Execute('CREATE INDEX script_ix_c ON script_ix (c)');\n"
        "  C.CreateStatement.Execute('CREATE SEQUENCE IF NOT EXISTS script_meta_seq');\n"
        "  R := C.GetMetadata.GetIndexInfo('', '', 'script_ix', False, False);\n"
        "  while R.Next do\n"
        "    SystemLog(R.GetString(6) + ' ' + R.GetString(8) + ' ' + R.GetString(9) + ' ' + R.GetString(4));\n"
        "  R := C.GetMetadata.GetSequences('', '', 'script\\_meta%');\n"
        "  while R.Next do SystemLog(R.GetString(3));\n"
        "  C.CreateStatement.Execute('DROP TABLE script_ix');\n"
        "  C.CreateStatement.Execute('CREATE OR REPLACE PROCEDURE script_noop() SELECT 1');\n"
        "  C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION script_one() RETURNS INT RETURN 1');\n"
        "  R := C.GetMetadata.GetProcedures('', '', 'script\\_%');\n"
        "  while R.Next do SystemLog(R.GetString(3) + ' ' + R.GetString(8));\n"
        "end.");
    // The index over (b, a) gives one line per column in the order of the index, not of the table:
    // b at 1, a at 2. The last figure is the flag for a non-unique index, read as text and so 0 or
    // 1 here, where the table above prints it as False or True. The procedure is reported with 1
    // and the function with 2, the same figures PostgreSQL gives in CallableStatement.
    EXPECT_EQ(InfoLines(), (Lines{"script_ix_ba 1 b 0", "script_ix_ba 2 a 0", "script_ix_c 1 c 1", "script_meta_seq",
                                  "script_noop 1", "script_one 2"}));
}

// MariaDB's foreign keys; its default update rule is RESTRICT.
TEST_F(ScriptTest, ForeignKeysOnMariaDB) {
    // Needed only for the connection: the script itself is the one shared with the ForeignKeys row
    // of kCases, so a change to it affects this test as well as that row on both engines.
    const TZConnectionInfo info = MariaDBInfo();
    // A copy in a string of its own, because the shared script is a constant text and the
    // placeholder has to be replaced in it.
    std::string script = kForeignKeysScript;
    // The 9 is the length of "%CONNECT%" and has to change with it. The placeholder occurs once,
    // so a single replacement is enough. It must be present: with no match find returns npos, and
    // replace would throw out_of_range. The inserted text has no line break, since the script's
    // own follows the placeholder.
    script.replace(script.find("%CONNECT%"), 9,
                   "C := ZeosDriverManager.GetConnectionWithLogin('zdbc:" + info.Protocol + "://" + info.Host + "/" +
                       info.Database + "', '" + info.User + "', '');");
    // The connect placeholder is the only one in this script, so nothing else has to be filled in.
    // The order inside it matters: the child is dropped before the parent, because a server
    // refuses to drop a table that a foreign key still points to, and the child is removed again
    // at the end so that the parent is left without a reference.
    Run(script);
    // Differs from the row in kCases in one figure per line. After the key's position, 1 for id
    // and 2 for part, stands the update rule: 1 here, 3 on SQLite and PostgreSQL, where the script
    // leaves the rule to the server. The 0 after it is the delete rule and is equal on all three,
    // because the script states ON DELETE CASCADE. The key counts twice under "exported" since it
    // has two columns.
    EXPECT_EQ(InfoLines(), (Lines{"script_fk_parent.id <- script_fk_child.pid 1 1 0 7", "script_fk_parent.part <- script_fk_child.ppart 2 1 0 7",
                            "exported 2", "imported by the parent 0"}));
}

// MariaDB's catalogue: a function's return value is its parameter 0, a column updated ON UPDATE
// is a version column, keywords, functions and limits come from the server; a query's columns
// name their table.
TEST_F(ScriptTest, CatalogueListsOnMariaDB) {
    // The database name from these settings is also an expected answer: the script compares it
    // with GetCatalogName of a query's first column and logs "catalog" when they agree.
    const TZConnectionInfo info = MariaDBInfo();
    // Kept in a variable of its own because it is used twice in the script, to connect and to
    // compare with GetURL. Both have to be the same characters for the line "url" to be logged.
    const std::string url = "zdbc:" + info.Protocol + "://" + info.Host + "/" + info.Database;
    // Values that depend on the server's version or configuration are tested inside the script and
    // logged as a fixed word, so the expected lines stay the same on differently set up servers:
    // the connection limit is compared with the server's own @@max_connections, and keyword and
    // function lists are probed for one member and one absentee. Has puts commas around both the
    // list and the name, so that a name matches as a whole entry; without them 'PAD' would be
    // found inside 'LPAD'. The routines start with pcol_, apart from the script_ names the routine
    // listing above looks for.
    Run("var C: IZConnection; M: IZDatabaseMetadata; R: IZResultSet; RM: IZResultSetMetadata; I: Integer;\n"
        "function Has(const List, Name: string): Boolean;\n"
        "begin\n"
        "  Result := Pos(',' + Name + ',', ',' + List + ',') > 0;\n"
        "end;\n"
        "begin\n"
        "  C := ZeosDriverManager.GetConnectionWithLogin('" + url + "', '" + info.User + "', '');\n"
        "  M := C.GetMetadata;\n"
        "  C.CreateStatement.Execute('CREATE OR REPLACE FUNCTION pcol_m(a INT, b VARCHAR(10)) RETURNS DECIMAL(8,2) '\n"
        "    + 'RETURN a');\n"
        "  C.CreateStatement.Execute('CREATE OR REPLACE PROCEDURE pcol_p(INOUT t INT, OUT u TEXT) SET t = t + 1');\n"
        "  R := M.GetProcedureColumns('', '', 'pcol\\_%', '');\n"
        "  while R.Next do\n"
        "    SystemLog(R.GetString(3) + ' ' + R.GetString(4) + ' ' + R.GetString(5) + ' ' + R.GetString(6) + ' '\n"
        "      + R.GetString(7) + ' ' + R.GetString(8) + ' ' + R.GetString(10));\n"
        "  C.CreateStatement.Execute('DROP TABLE IF EXISTS ver_t');\n"
        "  C.CreateStatement.Execute('CREATE TABLE ver_t (id INT PRIMARY KEY, changed TIMESTAMP NOT NULL '\n"
        "    + 'DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, n INT)');\n"
        "  R := M.GetVersionColumns('', '', 'ver_t');\n"
        "  while R.Next do SystemLog('version ' + R.GetString(2) + ' ' + R.GetString(3) + ' ' + R.GetString(8));\n"
        "  R := M.GetBestRowIdentifier('', '', 'ver_t', 2, False);\n"
        "  while R.Next do SystemLog('row ' + R.GetString(2));\n"
        "  C.CreateStatement.Execute('DROP TABLE ver_t');\n"
        "  if M.GetURL = '" + url + "' then SystemLog('url');\n"
        "  if Has(M.GetSQLKeywords, 'AUTO_INCREMENT') and not Has(M.GetSQLKeywords, 'SELECT') then SystemLog('keywords');\n"
        "  if Has(M.GetStringFunctions, 'LPAD') and not Has(M.GetTimeDateFunctions, 'STRFTIME') then SystemLog('functions');\n"
        "  R := C.CreateStatement.ExecuteQuery('SELECT @@max_connections');\n"
        "  R.Next;\n"
        "  if M.GetMaxConnections = R.GetInt(1) then SystemLog('connections');\n"
        "  SystemLog(IntToStr(M.GetMaxColumnNameLength));\n"
        "  C.CreateStatement.Execute('DROP TABLE IF EXISTS origin_m');\n"
        "  C.CreateStatement.Execute('CREATE TABLE origin_m (id INT AUTO_INCREMENT PRIMARY KEY, '\n"
        "    + 'price DECIMAL(8,2) NOT NULL DEFAULT 1.5)');\n"
        "  RM := C.CreateStatement.ExecuteQuery('SELECT id, price AS cost, 2 AS two FROM origin_m').GetMetadata;\n"
        "  for I := 1 to 3 do\n"
        "    SystemLog(RM.GetTableName(I) + ' ' + IntToStr(RM.GetPrecision(I)) + ' ' + IntToStr(RM.GetScale(I)) + ' '\n"
        "      + IntToStr(Ord(RM.IsNullable(I))) + ' ' + BoolToStr(RM.IsAutoIncrement(I), True) + ' ['\n"
        "      + RM.GetDefaultValue(I) + ']');\n"
        "  if RM.GetCatalogName(1) = '" + info.Database + "' then SystemLog('catalog');\n"
        "  C.CreateStatement.Execute('DROP TABLE origin_m');\n"
        "end.");
    // The function's result comes first, then its parameters in order. DECIMAL(8,2) gives 8 and 2,
    // an INT 10 and 0, and the text types leave the last figure empty, hence the trailing space.
    // The default 1.5 comes back as 1.50, because the column has two decimals. The third column of
    // the query is computed and has no table, so its line starts with a space. The 14 of the
    // version column is the type number that ResultSetMetadata expects for a timestamp.
    EXPECT_EQ(InfoLines(), (Lines{"pcol_m returnValue 4 8 decimal 8 2", "pcol_m a 1 4 int 10 0", "pcol_m b 1 9 varchar 10 ",
                                  "pcol_p t 2 4 int 10 0", "pcol_p u 3 15 text 65535 ", "version changed 14 1", "row id",
                                  "url", "keywords", "functions", "connections", "64", "origin_m 10 0 0 True []",
                                  "origin_m 8 2 0 False [1.50]", " 0 0 2 False []", "catalog"}));
}

} // namespace
} // namespace ondavera::test
