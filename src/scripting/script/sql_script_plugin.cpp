/*
 * Gives scripts a ZeosDBO-style database interface by wrapping driver objects and binding script
 * method names to them. A script gets a connection from the driver manager or from an
 * ISQLDatabase, makes a statement that records settings, parameters and batches, and reads a
 * TScriptResultSet that took a copy of those settings. Connections from an ISQLDatabase pass
 * through locking wrappers first, so what is made from them also runs under the database's lock.
 * References point upwards, from result set to statement to connection; where a statement keeps
 * its own result, the way back is a plain pointer, which avoids a cycle. RegisterSQLHostTables
 * holds the bindings, while the plugin's Initialize and Compile add the declarations and the entry
 * function.
 */
#include "scripting/script/sql_script_plugin.h"

#include "database/sql/metadata.h"
#include "database/sql/parameters.h"
#include "database/sql/sql.h"
#include "database/zeos_database.h"
#include "core/text/datetime.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "scripting/script/declarations.h"
#include "scripting/pascal/stdlib.h"
#include "scripting/script/host_binding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

namespace ondavera {

namespace scripting {
// Declared here because the definition below uses the qualified name
// scripting::RegisterSQLHostTables, which C++ accepts only for a function already declared in that
// namespace.
void RegisterSQLHostTables();
}

using pascal::Value;
using namespace scripting;

namespace {

using Args = std::span<Value>;

// The program's one driver manager as a script object.
class TScriptDriverManager final : public TInterfacedObject {
public:
    TZDriverManager& Manager() { return DriverManager(); }
};

// The local static is built on the first call, and C++ guarantees that this happens once even when
// two script threads arrive together. Later calls hand out the same object.
Ref<TScriptDriverManager> ScriptDriverManager() {
    static const Ref<TScriptDriverManager> manager = MakeRef<TScriptDriverManager>();
    return manager;
}

// The name given here is the one under which RegisterSQLHostTables binds the connection's methods;
// the two must stay the same.
Value Connection(const Ref<IZConnection>& connection) {
    return InterfaceValue(connection, "IZConnection");
}

// Narrows a script integer to the int the drivers take. It serves column, parameter and row
// numbers as well as offsets such as MoveRelative's, so negative values pass through and range
// checks are left to the method called.
int Index(const Value& value) { return static_cast<int>(ArgInt(value)); }

// A database works on its own connection under its own lock; a script's calls on that connection
// take the same lock, so the two never use the connection at once.
template <class F> auto Locked(IUpdateObject& database, F&& f) -> decltype(f()) {
    // The scope opens before f touches the connection, and End is called once f has succeeded.
    // When f throws, End is skipped and the scope's destructor does the leaving.
    UpdateScope scope(database);
    // A void result cannot be stored in a variable, so the two cases need separate branches; if
    // constexpr compiles just the one that fits f.
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        scope.End();
    } else {
        // The result is stored before End, so the driver's work is finished while the lock is
        // still held.
        auto result = f();
        scope.End();
        return result;
    }
}

// Passes calls on to the driver's result set under the database's lock. The lock is held per call
// and not across calls: between Next and GetString the database may use the connection itself. The
// reference to the database keeps the lock's owner alive as long as a script holds the rows.
class TLockedResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    TLockedResultSet(Ref<IZResultSet> inner, Ref<IUpdateObject> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    bool Next() override { return Locked(*db_, [&] { return inner_->Next(); }); }
    bool First() override { return Locked(*db_, [&] { return inner_->First(); }); }
    int GetColumnCount() override { return Locked(*db_, [&] { return inner_->GetColumnCount(); }); }
    bool IsNull(int i) override { return Locked(*db_, [&] { return inner_->IsNull(i); }); }
    std::string GetString(int i) override { return Locked(*db_, [&] { return inner_->GetString(i); }); }
    std::int32_t GetInt(int i) override { return Locked(*db_, [&] { return inner_->GetInt(i); }); }
    std::int64_t GetLong(int i) override { return Locked(*db_, [&] { return inner_->GetLong(i); }); }
    double GetFloat(int i) override { return Locked(*db_, [&] { return inner_->GetFloat(i); }); }
    bool GetBoolean(int i) override { return Locked(*db_, [&] { return inner_->GetBoolean(i); }); }
    TDateTime GetTimestamp(int i) override { return Locked(*db_, [&] { return inner_->GetTimestamp(i); }); }
    void Close() override { Locked(*db_, [&] { inner_->Close(); }); }
    std::string GetColumnName(int i) override { return Locked(*db_, [&] { return inner_->GetColumnName(i); }); }
    std::string GetColumnTypeName(int i) override {
        return Locked(*db_, [&] { return inner_->GetColumnTypeName(i); });
    }
    std::string GetBytes(int i) override { return Locked(*db_, [&] { return inner_->GetBytes(i); }); }
    TZColumnOrigin GetColumnOrigin(int i) override { return Locked(*db_, [&] { return inner_->GetColumnOrigin(i); }); }

private:
    Ref<IZResultSet> inner_;
    Ref<IUpdateObject> db_;
};

// Null must stay null: a text without rows gives no result set, and TScriptStatementBase::Execute
// tells the two cases apart by exactly that. A wrapper around null would look like a result.
Ref<IZResultSet> LockedResult(Ref<IZResultSet> result, const Ref<IUpdateObject>& database) {
    return result ? Ref<IZResultSet>(MakeRef<TLockedResultSet>(std::move(result), database)) : nullptr;
}

// The statement calls of both kinds of statement.
template <class Base> class TLockedStatementOf : public TInterfacedObject, public virtual Base {
public:
    // inner_ has the type Base, so the prepared variant can call the prepared methods on it
    // without a cast, while plain and prepared statements share the four calls that take SQL text.
    TLockedStatementOf(Ref<Base> inner, Ref<IUpdateObject> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    // The lock covers the driver's call alone and is released before the wrapper is built. The
    // wrapper then takes it again for its own calls, so rows are read under the lock too.
    Ref<IZResultSet> ExecuteQuery(const std::string& sql) override {
        return LockedResult(Locked(*db_, [&] { return inner_->ExecuteQuery(sql); }), db_);
    }
    int ExecuteUpdate(const std::string& sql) override { return Locked(*db_, [&] { return inner_->ExecuteUpdate(sql); }); }
    bool Execute(const std::string& sql) override { return Locked(*db_, [&] { return inner_->Execute(sql); }); }
    // updateCount is filled by the driver's statement inside the locked call; this layer leaves
    // the value as it is.
    Ref<IZResultSet> ExecuteResult(const std::string& sql, int& updateCount) override {
        return LockedResult(Locked(*db_, [&] { return inner_->ExecuteResult(sql, updateCount); }), db_);
    }

protected:
    Ref<Base> inner_;
    Ref<IUpdateObject> db_;
};

using TLockedStatement = TLockedStatementOf<IZStatement>;

// Each setter takes the lock by itself, so binding and running are separate locked steps. The
// values are bound on inner_, which TLockedConnection::PrepareStatement hands straight to this
// wrapper.
class TLockedPreparedStatement final : public TLockedStatementOf<IZPreparedStatement> {
public:
    using TLockedStatementOf::TLockedStatementOf;
    void SetNull(int i) override { Locked(*db_, [&] { inner_->SetNull(i); }); }
    void SetBoolean(int i, bool v) override { Locked(*db_, [&] { inner_->SetBoolean(i, v); }); }
    void SetInt(int i, std::int32_t v) override { Locked(*db_, [&] { inner_->SetInt(i, v); }); }
    void SetLong(int i, std::int64_t v) override { Locked(*db_, [&] { inner_->SetLong(i, v); }); }
    void SetFloat(int i, double v) override { Locked(*db_, [&] { inner_->SetFloat(i, v); }); }
    void SetString(int i, const std::string& v) override { Locked(*db_, [&] { inner_->SetString(i, v); }); }
    void SetTimestamp(int i, TDateTime v) override { Locked(*db_, [&] { inner_->SetTimestamp(i, v); }); }
    void SetBytes(int i, const std::string& v) override { Locked(*db_, [&] { inner_->SetBytes(i, v); }); }
    void SetValue(int i, const TVariant& v) override { Locked(*db_, [&] { inner_->SetValue(i, v); }); }
    void ClearParameters() override { Locked(*db_, [&] { inner_->ClearParameters(); }); }
    Ref<IZResultSet> ExecuteQueryPrepared() override {
        return LockedResult(Locked(*db_, [&] { return inner_->ExecuteQueryPrepared(); }), db_);
    }
    int ExecuteUpdatePrepared() override { return Locked(*db_, [&] { return inner_->ExecuteUpdatePrepared(); }); }
    bool ExecutePrepared() override { return Locked(*db_, [&] { return inner_->ExecutePrepared(); }); }
};

// The entrance to the locking layer. Statements made here come back wrapped, and their result sets
// too, so a script's call runs through the script's statement, then the locked one, then the
// driver's. A new method that returns a driver object has to wrap it as well, or calls on that
// object would go past the lock.
class TLockedConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    TLockedConnection(Ref<IZConnection> inner, Ref<IUpdateObject> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    // Creating the driver's statement happens under the lock, building the wrapper outside it. The
    // wrapper gets its own reference to the database, so it stays usable after the script has let
    // the connection go.
    Ref<IZStatement> CreateStatement() override {
        return Ref<IZStatement>(MakeRef<TLockedStatement>(Locked(*db_, [&] { return inner_->CreateStatement(); }), db_));
    }
    Ref<IZPreparedStatement> PrepareStatement(const std::string& sql) override {
        return Ref<IZPreparedStatement>(
            MakeRef<TLockedPreparedStatement>(Locked(*db_, [&] { return inner_->PrepareStatement(sql); }), db_));
    }
    void Open() override { Locked(*db_, [&] { inner_->Open(); }); }
    void Close() override { Locked(*db_, [&] { inner_->Close(); }); }
    bool IsClosed() override { return Locked(*db_, [&] { return inner_->IsClosed(); }); }
    void SetAutoCommit(bool v) override { Locked(*db_, [&] { inner_->SetAutoCommit(v); }); }
    bool GetAutoCommit() override { return Locked(*db_, [&] { return inner_->GetAutoCommit(); }); }
    void Commit() override { Locked(*db_, [&] { inner_->Commit(); }); }
    void Rollback() override { Locked(*db_, [&] { inner_->Rollback(); }); }
    int PingServer() override { return Locked(*db_, [&] { return inner_->PingServer(); }); }
    std::string GetProtocol() override { return Locked(*db_, [&] { return inner_->GetProtocol(); }); }
    std::string GetURL() override { return Locked(*db_, [&] { return inner_->GetURL(); }); }
    std::string TakeNotification() override { return Locked(*db_, [&] { return inner_->TakeNotification(); }); }

private:
    Ref<IZConnection> inner_;
    Ref<IUpdateObject> db_;
};

// Scripts expect a connection with autocommit off to be inside a transaction at all times, as
// the drivers start none of their own.
void BeginImplicit(IZConnection& connection) {
    // Has to follow whatever ends a transaction while autocommit is off. With autocommit off, a
    // script's Commit therefore sends the commit and then BEGIN; with autocommit on nothing is
    // sent here.
    if (!connection.GetAutoCommit()) {
        connection.CreateStatement()->Execute("BEGIN");
    }
}

using sql::TZParam;

// Binds one recorded value on a driver's statement.
void Apply(IZPreparedStatement& statement, int index, const TZParam& p) {
    // Kind decides which field of the record holds the value. Two fields do double duty: a Boolean
    // is kept in Long, where anything but 0 is true, and Bytes are kept in String. The index
    // counts from 1, so callers add 1 to their vector position.
    switch (p.Kind) {
    case TZParam::TKind::Null:
        statement.SetNull(index);
        break;
    case TZParam::TKind::Boolean:
        statement.SetBoolean(index, p.Long != 0);
        break;
    case TZParam::TKind::Long:
        statement.SetLong(index, p.Long);
        break;
    case TZParam::TKind::Float:
        statement.SetFloat(index, p.Float);
        break;
    case TZParam::TKind::String:
        statement.SetString(index, p.String);
        break;
    case TZParam::TKind::Timestamp:
        statement.SetTimestamp(index, p.Timestamp);
        break;
    case TZParam::TKind::Bytes:
        statement.SetBytes(index, p.String);
        break;
    }
}

// The statement settings a script may change; result sets take them when they are made.
struct TStatementSettings {
    int maxRows = 0;      // 0: all
    int maxFieldSize = 0; // 0: no limit
    int queryTimeout = 0;
    int fetchSize = 0;
    int fetchDirection = 0;   // TZFetchDirection
    int resultSetType = 0;    // TZResultSetType
    int concurrency = 0;      // TZResultSetConcurrency
    int postUpdates = 0;      // TZPostUpdatesMode
    int locateUpdates = 0;    // TZLocateUpdatesMode
};

// These values are the ones scripts pass to SetResultSetType and SetFetchDirection. Forward-only
// is 0, the default of TStatementSettings, so a scrollable result set exists only where the script
// asked for one.
constexpr int kForwardOnly = 0;
constexpr int kScrollInsensitive = 1;
constexpr int kFetchReverse = 1;

// What scripts hold as a result set. A forward-only one reads the driver's rows as they come;
// a scrollable one keeps every row it has read, so that it can go back. Both stop after the
// statement's maximum number of rows, cut texts to its maximum field size and remember whether
// the last column read was NULL.
class TScriptResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    // Takes a copy of the settings, so a later SetMaxRows on the statement leaves this result set
    // alone. scroll_ is fixed here for good: a type other than kForwardOnly counts as scrollable.
    // The statement is null for catalogue rows and for a result its statement keeps itself, which
    // is named later through SetOwner.
    TScriptResultSet(Ref<IZResultSet> inner, const TStatementSettings& settings, Ref<IInterface> statement,
                     std::string statementType)
        : inner_(std::move(inner)), settings_(settings), statement_(std::move(statement)),
          statementType_(std::move(statementType)), scroll_(settings.resultSetType != kForwardOnly) {}

    bool Next() override {
        if (!scroll_) {
            // With maxRows = 2 the first two calls raise row_ to 1 and 2; the third finds 2 >= 2,
            // marks the end and does not ask the driver. Once afterLast_ is set, further calls
            // stay False until First starts over.
            if (afterLast_ || (settings_.maxRows > 0 && row_ >= settings_.maxRows)) {
                afterLast_ = true;
                return false;
            }
            if (!inner_->Next()) {
                afterLast_ = true;
                return false;
            }
            ++row_;
            return true;
        }
        // After the end row_ holds the number of rows kept, and the position counts as one more.
        // With 3 rows it stands at 4, so the next row would be 5; Fetch cannot supply it and the
        // position remains after the last row.
        return MoveAbsolute(afterLast_ ? row_ + 2 : row_ + 1);
    }
    // The drivers' result sets go back to their first row themselves, so First works on a
    // forward-only one too, as it always has for scripts.
    bool First() override {
        // row_ starts again from 1, so the maximum number of rows is counted anew after going
        // back. On an empty result First fails, which leaves row_ at 0 with afterLast_ set.
        if (!scroll_) {
            const bool onRow = inner_->First();
            row_ = onRow ? 1 : 0;
            afterLast_ = !onRow;
            return onRow;
        }
        return MoveAbsolute(1);
    }
    int GetColumnCount() override { return inner_->GetColumnCount(); }
    // Goes to Source and not to Read, so asking IsNull does not change what WasNull reports about
    // the last value read.
    bool IsNull(int i) override { return Source().IsNull(i); }
    // Read runs first and records for WasNull whether the column is NULL; then the text is fetched
    // from the same source and cut to the maximum field size.
    std::string GetString(int i) override { return Cut(Read(i).GetString(i)); }
    std::int32_t GetInt(int i) override { return Read(i).GetInt(i); }
    std::int64_t GetLong(int i) override { return Read(i).GetLong(i); }
    double GetFloat(int i) override { return Read(i).GetFloat(i); }
    bool GetBoolean(int i) override {
        // The text is tested first because PostgreSQL writes true as "t". A text other than "t"
        // and "true" is left to the source's own conversion, which covers numbers.
        IZResultSet& source = Read(i);
        const std::string text = source.GetString(i);
        return text == "t" || text == "true" || source.GetBoolean(i);
    }
    TDateTime GetTimestamp(int i) override { return Read(i).GetTimestamp(i); }
    // Frees the kept rows together with the driver's result set. With current_ gone, a scrollable
    // set's getters throw "No current row" instead of reading an old one.
    void Close() override {
        inner_->Close();
        rows_.clear();
        current_ = nullptr;
    }
    std::string GetColumnName(int i) override { return inner_->GetColumnName(i); }
    std::string GetColumnTypeName(int i) override { return inner_->GetColumnTypeName(i); }
    std::string GetBytes(int i) override { return Cut(Read(i).GetBytes(i)); }
    TZColumnOrigin GetColumnOrigin(int i) override { return inner_->GetColumnOrigin(i); }
    // The statement that made the rows; null for the catalogue's own rows.
    IInterface* Owner() const { return statement_ ? statement_.get() : weakStatement_; }

    // A time column's text holds no date: it reads as a time on day 0.
    TDateTime GetTime(int i) {
        // "14:30:00" has a colon at position 2, so it is parsed as "1899-12-30 14:30:00". That
        // date is day 0 of a TDateTime, which leaves the bare fraction 14.5 / 24, about 0.604.
        IZResultSet& source = Read(i);
        const std::string text = source.GetString(i);
        // The length is tested before position 2 is looked at, as a short or empty text has no
        // such character. A full date such as "2024-05-01" has a digit there and takes the path
        // below.
        if (text.size() >= 5 && text[2] == ':') {
            return TDateTime(sql::ParseTimestamp("1899-12-30 " + text).Value);
        }
        // A timestamp keeps its fraction only. fabs is needed for days before day 0, where the
        // value is negative though its time part counts forward: -1.25 gives 0.25, which is 06:00.
        const double value = source.GetTimestamp(i).Value;
        return TDateTime(std::fabs(value - std::trunc(value)));
    }
    // trunc cuts towards zero, which suits TDateTime on both sides of day 0: 45000.75 gives day
    // 45000 and -1.25 gives day -1. Rounding down would turn the second into day -2.
    TDateTime GetDate(int i) { return TDateTime(std::trunc(GetTimestamp(i).Value)); }
    bool WasNull() const { return wasNull_; }

    // row_ alone cannot tell the two ends apart: on an empty result it is 0 both before the first
    // Next and after it. That is why afterLast_ is kept beside it and tested here.
    bool IsBeforeFirst() const { return row_ == 0 && !afterLast_; }
    bool IsAfterLast() const { return afterLast_; }
    bool IsFirst() const { return row_ == 1 && !afterLast_; }
    bool IsLast() {
        // Being before the first row or after the last answers False without reading, in both
        // modes.
        if (afterLast_ || row_ == 0) {
            return false;
        }
        // To know that a row is the last, one more has to be read. A scrollable set stores the
        // extra row for later; a forward-only one would lose its current row, so it refuses.
        if (!scroll_) {
            ForwardOnly();
        }
        return !Fetch(row_ + 1);
    }
    void BeforeFirst() {
        if (!scroll_) {
            // A forward-only set that has not moved is already where the script wants it, so the
            // call passes quietly there; once it has moved it cannot go back this way.
            if (IsBeforeFirst()) {
                return;
            }
            ForwardOnly();
        }
        MoveAbsolute(0);
    }
    void AfterLast() {
        if (!scroll_) {
            ForwardOnly();
        }
        // Asks for one row more than there are until Fetch says no, which happens when the driver
        // has run out or maxRows is reached. The whole result is then held in rows_, so this costs
        // memory in proportion to its size.
        while (Fetch(rows_.size() + 1)) {
        }
        // row_ is set to the number of rows, the value Next and MoveRelative expect while
        // afterLast_ is set. current_ is dropped because no row is under the cursor any more.
        row_ = static_cast<int>(rows_.size());
        afterLast_ = true;
        current_ = nullptr;
    }
    // The row count is known only after AfterLast has read everything. With 5 rows the move goes
    // to row 5; with none it becomes MoveAbsolute(0), which answers False and leaves the position
    // before the first row.
    bool Last() {
        AfterLast();
        return MoveAbsolute(static_cast<int>(rows_.size()));
    }
    // 0 stands for both ends, so a script needs IsBeforeFirst or IsAfterLast to tell them apart.
    // While afterLast_ is set row_ is the number of rows, which must not be mistaken for a
    // position.
    int GetRow() const { return afterLast_ ? 0 : row_; }
    // A negative row counts from the end, -1 being the last.
    bool MoveAbsolute(int row) {
        if (!scroll_) {
            ForwardOnly();
        }
        // With 3 rows, -1 becomes 3 + 1 - 1 = 3 and -3 becomes 1. -5 would become -1 and is raised
        // to 0, before the first row. The whole result has to be read first, since the count from
        // the end needs its size.
        if (row < 0) {
            AfterLast();
            row = static_cast<int>(rows_.size()) + 1 + row;
            if (row < 0) {
                row = 0;
            }
        }
        // Cleared before anything is fetched, so that a move that fails does not leave the getters
        // on the row of the old position.
        current_ = nullptr;
        afterLast_ = false;
        if (row == 0) {
            row_ = 0;
            return false;
        }
        // Asking for row 9 of 3 leaves row_ at 3 with afterLast_ set, the same state AfterLast
        // makes, so a following Previous goes to row 3.
        if (!Fetch(static_cast<std::size_t>(row))) {
            row_ = static_cast<int>(rows_.size());
            afterLast_ = true;
            return false;
        }
        row_ = row;
        // Copies the row into a memory result set of one row and steps onto it. The typed getters
        // thus come from TZMemoryResultSet, and the copy stays valid when rows_ grows and moves
        // its elements.
        current_ = MakeRef<TZMemoryResultSet>(names_, types_, std::vector<TZMemoryResultSet::TRow>{rows_[row - 1]});
        current_->Next();
        return true;
    }
    bool MoveRelative(int rows) {
        if (!scroll_) {
            ForwardOnly();
        }
        // After the end the position counts as one past the last row: with 3 rows it is 4, and
        // moving by -1 gives row 3.
        const int from = afterLast_ ? static_cast<int>(rows_.size()) + 1 : row_;
        // Without the lower bound of 0, row 2 moved by -5 would give -3, which MoveAbsolute would
        // read as the third row from the end. Instead it stops before the first row.
        return MoveAbsolute(std::max(0, from + rows));
    }
    // Inherits its limits from MoveRelative: it throws on a forward-only set, and from row 1 it
    // goes to 0 and answers False.
    bool Previous() { return MoveRelative(-1); }

    // Orders two rows (counted from 1) by the columns given, each ascending where its direction
    // is True: -1, 0 or 1. NULL comes before every value; each column compares as its type
    // does, texts and bytes by their bytes. The position stays where it is.
    int CompareRows(int row1, int row2, const std::vector<int>& columns, const std::vector<bool>& ascending) {
        if (!scroll_) {
            ForwardOnly();
        }
        // Checked before any row is read. More directions than columns are accepted, as the loop
        // runs over the columns and ignores the rest.
        if (ascending.size() < columns.size()) {
            throw EZSQLException(Format("CompareRows needs a direction for each of its %d columns",
                                        static_cast<std::int64_t>(columns.size())));
        }
        // Both rows are read before either is looked at: reading one may move the others.
        RowAt(std::max(row1, row2));
        const TZMemoryResultSet::TRow& first = RowAt(row1);
        const TZMemoryResultSet::TRow& second = RowAt(row2);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int column = columns[i];
            // names_ was filled by the Fetch inside RowAt, so its size is the column count by now.
            // Columns count from 1 and are turned into a position in the row just below.
            if (column < 1 || column > static_cast<int>(names_.size())) {
                throw EZSQLException(Format("Column index out of range: %d", column));
            }
            const auto at = static_cast<std::size_t>(column - 1);
            // The first column that differs decides. For columns 2, 1 with directions False, True,
            // a larger value in column 2 gives order 1, returned as -1; column 1 is looked at only
            // when column 2 is equal.
            const int order = CompareCells(first[at], second[at], SQLTypeOfName(types_[at]));
            if (order != 0) {
                return ascending[i] ? order : -order;
            }
        }
        return 0;
    }

    void SetFetchDirection(int direction) {
        // Reading backwards needs kept rows, so a forward-only set refuses that direction. Other
        // values are noted for GetFetchDirection and do not change how Next moves.
        if (!scroll_ && direction == kFetchReverse) {
            ForwardOnly();
        }
        settings_.fetchDirection = direction;
    }
    int GetFetchDirection() const { return settings_.fetchDirection; }
    void SetFetchSize(int size) { settings_.fetchSize = size; }
    int GetFetchSize() const { return settings_.fetchSize; }
    // Answers from scroll_, not from the setting: whatever type other than forward-only the script
    // asked for, the set reports itself as scroll-insensitive, which fits rows that are copied as
    // they are read.
    int GetType() const { return scroll_ ? kScrollInsensitive : kForwardOnly; }
    int GetPostUpdates() const { return settings_.postUpdates; }
    int GetLocateUpdates() const { return settings_.locateUpdates; }
    Value Statement() const {
        // Three cases: a counted reference when this set keeps its statement alive, the plain
        // pointer while the statement that keeps this set still exists, and otherwise an empty
        // value typed IZStatement. In the second case the script gets a counted reference of its
        // own.
        if (statement_) {
            return ObjectValue(statement_, statementType_);
        }
        return ObjectValue(Ref<IInterface>(weakStatement_), weakStatement_ ? statementType_ : "IZStatement");
    }
    // A statement that keeps this result set names itself without a reference, so that the two
    // do not keep each other; it forgets itself here when it goes.
    void SetOwner(IInterface* statement, std::string type) {
        // The pointer is not counted, so whoever sets it must call ForgetOwner before the
        // statement goes. TScriptStatementBase::SetLast does both ends of this.
        weakStatement_ = statement;
        statementType_ = std::move(type);
    }
    void ForgetOwner() { weakStatement_ = nullptr; }

private:
    // Marked noreturn, so callers can use it as a guard without a return after it. It throws for
    // moves that need rows already passed or not yet read.
    [[noreturn]] static void ForwardOnly() { throw EZSQLException("Operation is not allowed in FORWARD ONLY mode"); }

    // Decides what the getters read: the one-row copy for a scrollable set, the driver's result
    // set for a forward-only one. A scrollable set without a current row throws, which covers both
    // ends and a closed set.
    IZResultSet& Source() {
        if (scroll_) {
            if (!current_) {
                throw EZSQLException("No current row");
            }
            return *current_;
        }
        return *inner_;
    }
    // The getters go through here so that WasNull is right after them: a GetInt that gives 0 can
    // be told from a NULL by asking WasNull next. It returns the source so that the value is taken
    // from the same row as the test.
    IZResultSet& Read(int i) {
        IZResultSet& source = Source();
        wasNull_ = source.IsNull(i);
        return source;
    }
    // The limit counts bytes, and 0 means none. With a limit of 4, "abcdef" becomes "abcd"; a
    // shorter text is returned as it is.
    std::string Cut(std::string text) const {
        if (settings_.maxFieldSize > 0 && text.size() > static_cast<std::size_t>(settings_.maxFieldSize)) {
            text.resize(static_cast<std::size_t>(settings_.maxFieldSize));
        }
        return text;
    }
    // Reads the driver's rows up to `row` (1-based); false when there are fewer.
    bool Fetch(std::size_t row) {
        // Names and types are taken once, before the first row is kept. MoveAbsolute needs them to
        // build its one-row set and CompareRows to check and type its columns.
        if (names_.empty()) {
            for (int c = 1; c <= inner_->GetColumnCount(); ++c) {
                names_.push_back(inner_->GetColumnName(c));
                types_.push_back(inner_->GetColumnTypeName(c));
            }
        }
        // Reads just as far as asked and continues there next time. With maxRows = 2, Fetch(3)
        // stores two rows, then sets innerDone_ and answers 2 >= 3, which is False. After that the
        // driver is not asked for rows again.
        while (rows_.size() < row && !innerDone_) {
            if ((settings_.maxRows > 0 && rows_.size() >= static_cast<std::size_t>(settings_.maxRows)) ||
                !inner_->Next()) {
                innerDone_ = true;
                break;
            }
            TZMemoryResultSet::TRow cells;
            for (int c = 1; c <= static_cast<int>(names_.size()); ++c) {
                // A cell is stored as bytes, with an empty optional for NULL, so NULL and an empty
                // text stay different. Taking bytes instead of converting by type leaves the
                // conversion to the getter the script picks later.
                cells.push_back(inner_->IsNull(c) ? std::nullopt : std::optional<std::string>(inner_->GetBytes(c)));
            }
            rows_.push_back(std::move(cells));
        }
        return rows_.size() >= row;
    }

    const TZMemoryResultSet::TRow& RowAt(int row) {
        // Negative numbers are refused here, unlike in MoveAbsolute. The reference returned points
        // into rows_ and holds until a later Fetch adds rows, which may move the vector's
        // contents.
        if (row < 1 || !Fetch(static_cast<std::size_t>(row))) {
            throw EZSQLException(Format("Row %d is not in the result set", row));
        }
        return rows_[static_cast<std::size_t>(row - 1)];
    }
    static int CompareCells(const std::optional<std::string>& a, const std::optional<std::string>& b,
                            TZSQLType type) {
        // A missing value counts as 0 and a present one as 1: NULL against "x" gives 0 - 1 = -1,
        // the reverse gives 1, and two NULLs give 0 and so count as equal.
        if (!a || !b) {
            return (a ? 1 : 0) - (b ? 1 : 0);
        }
        // Built on < alone, so it serves numbers, truth values and texts alike. Values of which
        // neither is less than the other come out as 0.
        auto order = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
        switch (type) {
        case TZSQLType::stBoolean: {
            // Accepts "t", "true" and numbers other than 0 as true, so rows compare alike whether
            // the server writes words or digits. False sorts before true.
            auto truth = [](const std::string& text) {
                return text == "t" || text == "true" || sql::ParseLong(text) != 0;
            };
            return order(truth(*a), truth(*b));
        }
        case TZSQLType::stByte:
        case TZSQLType::stShort:
        case TZSQLType::stInteger:
        case TZSQLType::stLong:
            return order(sql::ParseLong(*a), sql::ParseLong(*b));
        case TZSQLType::stFloat:
        case TZSQLType::stDouble:
        case TZSQLType::stBigDecimal:
            return order(sql::ParseFloat(*a), sql::ParseFloat(*b));
        case TZSQLType::stDate:
        case TZSQLType::stTimestamp:
            return order(sql::ParseTimestamp(*a).Value, sql::ParseTimestamp(*b).Value);
        case TZSQLType::stTime:
            return order(TimeOfDay(*a), TimeOfDay(*b));
        case TZSQLType::stUnknown: {
            // A column of no declared type (SQLite's computed ones) compares its numbers as
            // numbers, as SQLite orders them.
            double x = 0;
            double y = 0;
            // Both texts must be numbers for a numeric comparison: "9" comes before "10". With
            // "9a" and "10" the bytes decide instead, and "9a" comes last.
            if (NumberText(*a, x) && NumberText(*b, y)) {
                return order(x, y);
            }
            return order(std::string_view(*a), std::string_view(*b));
        }
        default:
            return order(std::string_view(*a), std::string_view(*b));
        }
    }
    static bool NumberText(const std::string& text, double& value) {
        // from_chars has to use up the whole text: "12" counts as a number, "12abc" and " 12" do
        // not. An empty text is no number, and one too large for a double reports an error and is
        // treated as text.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
    }
    // A time column's text, as GetTime reads it.
    static double TimeOfDay(const std::string& text) {
        // "06:00:00" becomes 0.25 and "18:00:00" becomes 0.75, so times order by their number. The
        // test for the colon is the same as in GetTime.
        if (text.size() >= 5 && text[2] == ':') {
            return sql::ParseTimestamp("1899-12-30 " + text).Value;
        }
        return sql::ParseTimestamp(text).Value;
    }

    // The driver's rows, or the locked wrapper around them. For a scrollable set Fetch alone moves
    // it forward; the script's position lives in row_.
    Ref<IZResultSet> inner_;
    TStatementSettings settings_;
    // Keeps the statement, and through it the connection, alive while a script holds only the
    // result set. It is empty when the statement keeps this set itself; then weakStatement_ names
    // the statement.
    Ref<IInterface> statement_;
    IInterface* weakStatement_ = nullptr;
    std::string statementType_;
    const bool scroll_;
    int row_ = 0; // 1-based; 0 before the first
    bool afterLast_ = false;
    bool wasNull_ = false;
    // scrollable only
    std::vector<std::string> names_;
    std::vector<std::string> types_;
    std::vector<TZMemoryResultSet::TRow> rows_;
    // Set when the driver has no more rows or the limit is reached. It keeps Fetch from calling
    // Next on a result set that has already ended.
    bool innerDone_ = false;
    Ref<TZMemoryResultSet> current_;
};

// What scripts hold as a statement: it knows its connection and collects a batch.
class TScriptStatementBase : public TInterfacedObject, public virtual IZStatement {
public:
    // Without a driver statement the first call of Plain makes one. The prepared and callable
    // kinds rely on this: they pass just the connection and need a plain statement only when a
    // script runs SQL text on them.
    explicit TScriptStatementBase(Ref<IZConnection> connection, Ref<IZStatement> plain = nullptr)
        : connection_(std::move(connection)), plain_(std::move(plain)) {}
    // A script may still hold the result set kept in last_. Letting it go through SetLast clears
    // that set's plain pointer to this statement first, which would otherwise point at a destroyed
    // object.
    ~TScriptStatementBase() override { SetLast(nullptr, -1); }
    Ref<IZResultSet> ExecuteQuery(const std::string& sql) override { return Wrap(Plain().ExecuteQuery(sql)); }
    int ExecuteUpdate(const std::string& sql) override { return Plain().ExecuteUpdate(sql); }
    // Keeps what the text gave for GetResultSet and GetUpdateCount.
    bool Execute(const std::string& sql) override {
        // -1 stands for no count and stays when the driver reports none. The answer is True when
        // the text gave rows, which last_ then keeps; an update leaves last_ empty and its count
        // in updateCount_.
        int count = -1;
        Ref<IZResultSet> result = Plain().ExecuteResult(sql, count);
        SetLast(std::move(result), count);
        return last_ != nullptr;
    }
    // Hands out the kept object itself, not a new one, so two calls share one position in the
    // rows.
    Ref<IZResultSet> GetResultSet() const { return last_ ? Ref<IZResultSet>(last_) : nullptr; }
    int GetUpdateCount() const { return updateCount_; }
    // One text gives one result: there is no next.
    bool GetMoreResults() {
        // Lets the kept result go and sets the count back to -1, so that a script's loop over
        // results finds neither rows nor a count and ends.
        SetLast(nullptr, -1);
        return false;
    }

    void AddBatch(const std::string& sql) { batch_.push_back(sql); }
    virtual void ClearBatch() { batch_.clear(); }
    // Runs the batch in the order it was added and empties it, also when a part fails (the
    // parts before it stay done); the rows each part changed.
    virtual std::vector<int> ExecuteBatch() {
        // Moving the batch out before the first part runs is what empties it even when a part
        // throws: of three parts, with the second failing, the first stays done, the third is not
        // run and batch_ is already empty. The counts gathered so far are lost with the exception.
        const std::vector<std::string> batch = std::exchange(batch_, {});
        std::vector<int> counts;
        for (const std::string& sql : batch) {
            counts.push_back(Plain().ExecuteUpdate(sql));
        }
        return counts;
    }
    const Ref<IZConnection>& Connection() const { return connection_; }
    TStatementSettings& Settings() { return settings_; }
    // The properties it was made with ("name=value"), for GetParameters.
    std::vector<std::string> properties;
    // Lets go of the driver's statement and the kept result. A later call that needs a driver
    // statement makes a new one through Plain, so closing does not end the use of this object;
    // settings and batch stay.
    void Close() {
        plain_ = nullptr;
        SetLast(nullptr, -1);
    }

protected:
    // The script's interface for this kind of statement.
    virtual const char* TypeName() const { return "IZStatement"; }
    // The result set gets a counted reference to this statement, so a script may drop the
    // statement and read on. TypeName is virtual, so GetStatement on the result names the kind of
    // statement that really made it.
    Ref<IZResultSet> Wrap(Ref<IZResultSet> result) {
        return Ref<IZResultSet>(MakeRef<TScriptResultSet>(std::move(result), settings_,
                                                          Ref<IInterface>(static_cast<IZStatement*>(this)), TypeName()));
    }
    void SetLast(Ref<IZResultSet> result, int updateCount) {
        // The old result forgets this statement before it is released, because a script may hold
        // on to it for longer.
        if (last_) {
            last_->ForgetOwner();
        }
        last_ = nullptr;
        if (result) {
            // The new result gets no counted reference to the statement: the statement holds the
            // result, and a reference back would keep both alive for ever. SetOwner gives it the
            // plain pointer instead.
            last_ = MakeRef<TScriptResultSet>(std::move(result), settings_, nullptr, "");
            last_->SetOwner(static_cast<IZStatement*>(this), TypeName());
        }
        updateCount_ = updateCount;
    }
    // Made once and used again for later texts, until Close drops it.
    IZStatement& Plain() {
        if (!plain_) {
            plain_ = connection_->CreateStatement();
        }
        return *plain_;
    }

    Ref<IZConnection> connection_;
    TStatementSettings settings_;

private:
    // Empty until it is first needed, and again after Close; reach it through Plain, which fills
    // it.
    Ref<IZStatement> plain_;
    std::vector<std::string> batch_;
    Ref<TScriptResultSet> last_;
    int updateCount_ = -1;
};

using TScriptStatement = TScriptStatementBase;

// Records its parameters, so that a batch can keep one set of them per row; they are bound on
// the driver's statement when it runs.
class TScriptPreparedStatement final : public sql::TZPreparedStatementBase<TScriptStatementBase> {
public:
    // The driver's statement is prepared at once, from the same connection the base keeps. The
    // base gets no plain statement, so one is made only if the script also runs SQL as text.
    TScriptPreparedStatement(Ref<IZConnection> connection, const std::string& sql)
        : TZPreparedStatementBase(connection), inner_(connection->PrepareStatement(sql)) {}
    // Bound puts the recorded parameters on the driver's statement before each run, so values stay
    // in force from one run to the next until the script changes or clears them.
    Ref<IZResultSet> ExecuteQueryPrepared() override { return Wrap(Bound().ExecuteQueryPrepared()); }
    int ExecuteUpdatePrepared() override { return Bound().ExecuteUpdatePrepared(); }
    bool ExecutePrepared() override { return Bound().ExecutePrepared(); }

    // Copies the parameters as they are now. The script can go on setting values for the next row
    // without touching the rows already recorded.
    void AddBatchPrepared() { rows_.push_back(params_.Values()); }
    void ClearBatch() override {
        rows_.clear();
        TScriptStatementBase::ClearBatch();
    }
    // The rows of parameters first, then the statements added as text.
    std::vector<int> ExecuteBatch() override {
        // As in the base, the rows are taken out before anything runs, so a failure does not leave
        // them to be run a second time.
        const std::vector<std::vector<TZParam>> rows = std::exchange(rows_, {});
        const std::vector<TZParam> current = params_.Values();
        std::vector<int> counts;
        try {
            for (const std::vector<TZParam>& row : rows) {
                counts.push_back(Bind(row).ExecuteUpdatePrepared());
            }
        } catch (...) {
            // When a row fails, the base's ExecuteBatch is not reached, so the texts have to be
            // emptied here to keep the rule that a batch is empty after running. A failure among
            // the texts needs no such step, as the base empties its list first.
            TScriptStatementBase::ClearBatch();
            throw;
        }
        // With two rows and one text the script gets three counts: the rows' in the order they
        // were added, then the text's.
        for (const int count : TScriptStatementBase::ExecuteBatch()) {
            counts.push_back(count);
        }
        return counts;
    }

protected:
    const char* TypeName() const override { return "IZPreparedStatement"; }

private:
    IZPreparedStatement& Bound() { return Bind(params_.Values()); }
    IZPreparedStatement& Bind(const std::vector<TZParam>& values) {
        // Old values go first: after a row with three values, one with two would otherwise leave
        // the third value bound from before. values[0] belongs to parameter 1, hence the + 1.
        inner_->ClearParameters();
        for (std::size_t i = 0; i < values.size(); ++i) {
            Apply(*inner_, static_cast<int>(i) + 1, values[i]);
        }
        return *inner_;
    }

    Ref<IZPreparedStatement> inner_;
    std::vector<std::vector<TZParam>> rows_;
};

// A routine name as a script may write it: plain or double-quoted parts, joined by dots. It goes
// into the SQL text as written, so anything else is refused.
bool IsRoutineName(const std::string& name) {
    // Each turn of the loop reads one part, then expects the end or a dot. Accepted are names such
    // as public.my_func and "My Schema"."a""b"; refused are an empty name, 1abc, f(1) and a b.
    std::size_t i = 0;
    while (true) {
        if (i < name.size() && name[i] == '"') {
            ++i;
            while (true) {
                // The end of the text inside quotes means the closing quote is missing. A zero
                // byte is refused as well, since it would end the SQL text early for code that
                // reads it as a C string.
                if (i >= name.size() || name[i] == '\0') {
                    return false;
                }
                if (name[i] == '"') {
                    // Two quotes in a row stand for one quote within the name and do not close it;
                    // both are skipped together, so the second cannot be taken for the closing
                    // one.
                    if (i + 1 < name.size() && name[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            const std::size_t start = i;
            // The cast to unsigned char is needed because isalnum is undefined for the negative
            // values a plain char can have. A dollar sign is allowed from the second character on.
            while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_' ||
                                       (i > start && name[i] == '$'))) {
                ++i;
            }
            // Nothing read means an empty part, as in "a..b" or a leading dot. A digit in front is
            // refused too, as it does not begin an unquoted identifier.
            if (i == start || std::isdigit(static_cast<unsigned char>(name[start]))) {
                return false;
            }
        }
        if (i == name.size()) {
            return true;
        }
        if (name[i] != '.') {
            return false;
        }
        // After a dot the loop demands another part, so "public." fails on the empty part that
        // follows.
        ++i;
    }
}

// A call of a server function. The parameters registered as out parameters come back as the
// columns of the call's row, in the order of their numbers; the others are passed in, in theirs.
class TScriptCallableStatement final : public sql::TZPreparedStatementBase<TScriptStatementBase> {
public:
    // Both checks run when the script asks for the call and not when it runs it. Call puts name_
    // into its SQL without looking at it again, so the name has to be checked here.
    TScriptCallableStatement(Ref<IZConnection> connection, std::string name)
        : TZPreparedStatementBase(connection), name_(std::move(name)) {
        if (DialectOf(*connection_) != TZDialect::PostgreSQL) {
            throw EZSQLException(Format("Stored procedures are not supported by %s", GetDatabaseProductName(*connection_)));
        }
        if (!IsRoutineName(name_)) {
            throw EZSQLException(Format("Invalid procedure name: %s", name_));
        }
    }
    // out_ is an ordered set: registering an index twice changes nothing, and the order in which
    // the script registers them does not matter. Out depends on this order to find columns.
    void RegisterOutParameter(int index) {
        if (index < 1) {
            throw EZSQLException(Format("Parameter index out of range: %d", index));
        }
        out_.insert(index);
    }
    Ref<IZResultSet> ExecuteQueryPrepared() override {
        // The script gets the same object the getters read from, and Call has already moved it to
        // the first row. If the script moves it on, the getters follow.
        Call();
        return result_;
    }
    int ExecuteUpdatePrepared() override {
        Call();
        // The call is sent as a query, so there is no count of changed rows to give.
        return 0;
    }
    bool ExecutePrepared() override {
        Call();
        return true;
    }
    // The out parameter's column on the call's row.
    IZResultSet& Out(int index) {
        // The position within out_ gives the column. With 2 and 4 registered, parameter 4 is the
        // second entry and is read from column 2.
        const auto found = out_.find(index);
        if (found == out_.end()) {
            throw EZSQLException(Format("Parameter %d is not an out parameter", index));
        }
        // Covers both a call that has not run yet and a function that gave no row.
        if (!result_ || !onRow_) {
            throw EZSQLException("The procedure has not returned a row");
        }
        // column_ and wasNull_ are kept for Column and WasNull, so Out has to run before either of
        // them is asked.
        column_ = static_cast<int>(std::distance(out_.begin(), found)) + 1;
        wasNull_ = result_->IsNull(column_);
        return *result_;
    }
    int Column() const { return column_; }
    bool WasNull() const { return wasNull_; }

protected:
    const char* TypeName() const override { return "IZCallableStatement"; }

private:
    void Call() {
        const std::vector<TZParam>& values = params_.Values();
        // For a function f with three values, of which 2 is an out parameter, the text becomes
        // SELECT * FROM f(?, ?), and parameters 1 and 3 are bound as 1 and 2.
        std::string sql = "SELECT * FROM " + name_ + "(";
        std::vector<const TZParam*> in;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // i counts from 0 while out_ holds numbers from 1, hence the + 1. The comma depends on
            // whether an earlier value was already added, so the test stands before push_back.
            if (!out_.contains(static_cast<int>(i) + 1)) {
                sql += in.empty() ? "?" : ", ?";
                // Stores pointers into the recorded parameters. They hold because nothing sets or
                // clears a parameter before the binding loop below.
                in.push_back(&values[i]);
            }
        }
        sql += ")";
        // A new driver statement is made per call, because the text depends on which parameters
        // are out parameters and how many values there are.
        Ref<IZPreparedStatement> statement = connection_->PrepareStatement(sql);
        for (std::size_t i = 0; i < in.size(); ++i) {
            Apply(*statement, static_cast<int>(i) + 1, *in[i]);
        }
        // The call keeps its row for the getters: its result set must not hold the call in turn.
        result_ = Ref<IZResultSet>(MakeRef<TScriptResultSet>(statement->ExecuteQueryPrepared(), settings_, nullptr, ""));
        // The getters need a row without the script calling Next, so the result is moved to its
        // first row here. False means the function gave none, and Out then refuses.
        onRow_ = result_->First();
    }

    // Constant because the constructor checks it once and Call trusts that check when it builds
    // its SQL.
    const std::string name_;
    std::set<int> out_;
    Ref<IZResultSet> result_;
    bool onRow_ = false;
    int column_ = 0;
    bool wasNull_ = false;
};

// Binary or long text data held by the script.
class TScriptBlob final : public TInterfacedObject {
public:
    // Holds a copy of its own: changes stay in the script until the blob is bound through SetBlob.
    // updated_ starts False and is raised by the methods that replace or clear the data.
    explicit TScriptBlob(std::string data) : data_(std::move(data)) {}
    std::string data_;
    bool updated_ = false;
};

// What the catalogue says of a result column that comes straight from a table.
struct TColumnFacts {
    // Empty names mean that the column is computed or that its origin is unknown; the numbers
    // below then keep their starting values.
    std::string catalog, schema, table;
    bool autoIncrement = false;
    int precision = 0;
    int scale = 0;
    int nullable = 2; // TZColumnNullableType: unknown until the catalogue says
    // An empty optional means no default at all. HasDefaultValue reports that, since
    // GetDefaultValue gives an empty text both for no default and for a default that is empty.
    std::optional<std::string> defaultValue;
};

// The connection a script's result set was read from; null when it has none.
Ref<IZConnection> ResultConnection(IZResultSet& result) {
    // The way back from rows to connection: result set, owner, statement, connection. It gives
    // null for a result set of another class, for catalogue rows without a statement and for a
    // kept result whose statement has gone.
    auto* own = dynamic_cast<TScriptResultSet*>(&result);
    auto* statement = own ? dynamic_cast<TScriptStatementBase*>(own->Owner()) : nullptr;
    return statement ? statement->Connection() : nullptr;
}

// Starts with what the driver says about the column's origin, fills in names for PostgreSQL, then
// asks the catalogue for precision, scale, nullability and default. What cannot be found keeps the
// starting values of TColumnFacts, so unknown columns cause no error.
TColumnFacts FindColumnFacts(IZResultSet& result, int column) {
    TColumnFacts facts;
    TZColumnOrigin origin = result.GetColumnOrigin(column);
    const Ref<IZConnection> connection = ResultConnection(result);
    // Without a connection no query can be sent, so the driver's own facts are all there is.
    if (!connection) {
        facts.catalog = origin.Catalog;
        facts.table = origin.Table;
        facts.autoIncrement = origin.AutoIncrement;
        return facts;
    }
    const TZDialect dialect = DialectOf(*connection);
    // PostgreSQL describes a result column by its table's object id and column number, not by
    // names, so these are looked up first. A computed column has id 0 and skips the query.
    if (dialect == TZDialect::PostgreSQL && origin.TableID != 0) {
        // A column counts as auto-increment when it is an identity column or when its default
        // starts with nextval(, which is how serial columns are made. COALESCE turns the NULL of a
        // column without default into FALSE.
        Ref<IZPreparedStatement> p = connection->PrepareStatement(
            "SELECT current_database(), n.nspname, c.relname, a.attname, "
            "a.attidentity <> '' OR COALESCE(pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', FALSE) "
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "JOIN pg_attribute a ON a.attrelid = c.oid LEFT JOIN pg_attrdef d ON d.adrelid = c.oid "
            "AND d.adnum = a.attnum WHERE c.oid = CAST(? AS oid) AND a.attnum = CAST(? AS int2)");
        // Both numbers are bound as text, which is why the statement casts its parameters to oid
        // and int2.
        p->SetString(1, std::to_string(origin.TableID));
        p->SetString(2, std::to_string(origin.TableColumn));
        Ref<IZResultSet> r = p->ExecuteQueryPrepared();
        // Without a row, for instance when the table has been dropped since, the driver's origin
        // stays as it was.
        if (r->Next()) {
            origin.Catalog = r->GetString(1);
            origin.Schema = r->GetString(2);
            origin.Table = r->GetString(3);
            origin.Column = r->GetString(4);
            origin.AutoIncrement = r->GetString(5) == "t";
        }
    }
    facts.catalog = origin.Catalog;
    facts.schema = origin.Schema;
    facts.table = origin.Table;
    facts.autoIncrement = origin.AutoIncrement;
    // A computed column has no table or no source column, so there is nothing to ask the catalogue
    // for.
    if (origin.Table.empty() || origin.Column.empty()) {
        return facts;
    }
    // MariaDB's database is the catalogue's schema pattern; SQLite has one namespace.
    const std::string schema = dialect == TZDialect::MySQL ? origin.Catalog
                               : dialect == TZDialect::PostgreSQL ? origin.Schema
                                                                  : std::string();
    // GetColumns takes patterns, in which _ and % are wildcards. Unescaped, my_table would also
    // match a table called my1table and the facts could come from the wrong one.
    Ref<IZResultSet> r = GetColumns(*connection, EscapeWildcards(schema), EscapeWildcards(origin.Table),
                                    EscapeWildcards(origin.Column));
    if (r->Next()) {
        // The numbers are column positions in the result GetColumns builds; they have to change
        // together with that layout.
        facts.precision = r->GetInt(7);
        facts.scale = r->GetInt(9);
        facts.nullable = r->GetInt(11);
        // NULL is tested first, so that a column without a default stays different from one whose
        // default is an empty text.
        facts.defaultValue = r->IsNull(13) ? std::nullopt : std::optional<std::string>(r->GetString(13));
    }
    return facts;
}

class TScriptResultSetMetadata final : public TInterfacedObject {
public:
    // Holds the result set, so the script may let its own variable go and still ask about the
    // columns.
    explicit TScriptResultSetMetadata(Ref<IZResultSet> result) : result_(std::move(result)) {}
    IZResultSet& Result() { return *result_; }
    // Checks the number before it reaches the driver. Some bindings call it for this check alone
    // and then give a fixed answer, so a wrong column fails there too.
    int Column(const Value& value) {
        const int column = static_cast<int>(ArgInt(value));
        if (column < 1 || column > result_->GetColumnCount()) {
            throw EZSQLException(Format("Column index out of range: %d", column));
        }
        return column;
    }
    // Asked of the catalogue once per column.
    const TColumnFacts& Facts(const Value& value) {
        // The first question about a column may cost one or two catalogue queries; the others come
        // from the map. A std::map does not move its entries when it grows, so the reference
        // returned stays valid.
        const int column = Column(value);
        auto found = facts_.find(column);
        if (found == facts_.end()) {
            found = facts_.emplace(column, FindColumnFacts(*result_, column)).first;
        }
        return found->second;
    }

private:
    Ref<IZResultSet> result_;
    std::map<int, TColumnFacts> facts_;
};

class TScriptDatabaseMetadata final : public TInterfacedObject {
public:
    // Keeps the connection it was asked from. GetConnection gives that same object back, so
    // metadata of a locked connection leads back to the locked one and not to the driver's.
    explicit TScriptDatabaseMetadata(Ref<IZConnection> connection) : connection_(std::move(connection)) {}
    IZConnection& Connection() { return *connection_; }
    const Ref<IZConnection>& ConnectionRef() const { return connection_; }

private:
    Ref<IZConnection> connection_;
};

// A server sequence by name. The name reaches the server as a bound value (PostgreSQL) or a
// quoted identifier (MySQL); SQLite has none.
class TScriptSequence final : public TInterfacedObject {
public:
    // dialect_ is read from the member connection_, as the parameter has already been moved from.
    // This needs connection_ to be declared before dialect_, because members are initialised in
    // the order of their declaration.
    TScriptSequence(Ref<IZConnection> connection, std::string name, int blockSize)
        : connection_(std::move(connection)), name_(std::move(name)), blockSize_(blockSize),
          dialect_(DialectOf(*connection_)) {}
    // True moves the sequence on and gives the new value, False gives the current one. In
    // PostgreSQL currval fails until nextval has been called for that sequence in the same
    // session.
    std::int64_t Fetch(bool next) {
        if (dialect_ == TZDialect::SQLite) {
            throw EZSQLException("Sequences are not supported by SQLite");
        }
        Ref<IZResultSet> r;
        if (dialect_ == TZDialect::PostgreSQL) {
            Ref<IZPreparedStatement> p = connection_->PrepareStatement(next ? "SELECT nextval(?)" : "SELECT currval(?)");
            p->SetString(1, name_);
            r = p->ExecuteQueryPrepared();
        } else {
            // On MySQL the sequence is an identifier, which cannot be a bound parameter, so the
            // quoted text from ValueSQL is used. PostgreSQL takes the name as a value and can bind
            // it.
            r = connection_->CreateStatement()->ExecuteQuery(ValueSQL(next));
        }
        if (!r->Next()) {
            throw EZSQLException(Format("The sequence %s gave no value", name_));
        }
        return r->GetLong(1);
    }
    std::string ValueSQL(bool next) {
        // Also what a script gets from GetNextValueSQL. For orders_seq it is SELECT
        // nextval('orders_seq') on PostgreSQL and SELECT NEXTVAL(`orders_seq`) on MySQL: a string
        // in the first, an identifier in the second.
        switch (dialect_) {
        case TZDialect::PostgreSQL:
            return std::string(next ? "SELECT nextval(" : "SELECT currval(") + QuoteString(dialect_, name_) + ")";
        case TZDialect::MySQL:
            return std::string(next ? "SELECT NEXTVAL(" : "SELECT LASTVAL(") + QuoteIdentifier(dialect_, name_) + ")";
        case TZDialect::SQLite:
            break;
        }
        throw EZSQLException("Sequences are not supported by SQLite");
    }

    Ref<IZConnection> connection_;
    std::string name_;
    int blockSize_;
    const TZDialect dialect_;
};

// Listens for and sends a PostgreSQL notification. LISTEN takes the channel as a quoted
// identifier, so that it is the exact name pg_notify sends on.
class TScriptNotification final : public TInterfacedObject {
public:
    // Refuses other servers when the object is made, so Listen and DoNotify can use PostgreSQL's
    // commands without asking for the dialect again.
    TScriptNotification(Ref<IZConnection> connection, std::string event)
        : connection_(std::move(connection)), event_(std::move(event)) {
        if (DialectOf(*connection_) != TZDialect::PostgreSQL) {
            throw EZSQLException(Format("Notifications are not supported by %s", GetDatabaseProductName(*connection_)));
        }
    }
    void Listen(bool on) {
        // PostgreSQL folds an unquoted name to lower case: LISTEN MyEvent would wait on myevent
        // while the notification goes out on MyEvent. LISTEN takes no bound parameter, so the name
        // is quoted into the text.
        connection_->CreateStatement()->Execute((on ? "LISTEN " : "UNLISTEN ") +
                                                QuoteIdentifier(TZDialect::PostgreSQL, event_));
    }
    void DoNotify() {
        // The function form is used because NOTIFY itself takes no bound parameter. Inside a
        // transaction PostgreSQL delivers the notification when that transaction commits.
        Ref<IZPreparedStatement> p = connection_->PrepareStatement("SELECT pg_notify(?, '')");
        p->SetString(1, event_);
        p->ExecutePrepared();
    }

    Ref<IZConnection> connection_;
    const std::string event_;
};

// One script object per driver, so that a script sees the same driver each time.
class TScriptDriver final : public TInterfacedObject {
public:
    // Holds a plain reference, so the driver has to outlive this object, and DriverValue keeps
    // these objects until the program ends.
    explicit TScriptDriver(IZDriver& driver) : driver_(driver) {}
    IZDriver& driver_;
};

Value DriverValue(IZDriver* driver) {
    // No driver becomes an empty value that still carries the type IZDriver, which lets a script
    // test for nil.
    if (!driver) {
        return ObjectValue(nullptr, "IZDriver");
    }
    // Scripts can run on different threads, so the map is used under a lock. operator[] adds an
    // empty entry for a new driver, which is filled straight after while the lock is still held.
    static std::mutex mutex;
    static std::map<IZDriver*, Ref<TScriptDriver>> drivers;
    std::lock_guard lock(mutex);
    Ref<TScriptDriver>& found = drivers[driver];
    if (!found) {
        found = MakeRef<TScriptDriver>(*driver);
    }
    return ObjectValue(Ref<IInterface>(found.get()), "IZDriver");
}

TScriptStatementBase& ScriptStatement(IZStatement& statement) {
    // Batches, settings and properties exist only on the script's own statement classes. A
    // driver's statement or a locked one has the same interface but none of these, so it is
    // refused with a message.
    auto* own = dynamic_cast<TScriptStatementBase*>(&statement);
    if (!own) {
        throw EZSQLException("This statement cannot do that: it is the database's own");
    }
    return *own;
}

Value StringsValue(const std::vector<std::string>& texts) {
    // The array is made in its full size first and then filled by position, so the script's index
    // equals the vector's.
    Value array = Value::MakeArray(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        array.items()[i] = StringValue(texts[i]);
    }
    return array;
}

// Has the form of an ordinary result set method, so one function can stand for the whole family of
// writing methods that are bound at the end of the IZResultSet table.
Value ReadOnlyResult(IZResultSet&, Args) { throw EZSQLException("Result sets of scripts are read-only"); }

// A new TStringList of the running script holding these lines; the script frees it.
Value StringListValue(std::vector<std::string> lines) {
    // A class object needs a type from the compiler of the script that will use it, so TStringList
    // is looked up in the running script. Without a script, or without that class in it, this
    // throws before anything is made.
    TScriptWrapper* script = TScriptWrapper::Current();
    const pascal::Symbol* list = script ? script->Engine().compiler().FindHostSymbol("TStringList") : nullptr;
    if (!list) {
        throw EZSQLException("String lists need a running script");
    }
    pascal::ClassObject* object = pascal::NewClassObject(list->type, {});
    object->lines = std::move(lines);
    return Value::Adopt(Value::Object, object);
}

// The lines of a script's TStrings of properties without the password: what a script reads back
// must not show it.
std::vector<std::string> PropertyLines(const Value& info) {
    std::vector<std::string> lines;
    // The kind is tested before the cast, because heap() points to a ClassObject only for object
    // values. A nil list gives no lines.
    if (info.kind() != Value::Object || !info.heap()) {
        return lines;
    }
    for (const std::string& line : static_cast<const pascal::ClassObject*>(info.heap())->lines) {
        // The name is what stands before the first equals sign, compared without case, so
        // Password=x is left out. A line without the sign is compared whole, so a bare password
        // line goes too.
        if (!SameText(line.substr(0, line.find('=')), "password")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A connection's properties: the parts of its URL, as ZeosDBO names them.
std::vector<std::string> ConnectionProperties(IZConnection& connection) {
    std::vector<std::string> lines;
    const std::string url = connection.GetURL();
    // A connection without a URL has no parts to list, and an empty text is not passed to
    // ParseZdbcURL.
    if (url.empty()) {
        return lines;
    }
    const TZConnectionInfo info = ParseZdbcURL(url);
    lines.push_back("protocol=" + info.Protocol);
    // Host and port are listed when the URL has them, which a database in a local file need not.
    // User name and password are not among the lines.
    if (!info.Host.empty()) {
        lines.push_back("hostname=" + info.Host);
    }
    if (info.Port > 0) {
        lines.push_back("port=" + std::to_string(info.Port));
    }
    lines.push_back("database=" + info.Database);
    return lines;
}

// A callable statement's getter: `read` takes the call's row and the out parameter's column.
template <class F> std::function<Value(TScriptCallableStatement&, Args)> ReadOut(F read) {
    return [read](TScriptCallableStatement& o, Args a) {
        // Out runs in a statement of its own because it sets the number that Column returns. As
        // two arguments of one call, C++ would not promise that order.
        IZResultSet& row = o.Out(Index(a[0]));
        return read(row, o.Column());
    };
}

// The column of that name (without case), 0 for none.
int FindColumn(IZResultSet& result, const std::string& name) {
    // Searches from the left, so of two columns with the same name the first is found. Columns
    // count from 1, which leaves 0 free to mean none.
    for (int i = 1; i <= result.GetColumnCount(); ++i) {
        if (SameText(result.GetColumnName(i), name)) {
            return i;
        }
    }
    return 0;
}

// A result set's getter by column name: `read` takes the result set and the column.
template <class F> std::function<Value(IZResultSet&, Args)> ByName(F read) {
    return [read](IZResultSet& o, Args a) {
        const std::string name = ArgString(a[0]);
        const int column = FindColumn(o, name);
        // FindColumn's 0 must not reach `read`, which expects a column that exists, so an unknown
        // name ends here with its name in the message.
        if (column == 0) {
            throw EZSQLException(Format("Column not found: %s", name));
        }
        return read(o, column);
    };
}

// The first column of the first row of a query, empty for none.
std::string QueryText(IZConnection& connection, const std::string& sql) {
    // Serves settings that come as a single value. A query without rows gives an empty text, which
    // callers that compare with "on" or "1" take as no.
    Ref<IZResultSet> r = connection.CreateStatement()->ExecuteQuery(sql);
    return r->Next() ? r->GetString(1) : std::string();
}

// TZTransactIsolationLevel, in the words the servers use.
const char* const kIsolationNames[] = {"", "READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
// These are positions in kIsolationNames: 1 is READ UNCOMMITTED and 4 is SERIALIZABLE. Position 0
// belongs to tiNone and has no words to send.
constexpr int kReadUncommitted = 1;
constexpr int kSerializable = 4;

// The level applies to the session's transactions from the next one on; tiNone keeps the
// server's default. SQLite reads either uncommitted data or serializably.
void SetTransactionIsolation(IZConnection& connection, int level) {
    // The level is an index into kIsolationNames, so it must be in range before it is used. Since
    // the words come from that table, no text of the script gets into the SQL.
    if (level < 0 || level > kSerializable) {
        throw EZSQLException(Format("Invalid transaction isolation level: %d", level));
    }
    if (level == 0) {
        return;
    }
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        connection.CreateStatement()->Execute(std::string("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL ") +
                                              kIsolationNames[level]);
        break;
    case TZDialect::MySQL:
        connection.CreateStatement()->Execute(std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") +
                                              kIsolationNames[level]);
        break;
    case TZDialect::SQLite:
        // Levels 2 to 4 all switch uncommitted reading off. A script that sets 2 on SQLite
        // therefore reads back 4 from GetTransactionIsolation.
        connection.CreateStatement()->Execute(level == kReadUncommitted ? "PRAGMA read_uncommitted = 1"
                                                                        : "PRAGMA read_uncommitted = 0");
        break;
    }
}

int GetTransactionIsolation(IZConnection& connection) {
    std::string text;
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        text = QueryText(connection, "SHOW default_transaction_isolation");
        break;
    case TZDialect::MySQL:
        text = QueryText(connection, "SELECT @@SESSION.tx_isolation");
        break;
    case TZDialect::SQLite:
        // SQLite answers with a flag and not with words, so it returns before the comparison
        // below.
        return QueryText(connection, "PRAGMA read_uncommitted") == "1" ? kReadUncommitted : kSerializable;
    }
    // MariaDB writes REPEATABLE-READ with a hyphen, the table has a blank. After the exchange it
    // matches position 3; PostgreSQL's lower-case words match because SameText ignores case.
    // Unknown words give 0.
    std::replace(text.begin(), text.end(), '-', ' ');
    for (int level = kReadUncommitted; level <= kSerializable; ++level) {
        if (SameText(text, kIsolationNames[level])) {
            return level;
        }
    }
    return 0;
}

void SetReadOnly(IZConnection& connection, bool on) {
    // On PostgreSQL and MySQL this sets the default for the session's later transactions, so one
    // that is already open keeps its mode. SQLite's query_only takes effect at once.
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        connection.CreateStatement()->Execute(on ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                                                 : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE");
        break;
    case TZDialect::MySQL:
        connection.CreateStatement()->Execute(on ? "SET SESSION TRANSACTION READ ONLY"
                                                 : "SET SESSION TRANSACTION READ WRITE");
        break;
    case TZDialect::SQLite:
        connection.CreateStatement()->Execute(on ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
        break;
    }
}

bool IsReadOnly(IZConnection& connection) {
    // Reads back the session setting that SetReadOnly writes, in each server's own form: "on" from
    // PostgreSQL, "1" from the other two.
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        return QueryText(connection, "SHOW default_transaction_read_only") == "on";
    case TZDialect::MySQL:
        return QueryText(connection, "SELECT @@SESSION.tx_read_only") == "1";
    case TZDialect::SQLite:
        break;
    }
    return QueryText(connection, "PRAGMA query_only") == "1";
}

std::string GetCatalog(IZConnection& connection) {
    // SQLite has no server to ask; main is the fixed name of the database a connection was opened
    // with.
    switch (DialectOf(connection)) {
    case TZDialect::PostgreSQL:
        return QueryText(connection, "SELECT current_database()");
    case TZDialect::MySQL:
        return QueryText(connection, "SELECT DATABASE()");
    case TZDialect::SQLite:
        break;
    }
    return "main";
}

// MySQL changes databases; the others keep the one they opened.
void SetCatalog(IZConnection& connection, const std::string& catalog) {
    // Elsewhere, naming the catalogue already in use or giving an empty name passes without
    // effect; a different one throws. USE takes an identifier, so the name is quoted and not
    // bound.
    if (DialectOf(connection) == TZDialect::MySQL) {
        connection.CreateStatement()->Execute("USE " + QuoteIdentifier(TZDialect::MySQL, catalog));
    } else if (!catalog.empty() && catalog != GetCatalog(connection)) {
        throw EZSQLException(Format("The catalog cannot be changed on %s", GetDatabaseProductName(connection)));
    }
}

// "16.4", "3.45.1", "10.11.6-MariaDB-..." as major * 1000000 + minor * 1000 + release.
int VersionNumber(const std::string& text) {
    // "10.11.6-MariaDB" reads 10, 11 and 6, stops at the hyphen and gives 10011006. "16.4" has no
    // third part, which stays 0, so the result is 16004000.
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int& part : parts) {
        // Ends the reading at a part that does not begin with a digit; the parts not reached stay
        // 0. A text without a leading number gives 0 altogether.
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
            break;
        }
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Three decimal places are kept per part, so a part above 999 would spill into the one
            // before it. The cap also keeps the multiplication from overflowing on a long row of
            // digits.
            part = std::min(part * 10 + (text[at] - '0'), 999);
            ++at;
        }
        if (at < text.size() && text[at] == '.') {
            ++at;
        } else {
            break;
        }
    }
    return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

// Two-phase commit, which only PostgreSQL has here.
void TwoPhase(IZConnection& connection, const char* command, const std::string& id) {
    // The commands take a literal and no bound parameter, so the identifier is quoted into the
    // text. `command` has to end in a blank. PREPARE TRANSACTION needs an open transaction, which
    // a connection with autocommit off has.
    if (DialectOf(connection) != TZDialect::PostgreSQL) {
        throw EZSQLException(Format("Prepared transactions are not supported by %s", GetDatabaseProductName(connection)));
    }
    connection.CreateStatement()->Execute(command + QuoteString(TZDialect::PostgreSQL, id));
}

// A value of a script's TStrings of connection properties ("username=…", "password=…"), as
// ZeosDBO reads them; '' when it has none.
std::string InfoValue(const Value& info, std::string_view name) {
    // Something that is not an object, or is nil, counts as a list without entries, so a script
    // may pass nil for the properties.
    if (info.kind() != Value::Object || !info.heap()) {
        return {};
    }
    for (const std::string& line : static_cast<const pascal::ClassObject*>(info.heap())->lines) {
        // Splits at the first equals sign, so password=a=b gives a=b. The first line with the name
        // wins, compared without case; lines without the sign are skipped.
        const std::size_t at = line.find('=');
        if (at != std::string::npos && SameText(line.substr(0, at), std::string(name))) {
            return line.substr(at + 1);
        }
    }
    return {};
}

// Of the list only the user name and the password are used; other properties have no effect on the
// connection.
Ref<IZConnection> ConnectWithInfo(const std::string& url, const Value& info) {
    return DriverManager().GetConnectionWithLogin(url, InfoValue(info, "username"), InfoValue(info, "password"));
}

// What each server does, for the catalogue's yes-or-no questions: SQLite, PostgreSQL, MariaDB.
struct TCapability {
    // The name is the script's method name as well: RegisterSQLHostTables makes one method of each
    // entry, and it must match the declaration. The three answers stand in the order Answer picks
    // them by.
    const char* name;
    bool answers[3];
};
// The bound methods keep references to these entries, so the table has to live as long as the
// program, as it does at namespace level. SupportsFullOuterJoins, for example, is True for SQLite
// and PostgreSQL and False for MariaDB.
const TCapability kCapabilities[] = {
        {"AllProceduresAreCallable", {true, true, false}},
        {"AllTablesAreSelectable", {true, true, false}},
        {"NullsAreSortedHigh", {false, true, false}},
        {"NullsAreSortedLow", {true, false, true}},
        {"NullsAreSortedAtStart", {false, false, false}},
        {"NullsAreSortedAtEnd", {false, false, false}},
        {"UsesLocalFiles", {true, false, false}},
        {"UsesLocalFilePerTable", {false, false, false}},
        {"SupportsMixedCaseIdentifiers", {false, false, true}},
        {"StoresUpperCaseQuotedIdentifiers", {false, false, false}},
        {"StoresLowerCaseQuotedIdentifiers", {false, false, false}},
        {"StoresMixedCaseQuotedIdentifiers", {true, true, true}},
        {"SupportsMixedCaseQuotedIdentifiers", {true, true, true}},
        {"SupportsAlterTableWithAddColumn", {true, true, true}},
        {"SupportsAlterTableWithDropColumn", {true, true, true}},
        {"SupportsColumnAliasing", {true, true, true}},
        {"NullPlusNonNullIsNull", {true, true, true}},
        {"SupportsTableCorrelationNames", {true, true, true}},
        {"SupportsDifferentTableCorrelationNames", {false, false, false}},
        {"SupportsExpressionsInOrderBy", {true, true, true}},
        {"SupportsOrderByUnrelated", {true, true, true}},
        {"SupportsGroupBy", {true, true, true}},
        {"SupportsGroupByUnrelated", {true, true, true}},
        {"SupportsGroupByBeyondSelect", {true, true, true}},
        {"SupportsLikeEscapeClause", {true, true, true}},
        {"SupportsMultipleResultSets", {false, false, false}},
        {"SupportsMultipleTransactions", {true, true, true}},
        {"SupportsNonNullableColumns", {true, true, true}},
        {"SupportsOuterJoins", {true, true, true}},
        {"SupportsFullOuterJoins", {true, true, false}},
        {"SupportsLimitedOuterJoins", {true, true, true}},
        {"SupportsSchemasInDataManipulation", {false, true, false}},
        {"SupportsSchemasInTableDefinitions", {false, true, false}},
        {"SupportsSchemasInIndexDefinitions", {false, true, false}},
        {"SupportsCatalogsInDataManipulation", {false, false, true}},
        {"SupportsCatalogsInTableDefinitions", {false, false, true}},
        {"SupportsCatalogsInIndexDefinitions", {false, false, true}},
        {"SupportsPositionedDelete", {false, false, false}},
        {"SupportsPositionedUpdate", {false, false, false}},
        {"SupportsSelectForUpdate", {false, true, true}},
        {"SupportsSubqueriesInComparisons", {true, true, true}},
        {"SupportsSubqueriesInExists", {true, true, true}},
        {"SupportsSubqueriesInIns", {true, true, true}},
        {"SupportsSubqueriesInQuantifieds", {false, true, true}},
        {"SupportsCorrelatedSubqueries", {true, true, true}},
        {"SupportsUnion", {true, true, true}},
        {"SupportsUnionAll", {true, true, true}},
        {"SupportsDataDefinitionAndDataManipulationTransactions", {true, true, false}},
        {"SupportsDataManipulationTransactionsOnly", {false, false, true}},
        {"DataDefinitionCausesTransactionCommit", {false, false, true}},
        {"DataDefinitionIgnoredInTransactions", {false, false, false}},
        {"IsCatalogAtStart", {false, false, true}},
        {"SupportsConvert", {false, false, false}}, // no CONVERT escape is translated
        {"SupportsMinimumSQLGrammar", {true, true, true}},
        {"SupportsCoreSQLGrammar", {true, false, true}},
        {"SupportsExtendedSQLGrammar", {false, false, false}},
        {"SupportsANSI92EntryLevelSQL", {false, true, true}},
        {"SupportsANSI92IntermediateSQL", {false, false, false}},
        {"SupportsANSI92FullSQL", {false, false, false}},
        {"SupportsIntegrityEnhancementFacility", {false, true, false}},
        {"SupportsSchemasInProcedureCalls", {false, true, false}},
        {"SupportsSchemasInPrivilegeDefinitions", {false, true, false}},
        {"SupportsCatalogsInProcedureCalls", {false, false, true}},
        {"SupportsCatalogsInPrivilegeDefinitions", {false, false, true}},
        {"SupportsOpenCursorsAcrossCommit", {false, false, false}},
        {"SupportsOpenCursorsAcrossRollback", {false, false, false}},
        {"SupportsOpenStatementsAcrossCommit", {true, true, true}},
        {"SupportsOpenStatementsAcrossRollback", {true, true, true}},
        {"DoesMaxRowSizeIncludeBlobs", {false, false, true}},
};

// The catalogue's limits, 0 for none or unknown: SQLite's compiled-in defaults, then PostgreSQL's
// and MariaDB's, each read from the server's setting where it has one.
struct TLimit {
    // The entry's name becomes a method of IZDatabaseMetadata. Where a setting is named for
    // PostgreSQL or MariaDB, it takes the place of the number in `values` for that server.
    const char* name;
    int values[3];
    const char* pgSetting;
    const char* mySetting;
};
// GetMaxColumnNameLength shows the three ways: 0 for SQLite, the server's max_identifier_length
// for PostgreSQL and the fixed 64 for MariaDB.
const TLimit kLimits[] = {
        {"GetMaxBinaryLiteralLength", {1000000000, 0, 0}, nullptr, "@@max_allowed_packet"},
        {"GetMaxCharLiteralLength", {1000000000, 0, 0}, nullptr, "@@max_allowed_packet"},
        {"GetMaxColumnNameLength", {0, 0, 64}, "max_identifier_length", nullptr},
        {"GetMaxColumnsInGroupBy", {2000, 0, 0}, nullptr, nullptr},
        {"GetMaxColumnsInIndex", {2000, 0, 32}, "max_index_keys", nullptr},
        {"GetMaxColumnsInOrderBy", {2000, 0, 0}, nullptr, nullptr},
        {"GetMaxColumnsInSelect", {2000, 1664, 0}, nullptr, nullptr},
        {"GetMaxColumnsInTable", {2000, 1600, 4096}, nullptr, nullptr},
        {"GetMaxConnections", {0, 0, 0}, "max_connections", "@@max_connections"},
        {"GetMaxCursorNameLength", {0, 0, 64}, "max_identifier_length", nullptr},
        {"GetMaxIndexLength", {0, 0, 3072}, nullptr, nullptr},
        {"GetMaxSchemaNameLength", {0, 0, 0}, "max_identifier_length", nullptr},
        {"GetMaxProcedureNameLength", {0, 0, 64}, "max_identifier_length", nullptr},
        {"GetMaxCatalogNameLength", {0, 0, 64}, "max_identifier_length", nullptr},
        {"GetMaxRowSize", {1000000000, 1073741824, 65535}, nullptr, nullptr},
        {"GetMaxStatementLength", {1000000000, 0, 0}, nullptr, "@@max_allowed_packet"},
        {"GetMaxStatements", {0, 0, 0}, nullptr, nullptr},
        {"GetMaxTableNameLength", {0, 0, 64}, "max_identifier_length", nullptr},
        {"GetMaxTablesInSelect", {64, 0, 61}, nullptr, nullptr},
        {"GetMaxUserNameLength", {0, 0, 80}, "max_identifier_length", nullptr},
};

// Asks the server anew on each call when the entry names a setting, so a change on the server is
// seen. The setting names come from the table and not from the script, so they can be put into the
// SQL as they are.
std::int64_t Limit(const TLimit& limit, IZConnection& connection) {
    switch (DialectOf(connection)) {
    case TZDialect::SQLite:
        return limit.values[0];
    case TZDialect::PostgreSQL:
        if (limit.pgSetting) {
            return sql::ParseLong(QueryText(connection, std::string("SHOW ") + limit.pgSetting));
        }
        return limit.values[1];
    case TZDialect::MySQL:
        break;
    }
    if (limit.mySetting) {
        // a setting beyond the script's Integer counts as no limit
        const std::int64_t value = sql::ParseLong(QueryText(connection, std::string("SELECT ") + limit.mySetting));
        // With max_allowed_packet at 1073741824 the value passes; one above 2147483647 becomes 0,
        // which these methods use for no limit.
        return value > std::numeric_limits<std::int32_t>::max() ? 0 : value;
    }
    return limit.values[2];
}

// "3.40.1" of a version number major * 1000000 + minor * 1000 + release.
std::string VersionText(int version) {
    // 3040001 splits into 3040001 / 1000000 = 3, then 3040 % 1000 = 40, then 1. It undoes what
    // VersionNumber puts together.
    return Format("%d.%d.%d", version / 1000000, version / 1000 % 1000, version % 1000);
}

int ClientVersion(IZConnection& connection) {
    // The driver is found through the protocol of the connection. Without one the version is 0,
    // which VersionText shows as 0.0.0.
    IZDriver* driver = DriverManager().FindDriver(connection.GetProtocol());
    return driver ? driver->GetClientVersion() : 0;
}

// MySQL leaves the switch and is answered after it, so the function returns a value on each path.
bool Answer(const TCapability& capability, IZConnection& connection) {
    switch (DialectOf(connection)) {
    case TZDialect::SQLite:
        return capability.answers[0];
    case TZDialect::PostgreSQL:
        return capability.answers[1];
    case TZDialect::MySQL:
        break;
    }
    return capability.answers[2];
}

// The bytes of a script's stream (TMemoryStream, TFileStream …), all of them; nil: none.
std::optional<std::string> StreamBytes(const Value& stream) {
    // Nil and an empty stream differ: the first gives no value and is bound as NULL by BindStream,
    // the second gives a text of length 0.
    if (stream.kind() != Value::Object || !stream.heap()) {
        return std::nullopt;
    }
    return pascal::ClassObjectBytes(*static_cast<pascal::ClassObject*>(stream.heap()));
}

// Binds a stream's bytes as text or as binary data; a nil stream binds NULL.
Value BindStream(IZPreparedStatement& statement, Args a, bool text) {
    // The arguments are the parameter's number and the stream. The bytes are copied out here, so
    // the script may free its stream once the call returns.
    const int index = Index(a[0]);
    const std::optional<std::string> bytes = StreamBytes(a[1]);
    if (!bytes) {
        statement.SetNull(index);
    } else if (text) {
        statement.SetString(index, *bytes);
    } else {
        statement.SetBytes(index, *bytes);
    }
    return Value();
}

// The drivers collect no warnings: GetWarnings is always nil.
Value NoWarnings() { return Value::NilOf(Value::Object); }

// Script values of TByteDynArray and back.
std::string ArgBytes(const Value& value) {
    // The mask keeps the lowest eight bits: 255 stays, 256 becomes 0 and -1 becomes 255. Nil gives
    // no bytes.
    std::string bytes;
    if (value.kind() == Value::Array && value.heap()) {
        for (const Value& item : value.items()) {
            bytes += static_cast<char>(ArgInt(item) & 0xff);
        }
    }
    return bytes;
}

Value BytesValue(const std::string& bytes) {
    Value array = Value::MakeArray(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast makes the script see 0 to 255. Where char is signed, the byte 0xE9 would
        // otherwise arrive as -23 and not as 233.
        array.items()[i] = IntValue(static_cast<unsigned char>(bytes[i]));
    }
    return array;
}

// "yyyy-mm-dd" and "hh:nn:ss.zzz", as servers take dates and times in text.
std::string DateText(TDateTime value) { return sql::TimestampText(TDateTime(std::trunc(value.Value))).substr(0, 10); }
// The text has the date in its first 10 characters and a separator after it, so the time begins at
// position 11. 45000.25 has the fraction 0.25 and gives 06:00:00.000; fabs serves days before day
// 0, as in GetTime.
std::string TimeText(TDateTime value) {
    return sql::TimestampText(TDateTime(std::fabs(value.Value - std::trunc(value.Value)))).substr(11);
}

TScriptResultSet& ScriptResult(IZResultSet& result) {
    // WasNull, the scrolling moves and the date and time getters exist only on TScriptResultSet.
    // ScriptResultValue wraps what scripts receive, so another class turns up here only when a
    // result set came by a different way.
    auto* own = dynamic_cast<TScriptResultSet*>(&result);
    if (!own) {
        throw EZSQLException("This result set cannot do that");
    }
    return *own;
}

// A statement setter of one setting.
std::function<Value(IZStatement&, Args)> SetSetting(int TStatementSettings::*setting) {
    // One function serves all integer settings: the pointer to member says which field to write.
    // Negative values and those beyond int are refused before the cast, so the cast cannot change
    // the number.
    return [setting](IZStatement& o, Args a) {
        const std::int64_t value = ArgInt(a[0]);
        if (value < 0 || value > std::numeric_limits<int>::max()) {
            throw EZSQLException(Format("Invalid value: %d", value));
        }
        ScriptStatement(o).Settings().*setting = static_cast<int>(value);
        return Value();
    };
}

// A column's bytes (its text for a text stream) as a new TMemoryStream the script frees; NULL
// gives nil. Reading first keeps WasNull right.
Value ColumnStream(IZResultSet& result, int column, bool text) {
    // The value is read first because GetString and GetBytes record NULL for WasNull, whereas the
    // IsNull that follows leaves that record alone. Both readings cut to the maximum field size.
    std::string bytes = text ? result.GetString(column) : result.GetBytes(column);
    if (result.IsNull(column)) {
        return Value::NilOf(Value::Object);
    }
    return pascal::NewMemoryStream(std::move(bytes));
}

// Makes a new blob per call, so two GetBlob calls on one column give independent copies. The outer
// Ref takes its own reference before the temporary from MakeRef ends; the bindings below use the
// same form.
Value BlobValue(std::string data) { return ObjectValue(Ref<IInterface>(MakeRef<TScriptBlob>(std::move(data)).get()), "IZBlob"); }

Value ResultValue(Ref<IZResultSet> result) {
    return scripting::ScriptResultValue(std::move(result));
}

} // namespace

Value scripting::ScriptResultValue(Ref<IZResultSet> result) {
    // A result set that is already the script's own passes unchanged and keeps its position,
    // limits and statement. Others, such as catalogue rows, are wrapped with default settings:
    // forward-only, without a row limit and without a statement.
    if (result && !dynamic_cast<TScriptResultSet*>(result.get())) {
        result = Ref<IZResultSet>(MakeRef<TScriptResultSet>(std::move(result), TStatementSettings{}, nullptr, ""));
    }
    return InterfaceValue(result, "IZResultSet");
}

void scripting::RegisterSQLHostTables() {
    // Each table pairs a method name of the script's interface with a function; the names must
    // match the declarations. `a` holds the script's arguments from a[0] on, and the returned
    // Value is the method's result, an empty Value for a procedure. NotCallable stands for a
    // declared method that scripts cannot use, with the reason.
    TTableBuilder<TScriptDriverManager>("IZDriverManager")
        .On("GetConnection",
            [](TScriptDriverManager& o, Args a) { return Connection(o.Manager().GetConnection(ArgString(a[0]))); })
        .On("GetConnectionWithParams",
            [](TScriptDriverManager&, Args a) { return Connection(ConnectWithInfo(ArgString(a[0]), a[1])); })
        .On("GetClientVersion",
            [](TScriptDriverManager& o, Args a) {
                // An unknown protocol throws here, as there is no version to give; GetDriver
                // answers the same case with nil.
                const std::string protocol = ParseZdbcURL(ArgString(a[0])).Protocol;
                IZDriver* driver = o.Manager().FindDriver(protocol);
                if (!driver) {
                    throw EZSQLException(Format("Unsupported protocol: %s", protocol));
                }
                return IntValue(driver->GetClientVersion());
            })
        .On("GetLoginTimeout", [](TScriptDriverManager&, Args) { return IntValue(ConnectTimeoutSeconds); })
        .NotCallable("SetLoginTimeout", "every connect gives up after 10 seconds")
        .On("GetConnectionWithLogin",
            [](TScriptDriverManager& o, Args a) {
                return Connection(o.Manager().GetConnectionWithLogin(ArgString(a[0]), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetDriver",
            [](TScriptDriverManager& o, Args a) {
                TZConnectionInfo info;
                // A URL that cannot be parsed belongs to no driver, so the answer is nil and a
                // script can probe a URL without handling an exception.
                try {
                    info = ParseZdbcURL(ArgString(a[0]));
                } catch (const EZSQLException&) {
                    return DriverValue(nullptr);
                }
                return DriverValue(o.Manager().FindDriver(info.Protocol));
            })
        .Register();
    TTableBuilder<TScriptDriver>("IZDriver")
        .On("GetClientVersion", [](TScriptDriver& o, Args) { return IntValue(o.driver_.GetClientVersion()); })
        .On("GetSupportedProtocols", [](TScriptDriver& o, Args) { return StringsValue(o.driver_.GetSupportedProtocols()); })
        .On("Connect",
            [](TScriptDriver& o, Args a) {
                const std::string url = ArgString(a[0]);
                TZConnectionInfo info = ParseZdbcURL(url);
                // Checked before the login is filled in, so a URL meant for another driver opens
                // nothing.
                if (!o.driver_.AcceptsProtocol(info.Protocol)) {
                    return Connection(nullptr); // another driver's URL, as ZeosDBO answers it
                }
                // The list decides the login here: both fields are overwritten, also when the list
                // has no such entry.
                info.User = InfoValue(a[1], "username");
                info.Password = InfoValue(a[1], "password");
                return Connection(o.driver_.Connect(info));
            })
        .On("GetMajorVersion", [](TScriptDriver& o, Args) { return IntValue(o.driver_.GetClientVersion() / 1000000); })
        .On("GetMinorVersion", [](TScriptDriver& o, Args) { return IntValue(o.driver_.GetClientVersion() / 1000 % 1000); })
        .On("GetSubVersion", [](TScriptDriver& o, Args) { return IntValue(o.driver_.GetClientVersion() % 1000); })
        // the drivers take no properties beyond the user's name and password
        .On("GetPropertyInfo", [](TScriptDriver&, Args) { return Value::NilOf(Value::Object); })
        .On("AcceptsURL",
            [](TScriptDriver& o, Args a) {
                // A malformed URL counts as not accepted, so the question gets an answer and not
                // an exception.
                try {
                    return BoolValue(o.driver_.AcceptsProtocol(ParseZdbcURL(ArgString(a[0])).Protocol));
                } catch (const EZSQLException&) {
                    return BoolValue(false);
                }
            })
        .Register();
    TTableBuilder<IZConnection>("IZConnection")
        .On("CreateStatement",
            [](IZConnection& o, Args) {
                // The script's statement takes a reference to the connection, so the connection
                // lives as long as the statement. The driver's statement is made at once and
                // passed along, so a failure to make one shows here.
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptStatement>(Ref<IZConnection>(&o), o.CreateStatement()).get()),
                    "IZStatement");
            })
        .On("PrepareStatement",
            [](IZConnection& o, Args a) {
                // The script's object prepares the driver's statement in its constructor and
                // records parameters itself, which is what lets it keep a batch of rows.
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptPreparedStatement>(Ref<IZConnection>(&o), ArgString(a[0])).get()),
                    "IZPreparedStatement");
            })
        .On("CreateStatementWithParams",
            [](IZConnection& o, Args a) {
                auto statement = MakeRef<TScriptStatement>(Ref<IZConnection>(&o), o.CreateStatement());
                // PropertyLines has taken the password out, so GetParameters on the statement
                // cannot show it.
                statement->properties = PropertyLines(a[0]);
                return ObjectValue(Ref<IInterface>(statement.get()), "IZStatement");
            })
        .On("PrepareStatementWithParams",
            [](IZConnection& o, Args a) {
                auto statement = MakeRef<TScriptPreparedStatement>(Ref<IZConnection>(&o), ArgString(a[0]));
                statement->properties = PropertyLines(a[1]);
                return ObjectValue(Ref<IInterface>(statement.get()), "IZPreparedStatement");
            })
        .On("PrepareCallWithParams",
            [](IZConnection& o, Args a) {
                // The first argument is the function's name and not a statement; the constructor
                // refuses names it could not put into SQL.
                auto statement = MakeRef<TScriptCallableStatement>(Ref<IZConnection>(&o), ArgString(a[0]));
                statement->properties = PropertyLines(a[1]);
                return ObjectValue(Ref<IInterface>(statement.get()), "IZCallableStatement");
            })
        .On("GetParameters", [](IZConnection& o, Args) { return StringListValue(ConnectionProperties(o)); })
        .On("PrepareCall",
            [](IZConnection& o, Args a) {
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptCallableStatement>(Ref<IZConnection>(&o), ArgString(a[0])).get()),
                    "IZCallableStatement");
            })
        .On("CreateNotification",
            [](IZConnection& o, Args a) {
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptNotification>(Ref<IZConnection>(&o), ArgString(a[0])).get()),
                    "IZNotification");
            })
        .On("CreateSequence",
            [](IZConnection& o, Args a) {
                return ObjectValue(Ref<IInterface>(MakeRef<TScriptSequence>(Ref<IZConnection>(&o), ArgString(a[0]),
                                                                            static_cast<int>(ArgInt(a[1])))
                                                       .get()),
                                   "IZSequence");
            })
        .On("SetAutoCommit",
            [](IZConnection& o, Args a) {
                // The old state is read first, because only a change touches the transaction. From
                // off to on the open transaction is committed before the switch; from on to off
                // BEGIN follows the switch, as BeginImplicit looks at the new state. Setting the
                // same value again does neither.
                const bool was = o.GetAutoCommit();
                const bool value = ArgBool(a[0]);
                if (!was && value) {
                    o.Commit(); // switching autocommit on ends the open transaction
                }
                o.SetAutoCommit(value);
                if (was && !value) {
                    BeginImplicit(o);
                }
                return Value();
            })
        .On("GetAutoCommit", [](IZConnection& o, Args) { return BoolValue(o.GetAutoCommit()); })
        .On("Commit", [](IZConnection& o, Args) { o.Commit(); BeginImplicit(o); return Value(); })
        .On("Rollback", [](IZConnection& o, Args) { o.Rollback(); BeginImplicit(o); return Value(); })
        .On("PingServer", [](IZConnection& o, Args) { return IntValue(o.PingServer()); })
        .On("Open", [](IZConnection& o, Args) { o.Open(); return Value(); })
        .On("Close", [](IZConnection& o, Args) { o.Close(); return Value(); })
        .On("IsClosed", [](IZConnection& o, Args) { return BoolValue(o.IsClosed()); })
        .On("GetDriver", [](IZConnection& o, Args) { return DriverValue(DriverManager().FindDriver(o.GetProtocol())); })
        .On("GetMetadata",
            [](IZConnection& o, Args) {
                return ObjectValue(Ref<IInterface>(MakeRef<TScriptDatabaseMetadata>(Ref<IZConnection>(&o)).get()),
                                   "IZDatabaseMetadata");
            })
        .On("NativeSQL", [](IZConnection&, Args a) { return StringValue(ArgString(a[0])); })
        .On("PrepareTransaction",
            [](IZConnection& o, Args a) {
                // PREPARE TRANSACTION takes the open transaction away from the session, so a new
                // one has to begin for a connection with autocommit off.
                TwoPhase(o, "PREPARE TRANSACTION ", ArgString(a[0]));
                BeginImplicit(o);
                return Value();
            })
        .On("CommitPrepared", [](IZConnection& o, Args a) { TwoPhase(o, "COMMIT PREPARED ", ArgString(a[0])); return Value(); })
        .On("RollbackPrepared",
            [](IZConnection& o, Args a) { TwoPhase(o, "ROLLBACK PREPARED ", ArgString(a[0])); return Value(); })
        .On("EscapeString",
            [](IZConnection& o, Args a) {
                // Quotes the text by the server's rules and takes off the outer pair: it's becomes
                // 'it''s' and then it''s. The script puts its own quotes around the result.
                const std::string quoted = QuoteString(DialectOf(o), ArgString(a[0]));
                return StringValue(quoted.substr(1, quoted.size() - 2));
            })
        .On("GetClientVersion",
            [](IZConnection& o, Args) {
                IZDriver* driver = DriverManager().FindDriver(o.GetProtocol());
                return IntValue(driver ? driver->GetClientVersion() : 0);
            })
        .On("GetHostVersion", [](IZConnection& o, Args) { return IntValue(VersionNumber(GetDatabaseProductVersion(o))); })
        .On("SetReadOnly", [](IZConnection& o, Args a) { SetReadOnly(o, ArgBool(a[0])); return Value(); })
        .On("IsReadOnly", [](IZConnection& o, Args) { return BoolValue(IsReadOnly(o)); })
        .On("SetCatalog", [](IZConnection& o, Args a) { SetCatalog(o, ArgString(a[0])); return Value(); })
        .On("GetCatalog", [](IZConnection& o, Args) { return StringValue(GetCatalog(o)); })
        .On("SetTransactionIsolation",
            [](IZConnection& o, Args a) { SetTransactionIsolation(o, static_cast<int>(ArgInt(a[0]))); return Value(); })
        .On("GetTransactionIsolation", [](IZConnection& o, Args) { return IntValue(GetTransactionIsolation(o)); })
        .On("GetWarnings", [](IZConnection&, Args) { return NoWarnings(); })
        .On("ClearWarnings", [](IZConnection&, Args) { return Value(); })
        .Register();
    // Kept in a variable because the methods come from two tables and a list of names before the
    // written ones; Register has to come after the last of them.
    TTableBuilder<TScriptDatabaseMetadata> metadata("IZDatabaseMetadata");
    for (const TCapability& capability : kCapabilities) {
        // The function keeps a reference to the entry, not a copy. That works because the loop
        // variable refers to an element of the lasting table and not to something local to the
        // loop.
        metadata.On(capability.name,
                    [&capability](TScriptDatabaseMetadata& o, Args) { return BoolValue(Answer(capability, o.Connection())); });
    }
    for (const TLimit& limit : kLimits) {
        // Asks on each call, so the value may come from the server; the entry is held by reference
        // as in the loop above.
        metadata.On(limit.name, [&limit](TScriptDatabaseMetadata& o, Args) { return IntValue(Limit(limit, o.Connection())); });
    }
    for (const char* name : {"OwnUpdatesAreVisible", "OwnDeletesAreVisible", "OwnInsertsAreVisible",
                             "OthersUpdatesAreVisible", "OthersDeletesAreVisible", "OthersInsertsAreVisible",
                             "UpdatesAreDetected", "DeletesAreDetected", "InsertsAreDetected"}) {
        // result sets are read-only copies of what the query gave
        metadata.On(name, [](TScriptDatabaseMetadata&, Args) { return BoolValue(false); });
    }
    metadata
        .On("GetURL", [](TScriptDatabaseMetadata& o, Args) { return StringValue(o.Connection().GetURL()); })
        .On("GetDriverName",
            [](TScriptDatabaseMetadata& o, Args) {
                // The name is built from the product behind the connection, so it changes with the
                // server and needs no table of its own.
                return StringValue("SQL driver for " + GetDatabaseProductName(o.Connection()));
            })
        .On("GetDriverVersion",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(VersionText(ClientVersion(o.Connection()))); })
        .On("GetDriverMajorVersion",
            [](TScriptDatabaseMetadata& o, Args) { return IntValue(ClientVersion(o.Connection()) / 1000000); })
        .On("GetDriverMinorVersion",
            [](TScriptDatabaseMetadata& o, Args) { return IntValue(ClientVersion(o.Connection()) / 1000 % 1000); })
        .On("GetSQLKeywords", [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetSQLKeywords(o.Connection())); })
        .On("GetNumericFunctions",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetFunctions(o.Connection(), TZFunctionKind::Numeric)); })
        .On("GetStringFunctions",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetFunctions(o.Connection(), TZFunctionKind::String)); })
        .On("GetSystemFunctions",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetFunctions(o.Connection(), TZFunctionKind::System)); })
        .On("GetTimeDateFunctions",
            [](TScriptDatabaseMetadata& o, Args) {
                return StringValue(GetFunctions(o.Connection(), TZFunctionKind::TimeDate));
            })
        .On("GetExtraNameCharacters", [](TScriptDatabaseMetadata&, Args) { return StringValue("$"); })
        .On("SupportsConvertForTypes", [](TScriptDatabaseMetadata&, Args) { return BoolValue(false); })
        .On("GetProcedureColumns",
            [](TScriptDatabaseMetadata& o, Args a) {
                // The arguments passed on begin at a[1]; a[0] is not used, here and in the other
                // catalogue lookups, which go by schema and name in the database the connection
                // has open.
                return ResultValue(GetProcedureColumns(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
            })
        .On("GetTablePrivileges",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetTablePrivileges(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetColumnPrivileges",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetColumnPrivileges(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
            })
        .On("GetBestRowIdentifier",
            [](TScriptDatabaseMetadata& o, Args a) {
                // a[3] is left out: the lookup takes the schema, the table and the flag in a[4].
                return ResultValue(GetBestRowIdentifier(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgBool(a[4])));
            })
        .On("GetVersionColumns",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetVersionColumns(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetCrossReference",
            [](TScriptDatabaseMetadata& o, Args a) {
                // The two tables come as two groups of arguments, and the first of each group,
                // a[0] and a[3], is not passed on.
                return ResultValue(GetCrossReference(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgString(a[4]),
                                                     ArgString(a[5])));
            })
        .On("GetTypeInfo", [](TScriptDatabaseMetadata& o, Args) { return ResultValue(GetTypeInfo(o.Connection())); })
        .On("GetUDTs",
            [](TScriptDatabaseMetadata& o, Args a) {
                std::vector<int> types;
                // Nil and an empty array both leave `types` empty; the kind is tested before the
                // items are read.
                if (a[3].kind() == Value::Array && a[3].heap()) {
                    for (const Value& item : a[3].items()) {
                        types.push_back(static_cast<int>(ArgInt(item)));
                    }
                }
                return ResultValue(GetUDTs(o.Connection(), ArgString(a[1]), ArgString(a[2]), types));
            })
        // nothing of the catalogue is kept between calls
        .On("ClearCache", [](TScriptDatabaseMetadata&, Args) { return Value(); })
        .On("GetDatabaseProductName",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetDatabaseProductName(o.Connection())); })
        .On("GetDatabaseProductVersion",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetDatabaseProductVersion(o.Connection())); })
        .On("GetIdentifierQuoteString",
            [](TScriptDatabaseMetadata& o, Args) {
                // In its default mode MySQL reads double quotes as string quotes, so identifiers
                // need the backtick there; the other two use the standard double quote.
                return StringValue(DialectOf(o.Connection()) == TZDialect::MySQL ? "`" : "\"");
            })
        .On("GetTables",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetTables(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgStrings(a[3])));
            })
        .On("GetColumns",
            [](TScriptDatabaseMetadata& o, Args a) {
                // These arguments are patterns. A script that has an exact name with _ or % in it
                // should pass it through AddEscapeCharToWildcards first, as FindColumnFacts does
                // with EscapeWildcards.
                return ResultValue(GetColumns(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
            })
        .On("GetPrimaryKeys",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetPrimaryKeys(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetIndexInfo",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetIndexInfo(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgBool(a[3])));
            })
        .On("GetProcedures",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetProcedures(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetImportedKeys",
            [](TScriptDatabaseMetadata& o, Args a) {
                // One lookup serves both directions: False asks for the keys this table refers to,
                // True, in GetExportedKeys, for the keys that refer to it.
                return ResultValue(GetForeignKeys(o.Connection(), ArgString(a[1]), ArgString(a[2]), false));
            })
        .On("GetExportedKeys",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetForeignKeys(o.Connection(), ArgString(a[1]), ArgString(a[2]), true));
            })
        .On("GetSequences",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetSequences(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetConnection", [](TScriptDatabaseMetadata& o, Args) { return Connection(o.ConnectionRef()); })
        .On("GetUserName",
            [](TScriptDatabaseMetadata& o, Args) {
                // SQLite has no users, so it falls out of the switch to the empty name below.
                switch (DialectOf(o.Connection())) {
                case TZDialect::PostgreSQL:
                    return StringValue(QueryText(o.Connection(), "SELECT current_user"));
                case TZDialect::MySQL:
                    return StringValue(QueryText(o.Connection(), "SELECT CURRENT_USER()"));
                case TZDialect::SQLite:
                    break;
                }
                return StringValue("");
            })
        .On("IsReadOnly", [](TScriptDatabaseMetadata& o, Args) { return BoolValue(IsReadOnly(o.Connection())); })
        .On("StoresUpperCaseIdentifiers", [](TScriptDatabaseMetadata&, Args) { return BoolValue(false); })
        .On("StoresLowerCaseIdentifiers",
            [](TScriptDatabaseMetadata& o, Args) { return BoolValue(DialectOf(o.Connection()) == TZDialect::PostgreSQL); })
        .On("StoresMixedCaseIdentifiers",
            [](TScriptDatabaseMetadata& o, Args) { return BoolValue(DialectOf(o.Connection()) != TZDialect::PostgreSQL); })
        .On("GetSchemaTerm",
            [](TScriptDatabaseMetadata& o, Args) {
                return StringValue(DialectOf(o.Connection()) == TZDialect::PostgreSQL ? "schema" : "");
            })
        .On("GetCatalogTerm",
            [](TScriptDatabaseMetadata& o, Args) {
                return StringValue(DialectOf(o.Connection()) == TZDialect::MySQL ? "database" : "");
            })
        .On("GetSearchStringEscape", [](TScriptDatabaseMetadata&, Args) { return StringValue("\\"); })
        .On("GetProcedureTerm",
            [](TScriptDatabaseMetadata& o, Args) {
                switch (DialectOf(o.Connection())) {
                case TZDialect::PostgreSQL:
                    return StringValue("function");
                case TZDialect::MySQL:
                    return StringValue("procedure");
                case TZDialect::SQLite:
                    break;
                }
                return StringValue("");
            })
        .On("GetCatalogSeparator",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(DialectOf(o.Connection()) == TZDialect::MySQL ? "." : ""); })
        .On("SupportsTransactions", [](TScriptDatabaseMetadata&, Args) { return BoolValue(true); })
        .On("SupportsTransactionIsolationLevel",
            [](TScriptDatabaseMetadata& o, Args a) {
                const std::int64_t level = ArgInt(a[0]);
                // SQLite has two ways of reading, so 1 and 4 are the levels that
                // GetTransactionIsolation can report back. The other servers take 1 to 4; 0 means
                // no level and is answered with False.
                if (DialectOf(o.Connection()) == TZDialect::SQLite) {
                    return BoolValue(level == kReadUncommitted || level == kSerializable);
                }
                return BoolValue(level >= kReadUncommitted && level <= kSerializable);
            })
        .On("GetDefaultTransactionIsolation",
            [](TScriptDatabaseMetadata& o, Args) {
                switch (DialectOf(o.Connection())) {
                case TZDialect::PostgreSQL:
                    // Positions in kIsolationNames: 2 is READ COMMITTED, 3 below is REPEATABLE
                    // READ, and SQLite's answer is SERIALIZABLE. These are the servers' usual
                    // defaults, not what the session has set.
                    return IntValue(2);
                case TZDialect::MySQL:
                    return IntValue(3);
                case TZDialect::SQLite:
                    break;
                }
                return IntValue(kSerializable);
            })
        .On("SupportsBatchUpdates", [](TScriptDatabaseMetadata&, Args) { return BoolValue(true); })
        .On("SupportsStoredProcedures",
            [](TScriptDatabaseMetadata& o, Args) { return BoolValue(DialectOf(o.Connection()) == TZDialect::PostgreSQL); })
        .On("SupportsResultSetType",
            [](TScriptDatabaseMetadata&, Args a) { return BoolValue(ArgInt(a[0]) <= kScrollInsensitive); })
        .On("SupportsResultSetConcurrency",
            [](TScriptDatabaseMetadata&, Args a) { return BoolValue(ArgInt(a[0]) <= kScrollInsensitive && ArgInt(a[1]) == 0); })
        .On("GetSchemas",
            [](TScriptDatabaseMetadata& o, Args) {
                // PostgreSQL alone has schemas in this sense. The others get a result set with the
                // right column and no rows, so a script's loop works unchanged.
                IZConnection& c = o.Connection();
                switch (DialectOf(c)) {
                case TZDialect::PostgreSQL:
                    return ResultValue(c.CreateStatement()->ExecuteQuery(
                        "SELECT schema_name AS \"TABLE_SCHEM\" FROM information_schema.schemata ORDER BY 1"));
                case TZDialect::MySQL:
                case TZDialect::SQLite:
                    break;
                }
                return ResultValue(Ref<IZResultSet>(MakeRef<TZMemoryResultSet>(
                    std::vector<std::string>{"TABLE_SCHEM"}, std::vector<std::string>{"VARCHAR"},
                    std::vector<TZMemoryResultSet::TRow>{})));
            })
        .On("GetCatalogs",
            [](TScriptDatabaseMetadata& o, Args) {
                // The column has the same name for each server, whatever its source: PostgreSQL's
                // databases without the templates, MariaDB's databases, which information_schema
                // calls schemata, and the databases attached to an SQLite connection.
                IZConnection& c = o.Connection();
                switch (DialectOf(c)) {
                case TZDialect::PostgreSQL:
                    return ResultValue(c.CreateStatement()->ExecuteQuery(
                        "SELECT datname AS \"TABLE_CAT\" FROM pg_database WHERE NOT datistemplate ORDER BY 1"));
                case TZDialect::MySQL:
                    return ResultValue(c.CreateStatement()->ExecuteQuery(
                        "SELECT schema_name AS TABLE_CAT FROM information_schema.schemata ORDER BY 1"));
                case TZDialect::SQLite:
                    break;
                }
                return ResultValue(
                    c.CreateStatement()->ExecuteQuery("SELECT name AS TABLE_CAT FROM pragma_database_list ORDER BY seq"));
            })
        .On("GetTableTypes",
            [](TScriptDatabaseMetadata&, Args) {
                // A fixed list held in memory, so the server is not asked; each row has the one
                // column TABLE_TYPE.
                std::vector<TZMemoryResultSet::TRow> rows;
                for (const char* type : {"TABLE", "VIEW", "SYSTEM TABLE"}) {
                    rows.push_back({std::string(type)});
                }
                return ResultValue(Ref<IZResultSet>(MakeRef<TZMemoryResultSet>(
                    std::vector<std::string>{"TABLE_TYPE"}, std::vector<std::string>{"VARCHAR"}, std::move(rows))));
            })
        .On("AddEscapeCharToWildcards",
            [](TScriptDatabaseMetadata&, Args a) { return StringValue(EscapeWildcards(ArgString(a[0]))); })
        .Register();
    // The methods bound to the plain interface work with whichever class stands behind it. Those
    // that need batches, settings or the connection go through ScriptStatement, which throws for a
    // statement that is not the script's own.
    TTableBuilder<IZStatement>("IZStatement")
        .On("ExecuteQuery", [](IZStatement& o, Args a) { return ResultValue(o.ExecuteQuery(ArgString(a[0]))); })
        .On("ExecuteUpdate", [](IZStatement& o, Args a) { return IntValue(o.ExecuteUpdate(ArgString(a[0]))); })
        .On("Execute", [](IZStatement& o, Args a) { return BoolValue(o.Execute(ArgString(a[0]))); })
        .On("AddBatch", [](IZStatement& o, Args a) { ScriptStatement(o).AddBatch(ArgString(a[0])); return Value(); })
        .On("ClearBatch", [](IZStatement& o, Args) { ScriptStatement(o).ClearBatch(); return Value(); })
        .On("ExecuteBatch",
            [](IZStatement& o, Args) {
                // The call is virtual: on a prepared statement it runs the recorded rows of
                // parameters before the texts.
                const std::vector<int> counts = ScriptStatement(o).ExecuteBatch();
                Value array = Value::MakeArray(counts.size());
                for (std::size_t i = 0; i < counts.size(); ++i) {
                    array.items()[i] = IntValue(counts[i]);
                }
                return array;
            })
        .On("GetConnection", [](IZStatement& o, Args) { return Connection(ScriptStatement(o).Connection()); })
        .On("GetParameters", [](IZStatement& o, Args) { return StringListValue(ScriptStatement(o).properties); })
        .On("Close", [](IZStatement& o, Args) { ScriptStatement(o).Close(); return Value(); })
        .On("GetMaxFieldSize", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().maxFieldSize); })
        .On("SetMaxFieldSize", SetSetting(&TStatementSettings::maxFieldSize))
        .On("GetMaxRows", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().maxRows); })
        .On("SetMaxRows", SetSetting(&TStatementSettings::maxRows))
        .On("SetEscapeProcessing", [](IZStatement&, Args) { return Value(); })
        .On("GetQueryTimeout", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().queryTimeout); })
        .On("SetQueryTimeout", SetSetting(&TStatementSettings::queryTimeout))
        .NotCallable("Cancel", "a statement runs on the script's own thread until it ends")
        .On("GetResultSet", [](IZStatement& o, Args) { return ResultValue(ScriptStatement(o).GetResultSet()); })
        .On("GetUpdateCount", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).GetUpdateCount()); })
        .On("GetMoreResults", [](IZStatement& o, Args) { return BoolValue(ScriptStatement(o).GetMoreResults()); })
        .On("SetFetchDirection", SetSetting(&TStatementSettings::fetchDirection))
        .On("GetFetchDirection", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().fetchDirection); })
        .On("SetFetchSize", SetSetting(&TStatementSettings::fetchSize))
        .On("GetFetchSize", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().fetchSize); })
        .On("SetResultSetConcurrency",
            [](IZStatement& o, Args a) {
                // Refused when it is asked for, so a script learns at once that it cannot write
                // through its result sets, and not at its first update.
                if (ArgInt(a[0]) != 0) {
                    throw EZSQLException("Result sets of scripts are read-only");
                }
                ScriptStatement(o).Settings().concurrency = 0;
                return Value();
            })
        .On("GetResultSetConcurrency", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().concurrency); })
        .On("SetResultSetType", SetSetting(&TStatementSettings::resultSetType))
        .On("GetResultSetType", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().resultSetType); })
        .On("SetPostUpdates", SetSetting(&TStatementSettings::postUpdates))
        .On("GetPostUpdates", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().postUpdates); })
        .On("SetLocateUpdates", SetSetting(&TStatementSettings::locateUpdates))
        .On("GetLocateUpdates", [](IZStatement& o, Args) { return IntValue(ScriptStatement(o).Settings().locateUpdates); })
        .On("SetCursorName", [](IZStatement&, Args) { return Value(); })
        .On("GetWarnings", [](IZStatement&, Args) { return NoWarnings(); })
        .On("ClearWarnings", [](IZStatement&, Args) { return Value(); })
        .Register();
    // Except for the batch, these methods need only the interface and so serve callable statements
    // as well. Parameter numbers count from 1, as Apply and the drivers expect.
    TTableBuilder<IZPreparedStatement>("IZPreparedStatement")
        .On("ExecuteQueryPrepared",
            [](IZPreparedStatement& o, Args) { return ResultValue(o.ExecuteQueryPrepared()); })
        .On("ExecuteUpdatePrepared", [](IZPreparedStatement& o, Args) { return IntValue(o.ExecuteUpdatePrepared()); })
        .On("ExecutePrepared", [](IZPreparedStatement& o, Args) { return BoolValue(o.ExecutePrepared()); })
        .On("SetNull", [](IZPreparedStatement& o, Args a) { o.SetNull(Index(a[0])); return Value(); })
        .On("SetBoolean", [](IZPreparedStatement& o, Args a) { o.SetBoolean(Index(a[0]), ArgBool(a[1])); return Value(); })
        .On("SetInt",
            [](IZPreparedStatement& o, Args a) {
                // The script's integer is cut to 32 bits here; SetLong is the one that keeps
                // larger numbers.
                o.SetInt(Index(a[0]), static_cast<std::int32_t>(ArgInt(a[1])));
                return Value();
            })
        .On("SetLong", [](IZPreparedStatement& o, Args a) { o.SetLong(Index(a[0]), ArgInt(a[1])); return Value(); })
        .On("SetFloat", [](IZPreparedStatement& o, Args a) { o.SetFloat(Index(a[0]), ArgReal(a[1])); return Value(); })
        .On("SetDouble", [](IZPreparedStatement& o, Args a) { o.SetFloat(Index(a[0]), ArgReal(a[1])); return Value(); })
        .On("SetString", [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), ArgString(a[1])); return Value(); })
        .On("SetTimestamp",
            [](IZPreparedStatement& o, Args a) {
                // A script's date and time is a real number of days, so it is read as one and
                // wrapped without conversion.
                o.SetTimestamp(Index(a[0]), TDateTime(ArgReal(a[1])));
                return Value();
            })
        .On("SetBlob",
            [](IZPreparedStatement& o, Args a) {
                // The arguments are the number, the type and the blob. Nil, or an object that is
                // not a blob of this kind, binds NULL; the two text stream types bind as text, the
                // rest as bytes. The data is passed on as it is now, so later changes to the blob
                // need another call.
                const int index = Index(a[0]);
                auto* blob = dynamic_cast<TScriptBlob*>(ArgObject(a[2]).get());
                const auto type = static_cast<TZSQLType>(ArgInt(a[1]));
                if (!blob) {
                    o.SetNull(index);
                } else if (type == TZSQLType::stAsciiStream || type == TZSQLType::stUnicodeStream) {
                    o.SetString(index, blob->data_);
                } else {
                    o.SetBytes(index, blob->data_);
                }
                return Value();
            })
        .On("ClearParameters", [](IZPreparedStatement& o, Args) { o.ClearParameters(); return Value(); })
        .On("AddBatchPrepared",
            [](IZPreparedStatement& o, Args) {
                // A callable statement reaches this method too, through the shared interface, but
                // it records no rows, so the cast fails and the message says so.
                auto* own = dynamic_cast<TScriptPreparedStatement*>(&o);
                if (!own) {
                    throw EZSQLException("This statement keeps no batch");
                }
                own->AddBatchPrepared();
                return Value();
            })
        .On("SetByte",
            [](IZPreparedStatement& o, Args a) { o.SetInt(Index(a[0]), static_cast<std::uint8_t>(ArgInt(a[1]))); return Value(); })
        .On("SetShort",
            [](IZPreparedStatement& o, Args a) { o.SetInt(Index(a[0]), static_cast<std::int16_t>(ArgInt(a[1]))); return Value(); })
        .On("SetBigDecimal", [](IZPreparedStatement& o, Args a) { o.SetFloat(Index(a[0]), ArgReal(a[1])); return Value(); })
        .On("SetPChar", [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), ArgString(a[1])); return Value(); })
        .On("SetUnicodeString",
            [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), ArgString(a[1])); return Value(); })
        .On("SetBytes", [](IZPreparedStatement& o, Args a) { o.SetBytes(Index(a[0]), ArgBytes(a[1])); return Value(); })
        .On("SetDate",
            [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), DateText(TDateTime(ArgReal(a[1])))); return Value(); })
        .On("SetTime",
            [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), TimeText(TDateTime(ArgReal(a[1])))); return Value(); })
        .NotCallable("SetDefaultValue", "a parameter left unset is NULL")
        .NotCallable("GetMetadata", "the columns are known once it runs: ask its result set")
        .On("SetAsciiStream", [](IZPreparedStatement& o, Args a) { return BindStream(o, a, true); })
        .On("SetUnicodeStream", [](IZPreparedStatement& o, Args a) { return BindStream(o, a, true); })
        .On("SetBinaryStream", [](IZPreparedStatement& o, Args a) { return BindStream(o, a, false); })
        .Register();
    // The getters read out parameters by the number the script registered. ReadOut turns it into
    // the column of the call's row and records for WasNull whether it is NULL.
    TTableBuilder<TScriptCallableStatement>("IZCallableStatement")
        .On("RegisterOutParameter",
            [](TScriptCallableStatement& o, Args a) { o.RegisterOutParameter(Index(a[0])); return Value(); })
        .On("WasNull", [](TScriptCallableStatement& o, Args) { return BoolValue(o.WasNull()); })
        .On("IsNull", ReadOut([](IZResultSet& r, int c) { return BoolValue(r.IsNull(c)); }))
        .On("GetString", ReadOut([](IZResultSet& r, int c) { return StringValue(r.GetString(c)); }))
        .On("GetBoolean", ReadOut([](IZResultSet& r, int c) {
                // True is "t" or "true" as text, or a number other than 0, so functions that
                // return a boolean and those that return a flag as a number both work.
                const std::string text = r.GetString(c);
                return BoolValue(text == "t" || text == "true" || r.GetLong(c) != 0);
            }))
        .On("GetInt", ReadOut([](IZResultSet& r, int c) { return IntValue(r.GetInt(c)); }))
        .On("GetLong", ReadOut([](IZResultSet& r, int c) { return IntValue(r.GetLong(c)); }))
        .On("GetDouble", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetFloat(c)); }))
        .On("GetTimestamp", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetTimestamp(c).Value); }))
        .On("GetPChar", ReadOut([](IZResultSet& r, int c) { return StringValue(r.GetString(c)); }))
        .On("GetUnicodeString", ReadOut([](IZResultSet& r, int c) { return StringValue(r.GetString(c)); }))
        .On("GetByte", ReadOut([](IZResultSet& r, int c) { return IntValue(static_cast<std::uint8_t>(r.GetLong(c))); }))
        .On("GetShort", ReadOut([](IZResultSet& r, int c) { return IntValue(static_cast<std::int16_t>(r.GetLong(c))); }))
        .On("GetFloat", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetFloat(c)); }))
        .On("GetBigDecimal", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetFloat(c)); }))
        .On("GetBytes", ReadOut([](IZResultSet& r, int c) { return BytesValue(r.GetBytes(c)); }))
        .On("GetDate", ReadOut([](IZResultSet& r, int c) { return RealValue(ScriptResult(r).GetDate(c).Value); }))
        .On("GetTime", ReadOut([](IZResultSet& r, int c) { return RealValue(ScriptResult(r).GetTime(c).Value); }))
        .Register();
    // Kept in a variable so that the loops after the written methods can add the refused ones;
    // Register follows them.
    TTableBuilder<IZResultSet> results("IZResultSet");
    // Methods of the plain interface are called on it directly. Those that depend on the script's
    // own position or on WasNull go through ScriptResult. The variants ending in ByName look the
    // column up on each call, so a number from FindColumn saves that search in a long loop.
    results.On("Next", [](IZResultSet& o, Args) { return BoolValue(o.Next()); })
        .On("Close", [](IZResultSet& o, Args) { o.Close(); return Value(); })
        .On("IsNull", [](IZResultSet& o, Args a) { return BoolValue(o.IsNull(Index(a[0]))); })
        .On("GetString", [](IZResultSet& o, Args a) { return StringValue(o.GetString(Index(a[0]))); })
        .On("GetBoolean", [](IZResultSet& o, Args a) { return BoolValue(o.GetBoolean(Index(a[0]))); })
        .On("GetInt", [](IZResultSet& o, Args a) { return IntValue(o.GetInt(Index(a[0]))); })
        .On("GetLong", [](IZResultSet& o, Args a) { return IntValue(o.GetLong(Index(a[0]))); })
        .On("GetFloat", [](IZResultSet& o, Args a) { return RealValue(o.GetFloat(Index(a[0]))); })
        .On("GetDouble", [](IZResultSet& o, Args a) { return RealValue(o.GetFloat(Index(a[0]))); })
        .On("GetTimestamp", [](IZResultSet& o, Args a) { return RealValue(o.GetTimestamp(Index(a[0])).Value); })
        .On("GetBlob", [](IZResultSet& o, Args a) { return BlobValue(o.GetBytes(Index(a[0]))); })
        .On("IsNullByName", ByName([](IZResultSet& o, int c) { return BoolValue(o.IsNull(c)); }))
        .On("GetStringByName", ByName([](IZResultSet& o, int c) { return StringValue(o.GetString(c)); }))
        .On("GetBooleanByName", ByName([](IZResultSet& o, int c) { return BoolValue(o.GetBoolean(c)); }))
        .On("GetIntByName", ByName([](IZResultSet& o, int c) { return IntValue(o.GetInt(c)); }))
        .On("GetLongByName", ByName([](IZResultSet& o, int c) { return IntValue(o.GetLong(c)); }))
        .On("GetFloatByName", ByName([](IZResultSet& o, int c) { return RealValue(o.GetFloat(c)); }))
        .On("GetDoubleByName", ByName([](IZResultSet& o, int c) { return RealValue(o.GetFloat(c)); }))
        .On("GetTimestampByName", ByName([](IZResultSet& o, int c) { return RealValue(o.GetTimestamp(c).Value); }))
        .On("GetBlobByName", ByName([](IZResultSet& o, int c) { return BlobValue(o.GetBytes(c)); }))
        .On("GetMetadata",
            [](IZResultSet& o, Args) {
                // The metadata object takes a reference to the result set, so it stays usable when
                // the script drops its own.
                return ObjectValue(Ref<IInterface>(MakeRef<TScriptResultSetMetadata>(Ref<IZResultSet>(&o)).get()),
                                   "IZResultSetMetadata");
            })
        .On("FindColumn", [](IZResultSet& o, Args a) { return IntValue(FindColumn(o, ArgString(a[0]))); })
        .On("First", [](IZResultSet& o, Args) { return BoolValue(o.First()); })
        .On("WasNull", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).WasNull()); })
        .On("GetPChar", [](IZResultSet& o, Args a) { return StringValue(o.GetString(Index(a[0]))); })
        .On("GetUnicodeString", [](IZResultSet& o, Args a) { return StringValue(o.GetString(Index(a[0]))); })
        .On("GetByte", [](IZResultSet& o, Args a) { return IntValue(static_cast<std::uint8_t>(o.GetLong(Index(a[0])))); })
        .On("GetShort", [](IZResultSet& o, Args a) { return IntValue(static_cast<std::int16_t>(o.GetLong(Index(a[0])))); })
        .On("GetBigDecimal", [](IZResultSet& o, Args a) { return RealValue(o.GetFloat(Index(a[0]))); })
        .On("GetBytes", [](IZResultSet& o, Args a) { return BytesValue(o.GetBytes(Index(a[0]))); })
        .On("GetDate", [](IZResultSet& o, Args a) { return RealValue(ScriptResult(o).GetDate(Index(a[0])).Value); })
        .On("GetTime", [](IZResultSet& o, Args a) { return RealValue(ScriptResult(o).GetTime(Index(a[0])).Value); })
        .On("GetPCharByName", ByName([](IZResultSet& o, int c) { return StringValue(o.GetString(c)); }))
        .On("GetUnicodeStringByName", ByName([](IZResultSet& o, int c) { return StringValue(o.GetString(c)); }))
        .On("GetByteByName", ByName([](IZResultSet& o, int c) { return IntValue(static_cast<std::uint8_t>(o.GetLong(c))); }))
        .On("GetShortByName", ByName([](IZResultSet& o, int c) { return IntValue(static_cast<std::int16_t>(o.GetLong(c))); }))
        .On("GetBigDecimalByName", ByName([](IZResultSet& o, int c) { return RealValue(o.GetFloat(c)); }))
        .On("GetBytesByName", ByName([](IZResultSet& o, int c) { return BytesValue(o.GetBytes(c)); }))
        .On("GetDateByName", ByName([](IZResultSet& o, int c) { return RealValue(ScriptResult(o).GetDate(c).Value); }))
        .On("GetTimeByName", ByName([](IZResultSet& o, int c) { return RealValue(ScriptResult(o).GetTime(c).Value); }))
        .On("GetAsciiStream", [](IZResultSet& o, Args a) { return ColumnStream(o, Index(a[0]), true); })
        .On("GetUnicodeStream", [](IZResultSet& o, Args a) { return ColumnStream(o, Index(a[0]), true); })
        .On("GetBinaryStream", [](IZResultSet& o, Args a) { return ColumnStream(o, Index(a[0]), false); })
        .On("GetAsciiStreamByName", ByName([](IZResultSet& o, int c) { return ColumnStream(o, c, true); }))
        .On("GetUnicodeStreamByName", ByName([](IZResultSet& o, int c) { return ColumnStream(o, c, true); }))
        .On("GetBinaryStreamByName", ByName([](IZResultSet& o, int c) { return ColumnStream(o, c, false); }))
        .On("GetWarnings", [](IZResultSet&, Args) { return NoWarnings(); })
        .On("ClearWarnings", [](IZResultSet&, Args) { return Value(); })
        .On("GetCursorName", [](IZResultSet&, Args) { return StringValue(""); })
        .On("IsBeforeFirst", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).IsBeforeFirst()); })
        .On("IsAfterLast", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).IsAfterLast()); })
        .On("IsFirst", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).IsFirst()); })
        .On("IsLast", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).IsLast()); })
        .On("BeforeFirst", [](IZResultSet& o, Args) { ScriptResult(o).BeforeFirst(); return Value(); })
        .On("AfterLast", [](IZResultSet& o, Args) { ScriptResult(o).AfterLast(); return Value(); })
        .On("Last", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).Last()); })
        .On("GetRow", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetRow()); })
        .On("MoveAbsolute", [](IZResultSet& o, Args a) { return BoolValue(ScriptResult(o).MoveAbsolute(Index(a[0]))); })
        .On("MoveRelative", [](IZResultSet& o, Args a) { return BoolValue(ScriptResult(o).MoveRelative(Index(a[0]))); })
        .On("Previous", [](IZResultSet& o, Args) { return BoolValue(ScriptResult(o).Previous()); })
        .On("SetFetchDirection", [](IZResultSet& o, Args a) { ScriptResult(o).SetFetchDirection(Index(a[0])); return Value(); })
        .On("GetFetchDirection", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetFetchDirection()); })
        .On("SetFetchSize", [](IZResultSet& o, Args a) { ScriptResult(o).SetFetchSize(Index(a[0])); return Value(); })
        .On("GetFetchSize", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetFetchSize()); })
        .On("GetType", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetType()); })
        .On("GetConcurrency", [](IZResultSet&, Args) { return IntValue(0); })
        .On("GetPostUpdates", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetPostUpdates()); })
        .On("GetLocateUpdates", [](IZResultSet& o, Args) { return IntValue(ScriptResult(o).GetLocateUpdates()); })
        .On("RowUpdated", [](IZResultSet&, Args) { return BoolValue(false); })
        .On("RowInserted", [](IZResultSet&, Args) { return BoolValue(false); })
        .On("RowDeleted", [](IZResultSet&, Args) { return BoolValue(false); })
        .On("CompareRows",
            [](IZResultSet& o, Args a) {
                // Copies the script's arrays into vectors. Nil counts as empty, and without
                // columns CompareRows finds no difference and gives 0 for two rows that exist.
                std::vector<int> columns;
                std::vector<bool> ascending;
                if (a[2].kind() == Value::Array && a[2].heap()) {
                    for (const Value& column : a[2].items()) {
                        columns.push_back(Index(column));
                    }
                }
                if (a[3].kind() == Value::Array && a[3].heap()) {
                    for (const Value& direction : a[3].items()) {
                        ascending.push_back(ArgBool(direction));
                    }
                }
                return IntValue(ScriptResult(o).CompareRows(Index(a[0]), Index(a[1]), columns, ascending));
            })
        .On("GetStatement", [](IZResultSet& o, Args) { return ScriptResult(o).Statement(); });
    // A script's result set is a copy of what the query gave: nothing writes it back.
    for (const char* kind : {"Null", "Boolean", "Byte", "Short", "Int", "Long", "Float", "Double", "BigDecimal", "PChar",
                             "String", "UnicodeString", "Bytes", "Date", "Time", "Timestamp", "AsciiStream",
                             "UnicodeStream", "BinaryStream", "DefaultExpression"}) {
        // Builds both names for each kind, such as UpdateInt and UpdateIntByName, 40 in all from
        // the 20 kinds. A script that calls one gets the read-only error.
        for (const char* by : {"", "ByName"}) {
            results.On(std::string("Update") + kind + by, ReadOnlyResult);
        }
    }
    for (const char* name : {"InsertRow", "UpdateRow", "DeleteRow", "RefreshRow", "CancelRowUpdates", "MoveToInsertRow",
                             "MoveToCurrentRow"}) {
        results.On(name, ReadOnlyResult);
    }
    results.Register();
    // Answers come from two places: names and types from the result set itself, the rest through
    // Facts from the catalogue, which is asked once per column. Column numbers are checked on
    // either way.
    TTableBuilder<TScriptResultSetMetadata>("IZResultSetMetadata")
        .On("GetColumnCount", [](TScriptResultSetMetadata& o, Args) { return IntValue(o.Result().GetColumnCount()); })
        .On("IsNullable", [](TScriptResultSetMetadata& o, Args a) { return IntValue(o.Facts(a[0]).nullable); })
        .On("IsAutoIncrement", [](TScriptResultSetMetadata& o, Args a) { return BoolValue(o.Facts(a[0]).autoIncrement); })
        .On("GetCatalogName", [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Facts(a[0]).catalog); })
        .On("GetSchemaName", [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Facts(a[0]).schema); })
        .On("GetTableName", [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Facts(a[0]).table); })
        .On("GetPrecision", [](TScriptResultSetMetadata& o, Args a) { return IntValue(o.Facts(a[0]).precision); })
        .On("GetColumnDisplaySize", [](TScriptResultSetMetadata& o, Args a) { return IntValue(o.Facts(a[0]).precision); })
        .On("GetScale", [](TScriptResultSetMetadata& o, Args a) { return IntValue(o.Facts(a[0]).scale); })
        .On("GetDefaultValue",
            [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Facts(a[0]).defaultValue.value_or("")); })
        .On("HasDefaultValue",
            [](TScriptResultSetMetadata& o, Args a) { return BoolValue(o.Facts(a[0]).defaultValue.has_value()); })
        .On("GetColumnLabel",
            [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Result().GetColumnName(o.Column(a[0]))); })
        .On("GetColumnName",
            [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Result().GetColumnName(o.Column(a[0]))); })
        .On("GetColumnType",
            [](TScriptResultSetMetadata& o, Args a) {
                // The type is worked out from the server's type name, so a column without one gets
                // whatever SQLTypeOfName gives for an unknown name.
                return IntValue(static_cast<int>(SQLTypeOfName(o.Result().GetColumnTypeName(o.Column(a[0])))));
            })
        .On("GetColumnTypeName",
            [](TScriptResultSetMetadata& o, Args a) {
                return StringValue(o.Result().GetColumnTypeName(o.Column(a[0])));
            })
        .On("IsReadOnly", [](TScriptResultSetMetadata& o, Args a) { o.Column(a[0]); return BoolValue(true); })
        .On("IsSearchable", [](TScriptResultSetMetadata& o, Args a) { o.Column(a[0]); return BoolValue(true); })
        .On("IsSigned",
            [](TScriptResultSetMetadata& o, Args a) {
                // The byte type is not in the list and answers False, in line with GetByte, which
                // gives a script 0 to 255.
                switch (SQLTypeOfName(o.Result().GetColumnTypeName(o.Column(a[0])))) {
                case TZSQLType::stShort: case TZSQLType::stInteger: case TZSQLType::stLong: case TZSQLType::stFloat:
                case TZSQLType::stDouble: case TZSQLType::stBigDecimal:
                    return BoolValue(true);
                default:
                    return BoolValue(false);
                }
            })
        .On("IsCurrency",
            [](TScriptResultSetMetadata& o, Args a) {
                // Money is PostgreSQL's own type name; a decimal column that happens to hold
                // prices answers False.
                return BoolValue(SameText(o.Result().GetColumnTypeName(o.Column(a[0])), "money"));
            })
        // Texts compare with case on SQLite and PostgreSQL. MariaDB gives no type names, so its
        // columns (whose usual collations ignore case) answer False here, as for IsSigned.
        .On("IsCaseSensitive",
            [](TScriptResultSetMetadata& o, Args a) {
                switch (SQLTypeOfName(o.Result().GetColumnTypeName(o.Column(a[0])))) {
                case TZSQLType::stString: case TZSQLType::stUnicodeString: case TZSQLType::stAsciiStream:
                case TZSQLType::stUnicodeStream:
                    return BoolValue(true);
                default:
                    return BoolValue(false);
                }
            })
        .On("IsWritable", [](TScriptResultSetMetadata& o, Args a) { o.Column(a[0]); return BoolValue(false); })
        .On("IsDefinitelyWritable", [](TScriptResultSetMetadata& o, Args a) { o.Column(a[0]); return BoolValue(false); })
        .Register();
    // The methods work on the blob's own copy of the data. The setters and Clear raise updated_,
    // also when the new content equals the old; Clone makes a separate blob whose mark starts at
    // False.
    TTableBuilder<TScriptBlob>("IZBlob")
        .On("IsEmpty", [](TScriptBlob& o, Args) { return BoolValue(o.data_.empty()); })
        .On("IsUpdated", [](TScriptBlob& o, Args) { return BoolValue(o.updated_); })
        .On("Length", [](TScriptBlob& o, Args) { return IntValue(static_cast<std::int64_t>(o.data_.size())); })
        .On("GetString", [](TScriptBlob& o, Args) { return StringValue(o.data_); })
        .On("SetString",
            [](TScriptBlob& o, Args a) {
                o.data_ = ArgString(a[0]);
                o.updated_ = true;
                return Value();
            })
        .On("Clear",
            [](TScriptBlob& o, Args) {
                o.data_.clear();
                o.updated_ = true;
                return Value();
            })
        .On("Clone",
            [](TScriptBlob& o, Args) { return BlobValue(o.data_); })
        .On("GetUnicodeString", [](TScriptBlob& o, Args) { return StringValue(o.data_); })
        .On("SetUnicodeString",
            [](TScriptBlob& o, Args a) {
                o.data_ = ArgString(a[0]);
                o.updated_ = true;
                return Value();
            })
        .On("GetBytes", [](TScriptBlob& o, Args) { return BytesValue(o.data_); })
        .On("GetStream", [](TScriptBlob& o, Args) { return pascal::NewMemoryStream(o.data_); })
        .On("SetStream",
            [](TScriptBlob& o, Args a) {
                // A nil stream empties the blob. The bytes are copied, so the stream remains the
                // script's to free.
                o.data_ = StreamBytes(a[0]).value_or(std::string());
                o.updated_ = true;
                return Value();
            })
        .On("SetBytes",
            [](TScriptBlob& o, Args a) {
                o.data_ = ArgBytes(a[0]);
                o.updated_ = true;
                return Value();
            })
        .Register();
    // CheckEvents asks the connection for its next notification without naming event_, so with
    // several of these objects on one connection a script has to compare the text it gets with
    // GetEvent.
    TTableBuilder<TScriptNotification>("IZNotification")
        .On("GetEvent", [](TScriptNotification& o, Args) { return StringValue(o.event_); })
        .On("Listen", [](TScriptNotification& o, Args) { o.Listen(true); return Value(); })
        .On("Unlisten", [](TScriptNotification& o, Args) { o.Listen(false); return Value(); })
        .On("DoNotify", [](TScriptNotification& o, Args) { o.DoNotify(); return Value(); })
        .On("CheckEvents", [](TScriptNotification& o, Args) { return StringValue(o.connection_->TakeNotification()); })
        .On("GetConnection", [](TScriptNotification& o, Args) { return Connection(o.connection_); })
        .Register();
    // The name is read at each use, so after SetName the same object works on another sequence.
    // The SQL variants return the text without running it, so they do not move the sequence on.
    TTableBuilder<TScriptSequence>("IZSequence")
        .On("GetName", [](TScriptSequence& o, Args) { return StringValue(o.name_); })
        .On("GetBlockSize", [](TScriptSequence& o, Args) { return IntValue(o.blockSize_); })
        .On("SetName", [](TScriptSequence& o, Args a) { o.name_ = ArgString(a[0]); return Value(); })
        .On("SetBlockSize", [](TScriptSequence& o, Args a) { o.blockSize_ = static_cast<int>(ArgInt(a[0])); return Value(); })
        .On("GetCurrentValue", [](TScriptSequence& o, Args) { return IntValue(o.Fetch(false)); })
        .On("GetNextValue", [](TScriptSequence& o, Args) { return IntValue(o.Fetch(true)); })
        .On("GetCurrentValueSQL", [](TScriptSequence& o, Args) { return StringValue(o.ValueSQL(false)); })
        .On("GetNextValueSQL", [](TScriptSequence& o, Args) { return StringValue(o.ValueSQL(true)); })
        .On("GetConnection", [](TScriptSequence& o, Args) { return Connection(o.connection_); })
        .Register();
    TTableBuilder<ISQLDatabase>("ISQLDatabase")
        .On("GetConnection",
            [](ISQLDatabase& o, Args) {
                // The connection belongs to a database that other threads use too, so the script
                // gets it inside the locking wrapper. The wrapper holds the database itself as its
                // lock, which also keeps the database alive while the script has the connection.
                Ref<IZConnection> connection = o.GetConnection();
                return Connection(Ref<IZConnection>(
                    MakeRef<TLockedConnection>(std::move(connection), Ref<IUpdateObject>(static_cast<IUpdateObject*>(&o)))));
            })
        .Register();
}

void TSQLDatabasesScriptPlugin::Initialize(TScriptWrapper& iScript) {
    // Offers the declaration texts under three unit names. The classes and methods in them are
    // what the tables above are bound to by name.
    for (const char* unit : {"fakeIZInterface", "ZDbcIntfs", "SQLInterface"}) {
        iScript.AddPlugin({unit, ScriptDeclarations().UnitText(unit), {}});
    }
}

void TSQLDatabasesScriptPlugin::Compile(TScriptWrapper& iScript) {
    // Adds the function a script starts from. It gives the shared manager object, typed as
    // IZDriverManager so that the first table above answers its methods; the plugin passes itself
    // along as the method's owner.
    iScript.AddMethod(
        Ref<IInterface>(static_cast<IScriptPlugin*>(this)),
        [](Args) { return ObjectValue(Ref<IInterface>(ScriptDriverManager().get()), "IZDriverManager"); },
        "function ZeosDriverManager: IZDriverManager;");
}

} // namespace ondavera
