/*
 * Connects to a MySQL or MariaDB server through the C client library and turns its answers into
 * the program's statement and result set interfaces. The driver makes a connection, the connection
 * makes statements, and a statement holds a counted reference to its connection, so the handle's
 * owner outlives it. Calls on the handle run under the connection's mutex. Plain statements send
 * finished text; prepared ones are prepared at their first execution, then bound, executed and
 * fetched. Both paths copy the complete result into a TRows, which a TMyResultSet then reads
 * without the server.
 */
#include "database/sql/mariadb_driver.h"

#include "core/text/format.h"
#include "database/sql/parameters.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace ondavera::sql {

namespace {

std::string Message(const char* text) {
    return text && *text ? std::string(text) : std::string("Unknown database error");
}

// The library reads its defaults once per process; its first call is not thread-safe.
void InitLibrary() {
    // A static local is initialised once even when several threads arrive together: one runs the
    // lambda while the others wait, so the first library call has the process to itself.
    static const bool done = [] {
        mysql_library_init(0, nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// The server's parser takes "?ORDER" as one token: each placeholder outside literals and
// comments gets a blank after it. Quotes follow the server's default rules (a backslash
// escapes the next character, a doubled quote stays inside).
std::string SeparatePlaceholders(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    const std::size_t n = sql.size();
    // One pass copies the text. A quoted section or comment moves end past itself and is copied
    // unchanged; for an ordinary character end stays at i and the character is handled singly
    // below.
    for (std::size_t i = 0; i < n;) {
        const char c = sql[i];
        std::size_t end = i;
        if (c == '\'' || c == '"' || c == '`') {
            std::size_t j = i + 1;
            while (j < n) {
                // Skipping two characters keeps an escaped quote inside its literal. Backquoted
                // identifiers know no backslash escapes, so there a backslash is an ordinary
                // character.
                if (sql[j] == '\\' && c != '`') {
                    j += 2;
                } else if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                } else {
                    ++j;
                }
            }
            // Takes in the closing quote. Without one, j stops at n, or at n + 1 after a trailing
            // backslash, and the minimum keeps the section inside the text.
            end = std::min(j + 1, n);
        } else if ((c == '-' && i + 2 < n && sql[i + 1] == '-' && (sql[i + 2] == ' ' || sql[i + 2] == '\t')) ||
                   c == '#') {
            // Two dashes start a comment only before a blank, since 5--1 is arithmetic. The
            // newline stays outside the section and is copied as an ordinary character in the next
            // round.
            const std::size_t eol = sql.find('\n', i);
            end = eol == std::string::npos ? n : eol;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            end = close == std::string::npos ? n : close + 2;
        }
        if (end != i) {
            out.append(sql, i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
        // "a=?ORDER" becomes "a=? ORDER" and "(?,?)" becomes "(? ,? )". A placeholder that ends
        // the text or already has white space after it gets nothing.
        if (c == '?' && i < n && sql[i] != ' ' && sql[i] != '\n' && sql[i] != '\t' && sql[i] != '\r') {
            out += ' ';
        }
    }
    return out;
}

// Tells Fetch which columns fit a 64-bit integer buffer. Types left out here, such as DECIMAL, BIT
// and YEAR, are read as text.
bool IntegerType(enum_field_types type) {
    return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 ||
           type == MYSQL_TYPE_LONG || type == MYSQL_TYPE_LONGLONG;
}

// The rows of a result: every cell's bytes follow each other in blocks of text shared by
// all rows, so a row costs no allocation of its own, and a block once filled is never moved.
struct TRows {
    // Points into the blocks and owns nothing. The null flag is what tells SQL NULL from an empty
    // text, as both have length 0.
    struct TCell {
        const char* data = nullptr;
        std::size_t length = 0;
        bool null = true;
    };
    std::vector<std::unique_ptr<char[]>> blocks;
    // The fill level and size of the last block only; earlier blocks are never written again.
    std::size_t used = 0;
    std::size_t room = 0;
    // Row after row, columns cells to each, so the cell at zero-based row r and column c is at r *
    // columns + c.
    std::vector<TCell> cells;
    int columns = 0;
    std::vector<std::string> names;
    std::vector<TZColumnOrigin> origins;

    void AddField(const MYSQL_FIELD& field) {
        names.emplace_back(field.name ? field.name : "");
        TZColumnOrigin origin;
        // An expression such as COUNT(*) has no original table or column, and its origin stays
        // empty.
        if (field.org_table && *field.org_table && field.org_name && *field.org_name) {
            origin.Catalog = field.db ? field.db : "";
            origin.Table = field.org_table;
            origin.Column = field.org_name;
            origin.AutoIncrement = (field.flags & AUTO_INCREMENT_FLAG) != 0;
        }
        origins.push_back(std::move(origin));
    }

    // Twelve cells in four columns are three rows. Zero columns is answered first because it would
    // divide by zero.
    std::size_t RowCount() const { return columns > 0 ? cells.size() / static_cast<std::size_t>(columns) : 0; }
    void AddNull() { cells.push_back(TCell{}); }
    void Add(const char* data, std::size_t length) {
        // An empty value points at a static literal, so it needs no block and works even before
        // the first one exists.
        if (length == 0) {
            cells.push_back(TCell{"", 0, false});
            return;
        }
        // With 65,000 of 65,536 bytes used, a value of 1,000 opens a new block and the last 536
        // bytes stay unused. A value of 200,000 gets a block of just that size, full at once, so
        // the next value opens another. As used never exceeds room, the subtraction cannot wrap.
        if (blocks.empty() || length > room - used) {
            // Below the allocator's own mapping size: blocks come from the heap and go back to it.
            constexpr std::size_t Block = 64 * 1024;
            room = std::max(Block, length);
            blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
            used = 0;
        }
        char* at = blocks.back().get() + used;
        std::memcpy(at, data, length);
        used += length;
        cells.push_back(TCell{at, length, false});
    }
};

class TMyConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    // Opening in the constructor means a failed connect throws and no object results. The
    // destructor does not run then, so Open itself closes the handle before it throws.
    explicit TMyConnection(TZConnectionInfo info) : info_(std::move(info)) { Open(); }
    ~TMyConnection() override { Close(); }

    Ref<IZStatement> CreateStatement() override;
    Ref<IZPreparedStatement> PrepareStatement(const std::string& iSQL) override;

    void Open() override {
        std::lock_guard lock(mutex_);
        // Opening an open connection does nothing; after Close the same object can connect again
        // from info_.
        if (conn_) {
            return;
        }
        InitLibrary();
        MYSQL* conn = mysql_init(nullptr);
        if (!conn) {
            throw EZSQLException("out of memory");
        }
        // These options act while connecting, so they must be set before mysql_real_connect.
        const unsigned timeout = ConnectTimeoutSeconds;
        mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // A silent server fails the call after the deadline instead of holding it for ever.
        const unsigned deadline =
            static_cast<unsigned>(std::max<std::int64_t>(1, (ServerDeadline().count() + 999) / 1000));
        // The deadline in milliseconds was rounded up to whole seconds with a floor of one: 1 ms
        // gives 1 s and 1,500 ms gives 2 s.
        mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &deadline);
        mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &deadline);
        // Every value is passed on its own, never inside a connection text.
        const bool socket = !info_.Host.empty() && info_.Host[0] == '/';
        // The name "localhost" makes the library use the socket file on Unix instead of TCP. An
        // empty host passes null, which the library takes as the local machine.
        const char* host = socket ? "localhost" : (info_.Host.empty() ? nullptr : info_.Host.c_str());
        const char* socketFile = socket ? info_.Host.c_str() : nullptr;
        const char* database = info_.Database.empty() ? nullptr : info_.Database.c_str();
        if (!mysql_real_connect(conn, host, info_.User.c_str(), info_.Password.c_str(), database,
                                static_cast<unsigned>(info_.Port > 0 ? info_.Port : 0), socketFile, 0)) {
            // The text belongs to the handle, so it is copied before mysql_close frees it.
            const std::string message = Message(mysql_error(conn));
            mysql_close(conn);
            throw EZSQLException(message);
        }
        // Set only after a successful connect, so a handle that is not null is a connected one.
        conn_ = conn;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        if (conn_) {
            // Statements still open are detached by the library and freed by their owners.
            mysql_close(conn_);
            conn_ = nullptr;
        }
    }
    bool IsClosed() override {
        std::lock_guard lock(mutex_);
        return conn_ == nullptr;
    }
    void SetAutoCommit(bool iValue) override {
        // The commit comes before the flag changes: if it throws, the connection still reports
        // manual commit.
        if (iValue && !autoCommit_) {
            Commit();
        }
        autoCommit_ = iValue;
    }
    bool GetAutoCommit() override { return autoCommit_; }
    // Without an open transaction both are no-ops on the server.
    void Commit() override { Query("COMMIT"); }
    void Rollback() override { Query("ROLLBACK"); }
    int PingServer() override {
        std::lock_guard lock(mutex_);
        return conn_ && mysql_ping(conn_) == 0 ? 0 : -1;
    }
    std::string GetProtocol() override { return info_.Protocol; }
    std::string GetURL() override { return ZdbcURL(info_); }

    // Runs `run` on the open handle under the connection's lock.
    template <class F> auto Run(F&& run) {
        // The lock is held for the whole callback, and std::mutex is not recursive: a callback
        // that calls Query, Commit, IsClosed or CloseStatement on the same connection would block
        // for ever.
        std::lock_guard lock(mutex_);
        if (!conn_) {
            throw EZSQLException("Connection is closed");
        }
        return run(conn_);
    }

    // A text statement; the rows when it produced any.
    std::optional<TRows> Query(const std::string& sql, int* changed = nullptr) {
        return Run([&](MYSQL* c) -> std::optional<TRows> {
            if (mysql_real_query(c, sql.data(), sql.size()) != 0) {
                throw EZSQLException(Message(mysql_error(c)));
            }
            // Brings the whole result to the client, which leaves the connection ready for the
            // next command.
            MYSQL_RES* result = mysql_store_result(c);
            if (!result) {
                // No result has two causes. A field count above zero means rows were due but could
                // not be read; zero means a statement such as UPDATE that gives none.
                if (mysql_field_count(c) != 0) {
                    throw EZSQLException(Message(mysql_error(c)));
                }
                // Connected without the found-rows flag, the server counts rows really altered: an
                // UPDATE that writes the values already there counts 0.
                if (changed) {
                    *changed = static_cast<int>(mysql_affected_rows(c));
                }
                return std::nullopt;
            }
            const unsigned columns = mysql_num_fields(result);
            TRows out;
            out.columns = static_cast<int>(columns);
            const MYSQL_FIELD* fields = mysql_fetch_fields(result);
            for (unsigned i = 0; i < columns; ++i) {
                out.AddField(fields[i]);
            }
            out.cells.reserve(static_cast<std::size_t>(mysql_num_rows(result)) * columns);
            while (MYSQL_ROW row = mysql_fetch_row(result)) {
                // The lengths hold for the current row only, so they are asked for on each turn.
                // They are needed because a value may contain NUL bytes.
                const unsigned long* lengths = mysql_fetch_lengths(result);
                for (unsigned i = 0; i < columns; ++i) {
                    if (row[i]) {
                        out.Add(row[i], lengths[i]);
                    } else {
                        out.AddNull();
                    }
                }
            }
            // The cells were copied into out, so the library's rows can go now.
            mysql_free_result(result);
            if (changed) {
                *changed = 0;
            }
            return out;
        });
    }

    // Closing a statement can send a command over the connection, hence the lock. The prepared
    // statement's destructor calls this, which is why no exception may leave it.
    void CloseStatement(MYSQL_STMT* stmt) noexcept {
        std::lock_guard lock(mutex_);
        mysql_stmt_close(stmt);
    }

private:
    TZConnectionInfo info_;
    std::mutex mutex_;
    MYSQL* conn_ = nullptr;
    // Atomic because it is read and written without the mutex.
    std::atomic<bool> autoCommit_{true};
};

// The whole result, held in memory: reading it needs no connection.
class TMyResultSet final : public TInterfacedObject, public virtual IZResultSet {
public:
    explicit TMyResultSet(TRows rows) : rows_(std::move(rows)), count_(static_cast<int>(rows_.RowCount())) {}

    bool Next() override {
        // Starts before the first row at -1. With three rows, three calls return true; the fourth
        // moves to 3, returns false, and row_ stays there.
        if (closed_ || row_ >= count_) {
            return false;
        }
        ++row_;
        return row_ < count_;
    }
    bool First() override {
        if (closed_) {
            return false;
        }
        // Moves onto the first row, not before it: a loop after First must read that row before it
        // calls Next.
        row_ = 0;
        return count_ > 0;
    }
    int GetColumnCount() override { return rows_.columns; }
    std::string GetColumnName(int i) override {
        // A column number outside 1 to the column count gives an empty name here, while reading a
        // value with such a number throws.
        return i >= 1 && i <= static_cast<int>(rows_.names.size()) ? rows_.names[static_cast<std::size_t>(i - 1)] : "";
    }
    TZColumnOrigin GetColumnOrigin(int i) override {
        return i >= 1 && i <= static_cast<int>(rows_.origins.size()) ? rows_.origins[static_cast<std::size_t>(i - 1)]
                                                                     : TZColumnOrigin();
    }
    bool IsNull(int i) override { return Cell(i).null; }
    std::string GetString(int i) override { return std::string(Text(Cell(i))); }
    std::int32_t GetInt(int i) override { return static_cast<std::int32_t>(GetLong(i)); }
    std::int64_t GetLong(int i) override {
        const TRows::TCell& c = Cell(i);
        // NULL reads as 0, so a caller that must tell them apart asks IsNull.
        return c.null ? 0 : ParseLong(Text(c));
    }
    double GetFloat(int i) override {
        const TRows::TCell& c = Cell(i);
        return c.null ? 0 : ParseFloat(Text(c));
    }
    bool GetBoolean(int i) override { return GetLong(i) != 0; }
    TDateTime GetTimestamp(int i) override {
        const TRows::TCell& c = Cell(i);
        return c.null || c.length == 0 ? TDateTime(0) : ParseTimestamp(Text(c));
    }
    void Close() override { closed_ = true; }

private:
    // The one way to a value. Rows count from 0 and columns from 1: row 2, column 3 of four
    // columns is cell 2 * 4 + 2 = 10.
    const TRows::TCell& Cell(int i) const {
        if (closed_ || row_ < 0 || row_ >= count_) {
            throw EZSQLException("No current row");
        }
        if (i < 1 || i > rows_.columns) {
            throw EZSQLException(Format("Column index out of range: %d", i));
        }
        return rows_.cells[static_cast<std::size_t>(row_) * static_cast<std::size_t>(rows_.columns) +
                           static_cast<std::size_t>(i - 1)];
    }
    static std::string_view Text(const TRows::TCell& c) { return std::string_view(c.data, c.length); }

    // Must stay declared before count_, whose initialiser reads it after the parameter has been
    // moved from.
    const TRows rows_;
    const int count_;
    int row_ = -1;
    bool closed_ = false;
};

class TMyStatement : public TInterfacedObject, public virtual IZStatement {
public:
    explicit TMyStatement(Ref<TMyConnection> connection) : connection_(std::move(connection)) {}

    Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) override {
        std::optional<TRows> rows = connection_->Query(iSQL);
        // A statement without rows still gives a result set, with no columns and no rows.
        return Ref<IZResultSet>(MakeRef<TMyResultSet>(rows ? std::move(*rows) : TRows{}));
    }
    int ExecuteUpdate(const std::string& iSQL) override {
        int changed = 0;
        connection_->Query(iSQL, &changed);
        return changed;
    }
    bool Execute(const std::string& iSQL) override { return connection_->Query(iSQL).has_value(); }
    Ref<IZResultSet> ExecuteResult(const std::string& iSQL, int& oUpdateCount) override {
        int changed = 0;
        std::optional<TRows> rows = connection_->Query(iSQL, &changed);
        // A count of -1 goes with a result set; otherwise the result is null and the count holds
        // the rows changed.
        oUpdateCount = rows ? -1 : changed;
        return rows ? Ref<IZResultSet>(MakeRef<TMyResultSet>(std::move(*rows))) : nullptr;
    }

protected:
    Ref<TMyConnection> connection_;
};

// Parameters go to the server apart from the text (the binary protocol); every column comes
// back as text, which the result set converts as the other drivers do.
class TMyPreparedStatement final : public TZPreparedStatementBase<TMyStatement> {
public:
    // Nothing is sent yet, so a mistake in the SQL shows at the first execution.
    TMyPreparedStatement(Ref<TMyConnection> connection, std::string sql)
        : TZPreparedStatementBase(std::move(connection)), sql_(SeparatePlaceholders(sql)) {}
    ~TMyPreparedStatement() override {
        // The handle is null when the statement never ran. connection_ lives in the base class,
        // which is destroyed after this body, so it is still usable here.
        if (stmt_) {
            connection_->CloseStatement(stmt_);
        }
    }

    Ref<IZResultSet> ExecuteQueryPrepared() override {
        return Ref<IZResultSet>(MakeRef<TMyResultSet>(Run(nullptr, nullptr)));
    }
    int ExecuteUpdatePrepared() override {
        int changed = 0;
        Run(&changed, nullptr);
        return changed;
    }
    bool ExecutePrepared() override {
        int columns = 0;
        Run(nullptr, &columns);
        return columns > 0;
    }

private:
    TRows Run(int* changed, int* columnCount) {
        return connection_->Run([&](MYSQL* c) {
            // Prepared once and reused. stmt_ is set only after success, so a failed attempt
            // leaves it null and the next execution tries again.
            if (!stmt_) {
                MYSQL_STMT* stmt = mysql_stmt_init(c);
                if (!stmt) {
                    throw EZSQLException(Message(mysql_error(c)));
                }
                if (mysql_stmt_prepare(stmt, sql_.data(), sql_.size()) != 0) {
                    const std::string message = Message(mysql_stmt_error(stmt));
                    mysql_stmt_close(stmt);
                    throw EZSQLException(message);
                }
                stmt_ = stmt;
            }
            // Repeated before each execution because the bindings point into the current parameter
            // values.
            Bind();
            if (mysql_stmt_execute(stmt_) != 0) {
                throw EZSQLException(Message(mysql_stmt_error(stmt_)));
            }
            TRows rows;
            // The column count comes with the execution: no result description to allocate.
            const unsigned columns = mysql_stmt_field_count(stmt_);
            if (columnCount) {
                *columnCount = static_cast<int>(columns);
            }
            if (columns == 0) {
                if (changed) {
                    *changed = static_cast<int>(mysql_stmt_affected_rows(stmt_));
                }
                return rows;
            }
            Fetch(columns, rows);
            return rows;
        });
    }

    void Bind() {
        const unsigned count = mysql_stmt_param_count(stmt_);
        if (count == 0) {
            return;
        }
        const auto& params = params_.Values();
        // Both vectors get their full size before addresses are taken: the bindings point into
        // times_, and growth inside the loop would leave them dangling until mysql_stmt_execute
        // reads them.
        binds_.assign(count, MYSQL_BIND{});
        times_.assign(count, MYSQL_TIME{});
        for (unsigned i = 0; i < count; ++i) {
            MYSQL_BIND& b = binds_[i];
            // Placeholders beyond the values set are sent as NULL; surplus values are ignored.
            if (i >= params.size()) {
                b.buffer_type = MYSQL_TYPE_NULL;
                continue;
            }
            const TZParam& p = params[i];
            switch (p.Kind) {
            case TZParam::TKind::Null:
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case TZParam::TKind::Boolean:
            case TZParam::TKind::Long:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = const_cast<std::int64_t*>(&p.Long);
                break;
            case TZParam::TKind::Float:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = const_cast<double*>(&p.Float);
                break;
            case TZParam::TKind::String:
            case TZParam::TKind::Bytes:
                b.buffer_type = p.Kind == TZParam::TKind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(p.String.data());
                b.buffer_length = p.String.size();
                break;
            case TZParam::TKind::Timestamp: {
                MYSQL_TIME& t = times_[i];
                int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
                DecodeDate(p.Timestamp, year, month, day);
                DecodeTime(p.Timestamp, hour, minute, second, ms);
                t.year = static_cast<unsigned>(year);
                t.month = static_cast<unsigned>(month);
                t.day = static_cast<unsigned>(day);
                t.hour = static_cast<unsigned>(hour);
                t.minute = static_cast<unsigned>(minute);
                t.second = static_cast<unsigned>(second);
                // The library counts microseconds: 250 ms becomes 250,000.
                t.second_part = static_cast<unsigned long>(ms) * 1000;
                t.time_type = MYSQL_TIMESTAMP_DATETIME;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &t;
                break;
            }
            }
        }
        if (mysql_stmt_bind_param(stmt_, binds_.data())) {
            throw EZSQLException(Message(mysql_stmt_error(stmt_)));
        }
    }

    void Fetch(unsigned columns, TRows& rows) {
        // Buffers the result on the client, which also makes the row count used for the
        // reservation below exact.
        if (mysql_stmt_store_result(stmt_) != 0) {
            throw EZSQLException(Message(mysql_stmt_error(stmt_)));
        }
        // Cleared before the rows are read, so a failure leaves the statement ready.
        struct TFree {
            MYSQL_STMT* stmt;
            ~TFree() { mysql_stmt_free_result(stmt); }
        } freeResult{stmt_};
        // The read buffers stay with the statement: a statement run once per tree node
        // allocates them once.
        constexpr unsigned long Initial = 256;
        // Sized anew only when the column count changes, so a repeated run keeps its memory.
        if (out_.size() != columns) {
            out_.assign(columns, MYSQL_BIND{});
            buffers_.assign(columns, std::string(Initial, '\0'));
            numbers_.assign(columns, 0);
            lengths_.assign(columns, 0);
            nulls_.assign(columns, 0);
            errors_.assign(columns, 0);
        }
        // Integer columns come as numbers and are written out here: the library's own text
        // conversion cost more than the rest of reading a tree row. Zero-filled columns keep
        // the library's padded text.
        for (unsigned i = 0; i < columns; ++i) {
            const MYSQL_FIELD& field = stmt_->fields[i];
            MYSQL_BIND& bind = out_[i];
            // Rebuilt on each run because a binding carries the column's type and sign.
            bind = MYSQL_BIND{};
            if (IntegerType(field.type) && !(field.flags & ZEROFILL_FLAG)) {
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &numbers_[i];
                bind.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
            } else {
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = buffers_[i].data();
                bind.buffer_length = Initial;
            }
            // Receives the value's full length even when the buffer was too small, which is how a
            // long value is recognised below.
            bind.length = &lengths_[i];
            bind.is_null = &nulls_[i];
            bind.error = &errors_[i];
        }
        if (mysql_stmt_bind_result(stmt_, out_.data())) {
            throw EZSQLException(Message(mysql_stmt_error(stmt_)));
        }
        rows.columns = static_cast<int>(columns);
        for (unsigned i = 0; i < columns; ++i) {
            rows.AddField(stmt_->fields[i]);
        }
        rows.cells.reserve(static_cast<std::size_t>(mysql_stmt_num_rows(stmt_)) * columns);
        for (;;) {
            const int rc = mysql_stmt_fetch(stmt_);
            if (rc == MYSQL_NO_DATA) {
                break;
            }
            // Only 1 is an error. A report of truncated data goes on, and the long column is read
            // again in full.
            if (rc == 1) {
                throw EZSQLException(Message(mysql_stmt_error(stmt_)));
            }
            for (unsigned i = 0; i < columns; ++i) {
                if (nulls_[i]) {
                    rows.AddNull();
                    continue;
                }
                if (out_[i].buffer_type == MYSQL_TYPE_LONGLONG) {
                    // The longest 64-bit numbers take 20 characters, sign included. An unsigned
                    // column reuses the signed slot, so its bits are cast back first: a stored -1
                    // prints as 18446744073709551615.
                    char digits[24];
                    const auto end = out_[i].is_unsigned
                                         ? std::to_chars(digits, digits + sizeof digits,
                                                         static_cast<std::uint64_t>(numbers_[i])).ptr
                                         : std::to_chars(digits, digits + sizeof digits, numbers_[i]).ptr;
                    rows.Add(digits, static_cast<std::size_t>(end - digits));
                    continue;
                }
                // No terminator is needed, so 256 bytes still fit; a value of 300 is fetched
                // again.
                if (lengths_[i] <= Initial) {
                    rows.Add(buffers_[i].data(), lengths_[i]);
                    continue;
                }
                // Longer than the buffer: read the column again into its own.
                std::string text(lengths_[i], '\0');
                MYSQL_BIND whole{};
                unsigned long length = 0;
                whole.buffer_type = MYSQL_TYPE_STRING;
                whole.buffer = text.data();
                whole.buffer_length = lengths_[i];
                whole.length = &length;
                if (mysql_stmt_fetch_column(stmt_, &whole, i, 0) != 0) {
                    throw EZSQLException(Message(mysql_stmt_error(stmt_)));
                }
                rows.Add(text.data(), std::min<unsigned long>(length, lengths_[i]));
            }
        }
    }

    const std::string sql_;
    // Owned by this object and closed through the connection; null until the first successful
    // prepare.
    MYSQL_STMT* stmt_ = nullptr;
    std::vector<MYSQL_BIND> binds_;
    std::vector<MYSQL_TIME> times_;
    std::vector<MYSQL_BIND> out_;
    std::vector<std::string> buffers_;
    std::vector<std::int64_t> numbers_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_;
    std::vector<my_bool> errors_;
};

Ref<IZStatement> TMyConnection::CreateStatement() {
    if (IsClosed()) {
        throw EZSQLException("Connection is closed");
    }
    // The check above only reports a closed connection early. It may still close later, so Run
    // checks again at execution.
    return Ref<IZStatement>(MakeRef<TMyStatement>(Ref<TMyConnection>(this)));
}

Ref<IZPreparedStatement> TMyConnection::PrepareStatement(const std::string& iSQL) {
    if (IsClosed()) {
        throw EZSQLException("Connection is closed");
    }
    return Ref<IZPreparedStatement>(MakeRef<TMyPreparedStatement>(Ref<TMyConnection>(this), iSQL));
}

class TMyDriver final : public IZDriver {
public:
    bool AcceptsProtocol(const std::string& protocol) const override {
        // Only the beginning counts, so names missing from the list below are accepted too.
        return protocol.rfind("mysql", 0) == 0 || protocol.rfind("mariadb", 0) == 0;
    }
    std::vector<std::string> GetSupportedProtocols() const override { return {"mysql", "mysql-4.1", "mysql-5", "mariadb-5", "mariadb-10"}; }
    Ref<IZConnection> Connect(const TZConnectionInfo& info) override {
        return Ref<IZConnection>(MakeRef<TMyConnection>(info));
    }
    // The library counts major * 10,000 + minor * 100 + release.
    int GetClientVersion() const override {
        const auto v = static_cast<int>(mysql_get_client_version());
        // Repacks the number with three digits for each lower part: 50203 splits into 5, 2 and 3
        // and becomes 5002003.
        return v / 10000 * 1000000 + v / 100 % 100 * 1000 + v % 100;
    }
};

} // namespace

std::unique_ptr<IZDriver> CreateMariaDBDriver() {
    return std::make_unique<TMyDriver>();
}

} // namespace ondavera::sql
