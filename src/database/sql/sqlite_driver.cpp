/*
 * Runs SQL on SQLite database files behind the program's general connection, statement and result
 * set interfaces. A query is compiled when it is asked for, but its rows are stepped from the file
 * as the reader calls Next; other texts are run to their end at once by RunToEnd, which also
 * handles waiting for other connections' locks. A prepared statement shares its compiled form with
 * its result sets through a mutex and a generation counter, so running it again ends the sets
 * handed out before. Statements and result sets hold a reference to their connection, so it
 * outlives them. SQLite's errors come out as EZSQLException, and as EZSQLTransactionConflict where
 * the transaction may be run again.
 */
#include "database/sql/sqlite_driver.h"

#include "core/text/format.h"
#include "database/sql/parameters.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace ondavera::sql {

namespace {

class TSQLiteConnection;
[[noreturn]] void RaiseRefusedEnd(sqlite3* db, int rc, const std::string& message, bool commit);

// A compiled statement shared by the statement object and the result sets it handed out.
// Running the statement again moves the generation on, which ends the older result sets.
struct TSQLiteStatementData {
    // Held around stepping, binding and reading columns, because the pointers SQLite returns for a
    // column die with the next step or reset. It is not recursive: code that holds it must not
    // call a method that takes it.
    std::mutex mutex;
    sqlite3_stmt* stmt = nullptr;
    // A result set remembers the value it was created with. One created at 1 stops being live once
    // Bind has moved this to 2.
    std::uint64_t generation = 0;
    ~TSQLiteStatementData() { sqlite3_finalize(stmt); }
};

// The text belongs to the handle's latest failure and is replaced by later calls, so callers copy
// it before they reset, close or roll back.
std::string Message(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// The mutex guards the handle pointer, while the lock wait and the auto-commit flag are atomics
// and are read without it.
class TSQLiteConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    explicit TSQLiteConnection(TZConnectionInfo info) : info_(std::move(info)) { Open(); }
    ~TSQLiteConnection() override { Close(); }

    Ref<IZStatement> CreateStatement() override;
    Ref<IZPreparedStatement> PrepareStatement(const std::string& iSQL) override;

    // Does nothing when already open. A failure throws, also out of the constructor, so a
    // connection object starts its life open.
    void Open() override {
        std::lock_guard lock(mutex_);
        if (db_) {
            return;
        }
        sqlite3* db = nullptr;
        // A missing file is created. The full mutex mode makes SQLite serialize calls on the
        // handle, which statements and result sets on different threads share.
        const int rc = sqlite3_open_v2(info_.Database.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        // SQLite usually hands back a handle even when opening fails; it carries the message and
        // must still be closed.
        if (rc != SQLITE_OK) {
            const std::string message = Message(db);
            sqlite3_close_v2(db);
            throw EZSQLException(message);
        }
        // A read waits for another connection's commit for as long as a server may stay silent.
        lockWait_ = static_cast<int>(ServerDeadline().count());
        sqlite3_busy_timeout(db, lockWait_.load());
        db_ = db;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        if (db_) {
            // Statements still alive finalize later; the handle goes with the last of them.
            sqlite3_close_v2(db_);
            // The null pointer marks the connection closed: a second Close does nothing, and
            // Handle throws from here on.
            db_ = nullptr;
        }
    }
    bool IsClosed() override {
        std::lock_guard lock(mutex_);
        return db_ == nullptr;
    }
    // Turning it on commits an open transaction first; if that commit throws, the flag stays off.
    // Turning it off begins nothing.
    void SetAutoCommit(bool iValue) override {
        if (iValue && !autoCommit_) {
            Commit();
        }
        autoCommit_ = iValue;
    }
    bool GetAutoCommit() override { return autoCommit_; }
    void Commit() override { EndTransaction("COMMIT"); }
    void Rollback() override { EndTransaction("ROLLBACK"); }
    // There is no server to ask, so an open handle counts as an answer.
    int PingServer() override { return IsClosed() ? -1 : 0; }
    std::string GetProtocol() override { return info_.Protocol; }
    std::string GetURL() override { return ZdbcURL(info_); }

    // The open handle; EZSQLException when closed.
    sqlite3* Handle() {
        std::lock_guard lock(mutex_);
        if (!db_) {
            throw EZSQLException("Connection is closed");
        }
        return db_;
    }

    void Exec(const std::string& sql) {
        sqlite3* db = Handle();
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : Message(db);
            sqlite3_free(error);
            throw EZSQLException(message);
        }
    }

private:
    // SQLite reports auto-commit mode when no transaction is open. Returning then lets Commit and
    // Rollback be called without a transaction, where SQLite itself would raise an error.
    void EndTransaction(const char* command) {
        sqlite3* db = Handle();
        if (sqlite3_get_autocommit(db)) {
            return;
        }
        char* error = nullptr;
        const int rc = sqlite3_exec(db, command, nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const std::string message = error ? error : Message(db);
            sqlite3_free(error);
            RaiseRefusedEnd(db, rc, message, std::strcmp(command, "COMMIT") == 0);
        }
    }

public:
    // How long a statement waits for the locks of other connections.
    int LockWait() const { return lockWait_.load(); }
    // Takes effect at once on the open handle and throws when the connection is closed. A wait of
    // 5000 ms is used as it is; 0 or less takes the server deadline, 30,000 ms unless it was set
    // otherwise. Opening the connection again also goes back to the deadline.
    void SetLockWait(std::chrono::milliseconds wait) override {
        sqlite3* db = Handle();
        lockWait_ = static_cast<int>(wait.count() > 0 ? wait.count() : ServerDeadline().count());
        sqlite3_busy_timeout(db, lockWait_.load());
    }

private:
    TZConnectionInfo info_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::atomic<int> lockWait_{0};
    std::atomic<bool> autoCommit_{true};
};

// Compiles the first statement of the text; anything after it is ignored. Nothing runs yet. When
// compiling fails the statement pointer stays null, which sqlite3_finalize accepts.
std::shared_ptr<TSQLiteStatementData> Compile(TSQLiteConnection& connection, const std::string& sql) {
    sqlite3* db = connection.Handle();
    auto data = std::make_shared<TSQLiteStatementData>();
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &data->stmt, nullptr) != SQLITE_OK) {
        throw EZSQLException(Message(db));
    }
    // SQLite compiles a text of blanks or comments without error but gives no statement, and
    // stepping a null one would fail less clearly.
    if (!data->stmt) {
        throw EZSQLException("Empty statement");
    }
    return data;
}

// A forward reader over the shared compiled statement. It stores no rows: values are read from the
// statement's current row, so they are lost when it moves on.
class TSQLiteResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    // Reads the generation without locking, because ExecuteQueryPrepared already holds the mutex
    // here.
    TSQLiteResultSet(Ref<TSQLiteConnection> connection, std::shared_ptr<TSQLiteStatementData> data)
        : connection_(std::move(connection)), data_(std::move(data)), generation_(data_->generation) {}

    bool Next() override {
        std::lock_guard lock(data_->mutex);
        // A finished statement must not be stepped again: SQLite would start the query over and
        // the rows would repeat.
        if (!Live() || done_) {
            onRow_ = false;
            return false;
        }
        return Step();
    }
    // Steps when nothing has been read yet and stays put when already on row 1. Otherwise it
    // resets and runs the query again with the same bindings: after three calls of Next, row_ goes
    // from 3 to 0, and the step makes it 1. The rows may then differ from the first pass if the
    // data has changed.
    bool First() override {
        std::lock_guard lock(data_->mutex);
        if (!Live()) {
            return false;
        }
        if (row_ == 1 && onRow_) {
            return true;
        }
        if (row_ > 0 || done_) {
            sqlite3_reset(data_->stmt);
            row_ = 0;
            done_ = false;
        }
        return Step();
    }
    int GetColumnCount() override {
        std::lock_guard lock(data_->mutex);
        return Live() ? sqlite3_column_count(data_->stmt) : 0;
    }
    bool IsNull(int i) override {
        std::lock_guard lock(data_->mutex);
        return sqlite3_column_type(data_->stmt, Column(i)) == SQLITE_NULL;
    }
    std::string GetString(int i) override {
        std::lock_guard lock(data_->mutex);
        const int c = Column(i);
        // The text is fetched before its size, since fetching may convert the value and the size
        // must be that of the converted text. Using the size keeps embedded NUL bytes.
        const auto* text = sqlite3_column_text(data_->stmt, c);
        if (!text) {
            return {};
        }
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(data_->stmt, c)));
    }
    std::string GetBytes(int i) override {
        std::lock_guard lock(data_->mutex);
        const int c = Column(i);
        const void* data = sqlite3_column_blob(data_->stmt, c);
        // SQLite returns a null pointer for an empty blob as well as for NULL, so both come back
        // empty; IsNull tells them apart.
        return data ? std::string(static_cast<const char*>(data),
                                  static_cast<std::size_t>(sqlite3_column_bytes(data_->stmt, c)))
                    : std::string();
    }
    // Known before the first row, so no current row is needed.
    std::string GetColumnName(int i) override {
        std::lock_guard lock(data_->mutex);
        const char* name = Live() && InRange(i) ? sqlite3_column_name(data_->stmt, i - 1) : nullptr;
        return name ? name : "";
    }
    std::string GetColumnTypeName(int i) override {
        std::lock_guard lock(data_->mutex);
        // This is the type written in the table's declaration, so a computed column has none.
        const char* type = Live() && InRange(i) ? sqlite3_column_decltype(data_->stmt, i - 1) : nullptr;
        return type ? type : "";
    }
    TZColumnOrigin GetColumnOrigin(int i) override {
        std::lock_guard lock(data_->mutex);
        TZColumnOrigin origin;
        if (!Live() || !InRange(i)) {
            return origin;
        }
        // These three functions exist only in an SQLite library built with
        // SQLITE_ENABLE_COLUMN_METADATA. They return null for a computed column, which leaves the
        // origin empty.
        const char* database = sqlite3_column_database_name(data_->stmt, i - 1);
        const char* table = sqlite3_column_table_name(data_->stmt, i - 1);
        const char* column = sqlite3_column_origin_name(data_->stmt, i - 1);
        if (database && table && column) {
            origin.Catalog = database;
            origin.Table = table;
            origin.Column = column;
            int autoIncrement = 0;
            if (sqlite3_table_column_metadata(sqlite3_db_handle(data_->stmt), database, table, column, nullptr, nullptr,
                                              nullptr, nullptr, &autoIncrement) == SQLITE_OK) {
                origin.AutoIncrement = autoIncrement != 0;
            }
        }
        return origin;
    }
    // Takes no lock itself, as GetLong takes it.
    std::int32_t GetInt(int i) override { return static_cast<std::int32_t>(GetLong(i)); }
    std::int64_t GetLong(int i) override {
        std::lock_guard lock(data_->mutex);
        const int c = Column(i);
        // SQLite types each value, not the column, so the kind is asked for every row. A stored
        // 3.9 gives 3, and a text goes through ParseLong.
        switch (sqlite3_column_type(data_->stmt, c)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(data_->stmt, c);
        case SQLITE_FLOAT:
            return static_cast<std::int64_t>(sqlite3_column_double(data_->stmt, c));
        default:
            return ParseLong(ColumnText(c));
        }
    }
    double GetFloat(int i) override {
        std::lock_guard lock(data_->mutex);
        const int c = Column(i);
        switch (sqlite3_column_type(data_->stmt, c)) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(data_->stmt, c);
        default:
            return ParseFloat(ColumnText(c));
        }
    }
    bool GetBoolean(int i) override { return GetLong(i) != 0; }
    // A number is taken as the TDateTime value itself. Text is parsed, which is the form Bind
    // stores timestamps in.
    TDateTime GetTimestamp(int i) override {
        std::lock_guard lock(data_->mutex);
        const int c = Column(i);
        switch (sqlite3_column_type(data_->stmt, c)) {
        case SQLITE_NULL:
            return TDateTime(0);
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return TDateTime(sqlite3_column_double(data_->stmt, c));
        default:
            return ParseTimestamp(ColumnText(c));
        }
    }
    ~TSQLiteResultSet() override { Close(); }
    // A statement stopped before its last row keeps its read lock on the file, which keeps
    // other connections from committing: closing resets it.
    void Close() override {
        std::lock_guard lock(data_->mutex);
        // The reset is left out when the generation has moved on, because the statement then
        // belongs to a newer run, which a reset would break off.
        if (Live() && !done_) {
            sqlite3_reset(data_->stmt);
        }
        closed_ = true;
        onRow_ = false;
    }

private:
    // With the data's lock held.
    bool Live() const { return !closed_ && data_->generation == generation_; }
    // An error also sets done_, so it is raised once and later calls of Next answer False instead
    // of stepping again. Call it with the data's lock held.
    bool Step() {
        const int rc = sqlite3_step(data_->stmt);
        if (rc == SQLITE_ROW) {
            ++row_;
            onRow_ = true;
            return true;
        }
        onRow_ = false;
        done_ = true;
        if (rc != SQLITE_DONE) {
            throw EZSQLException(Message(sqlite3_db_handle(data_->stmt)));
        }
        return false;
    }
    bool InRange(int i) const { return i >= 1 && i <= sqlite3_column_count(data_->stmt); }
    // Turns the interface's column number, from 1, into SQLite's, from 0. The checks come first
    // because SQLite's column functions give undefined results without a current row. Call it with
    // the data's lock held.
    int Column(int i) const {
        if (!Live() || !onRow_) {
            throw EZSQLException("No current row");
        }
        if (i < 1 || i > sqlite3_column_count(data_->stmt)) {
            throw EZSQLException(Format("Column index out of range: %d", i));
        }
        return i - 1;
    }
    // The view points into SQLite's memory and is valid until the next step, reset or conversion,
    // so it must be parsed before the lock is released. NULL gives an empty view.
    std::string_view ColumnText(int c) const {
        const auto* text = sqlite3_column_text(data_->stmt, c);
        return text ? std::string_view(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(data_->stmt, c)))
                    : std::string_view();
    }

    Ref<TSQLiteConnection> connection_;
    std::shared_ptr<TSQLiteStatementData> data_;
    const std::uint64_t generation_;
    // Rows stepped since the last reset, so 1 on the first row and 0 before it.
    int row_ = 0;
    bool onRow_ = false;
    bool done_ = false;
    bool closed_ = false;
};

// How long a commit waits for other connections' reads to end. While it waits no read may
// begin (the file's pending lock), so it waits briefly and is run again after a pause.
constexpr int CommitLockWaitMs = 200;

// A commit that cannot finish leaves its transaction open, and SQLite keeps the refused
// writer's lock until it rolls back, so that no other program's read could begin: it is
// rolled back here, before its error is raised, and the error says so.
[[noreturn]] void RaiseRefusedEnd(sqlite3* db, int rc, const std::string& message, bool commit) {
    // The low byte is the primary code and the higher bits carry the detail: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    const bool busy = (rc & 0xFF) == SQLITE_BUSY;
    // Some errors make SQLite roll back by itself; auto-commit mode is then on again and there is
    // nothing left to roll back.
    if (commit && !sqlite3_get_autocommit(db)) {
        // This replaces the handle's error text, which is why the caller passes in the message it
        // has already copied.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        const std::string text =
            Format("The commit was refused (%s): nothing was stored and the transaction was rolled back", message);
        if (busy) {
            throw EZSQLTransactionConflict(text);
        }
        throw EZSQLException(text);
    }
    if (busy && commit) {
        throw EZSQLTransactionConflict(message);
    }
    throw EZSQLException(message);
}

// Compares without regard to case and as a prefix, so "  commit transaction" starts with "COMMIT".
bool StartsWith(sqlite3_stmt* stmt, const char* word) {
    const char* sql = sqlite3_sql(stmt);
    while (sql && std::isspace(static_cast<unsigned char>(*sql))) {
        ++sql;
    }
    return sql && sqlite3_strnicmp(sql, word, static_cast<int>(std::strlen(word))) == 0;
}

// Runs a compiled statement to its end; the rows changed. A commit, and a write that commits
// by itself, wait only briefly for other connections' reads: a commit held back is rolled back
// and raises EZSQLTransactionConflict (to be run again whole), a write that commits by itself
// is run again after a pause until the connection's lock wait is out. Reads wait the whole
// lock wait. A rollback with no transaction open does nothing, as on a server: a refused
// commit has rolled back already.
int RunToEnd(sqlite3_stmt* stmt, int lockWait) {
    sqlite3* db = sqlite3_db_handle(stmt);
    // "ROLLBACK TO" returns to a savepoint and is left to SQLite, with its own error when there is
    // none.
    if (sqlite3_get_autocommit(db) && StartsWith(stmt, "ROLLBACK") && !StartsWith(stmt, "ROLLBACK TO")) {
        return 0;
    }
    // These questions must be asked before the first step, because running the statement changes
    // the auto-commit state they depend on.
    const bool explicitCommit =
        !sqlite3_get_autocommit(db) && (StartsWith(stmt, "COMMIT") || StartsWith(stmt, "END"));
    // A transaction that cannot begin for another connection's write may be run again.
    const bool begin = StartsWith(stmt, "BEGIN");
    // SQLite does not call BEGIN IMMEDIATE read-only, so it counts here too and is tried again
    // like a write.
    const bool commitsAlone = sqlite3_get_autocommit(db) && !sqlite3_stmt_readonly(stmt);
    const bool brief = explicitCommit || commitsAlone;
    if (brief) {
        sqlite3_busy_timeout(db, CommitLockWaitMs);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWait);
    for (int attempt = 1;; ++attempt) {
        int rc;
        // Rows are stepped over and dropped; a caller who wants them needs a result set.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) {
            break;
        }
        const std::string message = Message(db);
        // The reset ends the failed run and lets the statement be stepped again. Its bindings
        // stay, so a repeated attempt uses the same values.
        sqlite3_reset(stmt);
        const bool busy = (rc & 0xFF) == SQLITE_BUSY;
        // Only a write that commits by itself is repeated here: it failed as a whole and stored
        // nothing. An explicit commit goes on to be rolled back below, since its transaction has
        // to be run again from its beginning.
        if (brief && busy && commitsAlone && std::chrono::steady_clock::now() < giveUp) {
            // The pause grows from 20 ms after the first attempt to 40 after the second, and stays
            // at 200 from the tenth on. The time limit is checked before the pause, so the call
            // can last somewhat longer than lockWait.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20 * attempt, 200)));
            continue;
        }
        // The time-out belongs to the whole handle. It must be restored before throwing, or later
        // reads on this connection would give up after the brief wait.
        if (brief) {
            sqlite3_busy_timeout(db, lockWait);
        }
        if (explicitCommit) {
            RaiseRefusedEnd(db, rc, message, true);
        }
        if (busy && begin) {
            throw EZSQLTransactionConflict(message);
        }
        throw EZSQLException(message);
    }
    if (brief) {
        sqlite3_busy_timeout(db, lockWait);
    }
    return sqlite3_changes(db);
}

class TSQLiteStatement : public TInterfacedObject, public virtual IZStatement {
public:
    explicit TSQLiteStatement(Ref<TSQLiteConnection> connection) : connection_(std::move(connection)) {}

    // Compiles the text but does not run it: the first call of Next does, and errors of running
    // come from there.
    Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) override {
        auto data = Compile(*connection_, iSQL);
        return Ref<IZResultSet>(MakeRef<TSQLiteResultSet>(connection_, std::move(data)));
    }
    int ExecuteUpdate(const std::string& iSQL) override {
        int changed = 0;
        RunAll(iSQL, changed);
        return changed;
    }
    bool Execute(const std::string& iSQL) override {
        int changed = 0;
        return RunAll(iSQL, changed);
    }
    Ref<IZResultSet> ExecuteResult(const std::string& iSQL, int& oUpdateCount) override {
        Ref<IZResultSet> rows;
        int changed = 0;
        RunAll(iSQL, changed, &rows);
        // With rows no count is known yet, as their statement has not been run; -1 says so.
        oUpdateCount = rows ? -1 : changed;
        return rows;
    }

protected:
    // Whether the rest of a text holds a statement, not only blanks and comments.
    static bool MoreStatements(sqlite3* db, const char* tail, const char* end) {
        sqlite3_stmt* next = nullptr;
        if (tail >= end || sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr) != SQLITE_OK) {
            return tail < end; // an error in the rest comes when it runs
        }
        const bool more = next != nullptr;
        sqlite3_finalize(next);
        return more;
    }

    // Runs every statement of the text in turn; True when the last one has result columns.
    // With `result`, a last statement that gives rows is not run here: it goes into *result,
    // whose Next steps it as ExecuteQuery's result set does.
    bool RunAll(const std::string& sql, int& changed, Ref<IZResultSet>* result = nullptr) {
        sqlite3* db = connection_->Handle();
        const char* tail = sql.c_str();
        const char* end = tail + sql.size();
        bool rows = false;
        while (tail < end) {
            const char* const start = tail;
            sqlite3_stmt* stmt = nullptr;
            // Each statement is compiled after the one before it has run, so a text may create a
            // table and then insert into it. The call also moves `tail` past the statement it
            // compiled.
            if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &tail) != SQLITE_OK) {
                throw EZSQLException(Message(db));
            }
            // Nothing but blanks or comments is left; `rows` keeps the answer of the last real
            // statement.
            if (!stmt) {
                break;
            }
            // Finalizes the statement also when RunToEnd throws.
            std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
            rows = sqlite3_column_count(stmt) > 0;
            if (result && rows && !MoreStatements(db, tail, end)) {
                // The trial statement is dropped and the text compiled again from `start`, because
                // a result set needs shared statement data that it can keep after this call.
                guard.reset();
                *result = Ref<IZResultSet>(
                    MakeRef<TSQLiteResultSet>(connection_, Compile(*connection_, std::string(start, end))));
                break;
            }
            changed = RunToEnd(stmt, connection_->LockWait());
        }
        return rows;
    }

    Ref<TSQLiteConnection> connection_;
};

// The statement is compiled once, in the constructor. The parameter values are kept apart from it
// and bound anew for each run, so they last between executions.
class TSQLitePreparedStatement final : public TZPreparedStatementBase<TSQLiteStatement> {
public:
    // Compiles through the member, because the argument has been moved into the base by then.
    TSQLitePreparedStatement(Ref<TSQLiteConnection> connection, const std::string& sql)
        : TZPreparedStatementBase(std::move(connection)), data_(Compile(*connection_, sql)) {}

    Ref<IZResultSet> ExecuteQueryPrepared() override {
        // Called for its check alone: it throws when the connection has been closed, though the
        // compiled statement may still be alive.
        connection_->Handle();
        // Held until the result set exists, so that no other run can move the generation between
        // Bind and the constructor that records it.
        std::lock_guard lock(data_->mutex);
        Bind();
        return Ref<IZResultSet>(MakeRef<TSQLiteResultSet>(connection_, data_));
    }
    int ExecuteUpdatePrepared() override {
        connection_->Handle();
        // Held for the whole run, pauses included. A reader of an older result set waits here and
        // then finds its set ended.
        std::lock_guard lock(data_->mutex);
        Bind();
        const int changed = RunToEnd(data_->stmt, connection_->LockWait());
        // Ends the run, so that the statement holds no locks between executions. When RunToEnd
        // throws, it has already reset the statement.
        sqlite3_reset(data_->stmt);
        return changed;
    }
    bool ExecutePrepared() override {
        connection_->Handle();
        std::lock_guard lock(data_->mutex);
        Bind();
        // Known from compiling, without a step. The rows themselves are dropped by RunToEnd.
        const bool rows = sqlite3_column_count(data_->stmt) > 0;
        RunToEnd(data_->stmt, connection_->LockWait());
        sqlite3_reset(data_->stmt);
        return rows;
    }

private:
    // With the data's lock held: ends the older result sets and binds every parameter.
    void Bind() {
        // Comes first, so that the older result sets are ended even when binding fails below.
        ++data_->generation;
        sqlite3_stmt* stmt = data_->stmt;
        // SQLite refuses to bind to a statement that is still in the middle of a run.
        sqlite3_reset(stmt);
        // A reset keeps the old bindings; clearing them makes a parameter without a value NULL
        // instead of its value from the last run.
        sqlite3_clear_bindings(stmt);
        const auto& values = params_.Values();
        const int count = sqlite3_bind_parameter_count(stmt);
        params_.CheckCount(count);
        // The values count from 0 and SQLite's parameters from 1, so values[0] goes to parameter
        // 1.
        for (int i = 0; i < count && i < static_cast<int>(values.size()); ++i) {
            const TZParam& p = values[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            switch (p.Kind) {
            case TZParam::TKind::Null:
                rc = sqlite3_bind_null(stmt, i + 1);
                break;
            // SQLite has no boolean type, so both kinds are stored as integers.
            case TZParam::TKind::Boolean:
            case TZParam::TKind::Long:
                rc = sqlite3_bind_int64(stmt, i + 1, p.Long);
                break;
            case TZParam::TKind::Float:
                rc = sqlite3_bind_double(stmt, i + 1, p.Float);
                break;
            case TZParam::TKind::String:
                // SQLITE_TRANSIENT makes SQLite copy the bytes. A result set steps the statement
                // after this call, when the parameters may already have been changed.
                rc = sqlite3_bind_text(stmt, i + 1, p.String.data(), static_cast<int>(p.String.size()),
                                       SQLITE_TRANSIENT);
                break;
            case TZParam::TKind::Bytes:
                // Bound as a blob, so the bytes are stored without being treated as text. An empty
                // string still has a non-null pointer and is stored as an empty blob, not as NULL.
                rc = sqlite3_bind_blob64(stmt, i + 1, p.String.data(), p.String.size(), SQLITE_TRANSIENT);
                break;
            case TZParam::TKind::Timestamp: {
                const std::string text = TimestampText(p.Timestamp);
                // The copy is essential here, since `text` is gone at the end of this case.
                rc = sqlite3_bind_text(stmt, i + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                break;
            }
            }
            if (rc != SQLITE_OK) {
                throw EZSQLException(Message(sqlite3_db_handle(stmt)));
            }
        }
    }

    // Shared with the result sets, which can go on reading after this object has been released.
    std::shared_ptr<TSQLiteStatementData> data_;
};

// Refuses a closed connection at once. The reference to `this` keeps the connection alive as long
// as the statement.
Ref<IZStatement> TSQLiteConnection::CreateStatement() {
    Handle();
    return Ref<IZStatement>(MakeRef<TSQLiteStatement>(Ref<TSQLiteConnection>(this)));
}

// Compile makes the check for a closed connection here, so a bad text or a closed connection fails
// now and not at the first run.
Ref<IZPreparedStatement> TSQLiteConnection::PrepareStatement(const std::string& iSQL) {
    return Ref<IZPreparedStatement>(MakeRef<TSQLitePreparedStatement>(Ref<TSQLiteConnection>(this), iSQL));
}

class TSQLiteDriver final : public IZDriver {
public:
    bool AcceptsProtocol(const std::string& protocol) const override {
        return protocol == "sqlite" || protocol == "sqlite-3";
    }
    std::vector<std::string> GetSupportedProtocols() const override { return {"sqlite", "sqlite-3"}; }
    // Opens the file before returning. Of the parts, only the database name is given to SQLite;
    // user and password play no role.
    Ref<IZConnection> Connect(const TZConnectionInfo& info) override {
        return Ref<IZConnection>(MakeRef<TSQLiteConnection>(info));
    }
    // SQLite counts versions the same way as the interface: 3045001 is 3.45.1.
    int GetClientVersion() const override { return sqlite3_libversion_number(); }
};

} // namespace

std::unique_ptr<IZDriver> CreateSQLiteDriver() {
    return std::make_unique<TSQLiteDriver>();
}

} // namespace ondavera::sql
