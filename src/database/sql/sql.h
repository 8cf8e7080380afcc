#pragma once

#include "core/object/exceptions.h"
#include "core/object/interface.h"
#include "core/object/variant.h"
#include "core/text/datetime.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;

// A failure of the SQL layer: the text is the driver's own message.
class EZSQLException : public EOndavera {
public:
    using EOndavera::EOndavera;
};

// A value was set past the statement's last placeholder, `Last`; the values past it are dropped.
class EZSQLParameterPastLast : public EZSQLException {
public:
    EZSQLParameterPastLast(const std::string& message, int last) : EZSQLException(message), Last(last) {}
    int Last;
};

// The server rolled the transaction back because it could not order it with another one
// (a serialization failure or a deadlock): the same transaction may be run again.
class EZSQLTransactionConflict : public EZSQLException {
public:
    using EZSQLException::EZSQLException;
};

// The connection broke, or the server stayed silent past the deadline: the connection is
// closed, and what the call sent was not done unless it may have committed (below).
class EZSQLConnectionLost : public EZSQLException {
public:
    using EZSQLException::EZSQLException;
};

// A commit (or a statement that commits by itself) lost its answer: the server may have stored
// it. `ServerProcess` is the server's process of the lost connection, 0 when unknown; once that
// process has ended, a new connection reads what it stored.
class EZSQLOutcomeUnknown : public EZSQLConnectionLost {
public:
    EZSQLOutcomeUnknown(const std::string& text, int serverProcess)
        : EZSQLConnectionLost(text), ServerProcess(serverProcess) {}
    int ServerProcess = 0;
};

// Where a result column's values come from; all empty for a computed column or where the driver
// does not say.
struct TZColumnOrigin {
    std::string Catalog; // the database: SQLite's "main", MariaDB's database
    std::string Schema;
    std::string Table;
    std::string Column; // the table's own name of the column
    bool AutoIncrement = false;
    // PostgreSQL names the table by its object id and the column by its number only.
    std::uint32_t TableID = 0;
    int TableColumn = 0;
};

// The rows of an executed query. Column numbers count from 1. A result set is read by one
// thread at a time; it may be read on another thread than the one that ran the query.
class IZResultSet : public virtual IInterface {
public:
    // Moves to the next row; False after the last.
    virtual bool Next() = 0;
    // Moves to the first row; False when the result is empty.
    virtual bool First() = 0;
    virtual int GetColumnCount() = 0;
    virtual bool IsNull(int iColumnIndex) = 0;
    // Empty for NULL.
    virtual std::string GetString(int iColumnIndex) = 0;
    // 0 for NULL.
    virtual std::int32_t GetInt(int iColumnIndex) = 0;
    virtual std::int64_t GetLong(int iColumnIndex) = 0;
    virtual double GetFloat(int iColumnIndex) = 0;
    virtual bool GetBoolean(int iColumnIndex) = 0;
    // TDateTime(0) for NULL.
    virtual TDateTime GetTimestamp(int iColumnIndex) = 0;
    // After Close, Next answers False.
    virtual void Close() = 0;
    // The column's name as the query gave it and its type as the server names it; empty where
    // the driver does not know.
    virtual std::string GetColumnName(int iColumnIndex) {
        (void)iColumnIndex;
        return {};
    }
    virtual std::string GetColumnTypeName(int iColumnIndex) {
        (void)iColumnIndex;
        return {};
    }
    // The value's bytes as stored: a binary column comes back decoded, NUL bytes and all.
    virtual std::string GetBytes(int iColumnIndex) { return GetString(iColumnIndex); }
    virtual TZColumnOrigin GetColumnOrigin(int iColumnIndex) {
        (void)iColumnIndex;
        return {};
    }
};

class IZStatement : public virtual IInterface {
public:
    virtual Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) = 0;
    // The number of rows changed.
    virtual int ExecuteUpdate(const std::string& iSQL) = 0;
    // True when the text produced rows.
    virtual bool Execute(const std::string& iSQL) = 0;
    // Runs the text once: the rows of its last statement when that gives rows, otherwise null
    // and `oUpdateCount` the rows the text changed.
    virtual Ref<IZResultSet> ExecuteResult(const std::string& iSQL, int& oUpdateCount) {
        oUpdateCount = ExecuteUpdate(iSQL);
        return nullptr;
    }
};

// Parameters are numbered from 1 and keep their values between executions.
class IZPreparedStatement : public virtual IZStatement {
public:
    virtual void SetNull(int iParameterIndex) = 0;
    virtual void SetBoolean(int iParameterIndex, bool iValue) = 0;
    virtual void SetInt(int iParameterIndex, std::int32_t iValue) = 0;
    virtual void SetLong(int iParameterIndex, std::int64_t iValue) = 0;
    virtual void SetFloat(int iParameterIndex, double iValue) = 0;
    virtual void SetString(int iParameterIndex, const std::string& iValue) = 0;
    virtual void SetTimestamp(int iParameterIndex, TDateTime iValue) = 0;
    // Binds binary data, for a binary (blob) column.
    virtual void SetBytes(int iParameterIndex, const std::string& iValue) {
        (void)iParameterIndex;
        (void)iValue;
        throw EZSQLException("Binary parameters are not supported here");
    }
    // By the value's kind; an empty value binds NULL.
    virtual void SetValue(int iParameterIndex, const TVariant& iValue) = 0;
    virtual void ClearParameters() = 0;
    virtual Ref<IZResultSet> ExecuteQueryPrepared() = 0;
    virtual int ExecuteUpdatePrepared() = 0;
    virtual bool ExecutePrepared() = 0;
};

class IZConnection : public virtual IInterface {
public:
    virtual Ref<IZStatement> CreateStatement() = 0;
    // Placeholders are "?".
    virtual Ref<IZPreparedStatement> PrepareStatement(const std::string& iSQL) = 0;
    // Connects when closed; the driver manager hands out open connections.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsClosed() = 0;
    // Off starts no transaction of its own: the caller runs "BEGIN" when it wants one.
    virtual void SetAutoCommit(bool iValue) = 0;
    virtual bool GetAutoCommit() = 0;
    // Each ends the open transaction, if any.
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // 0 while the server answers.
    virtual int PingServer() = 0;
    virtual std::string GetProtocol() = 0;
    // The "zdbc:" URL the connection was opened from, without user or password; empty where the
    // connection does not know it.
    virtual std::string GetURL() { return {}; }
    // The channel of the oldest notification the server has sent that nobody has taken yet;
    // empty when there is none. Only PostgreSQL sends them.
    virtual std::string TakeNotification() { return {}; }
    // How long a statement waits for the locks another connection holds on the database file
    // (SQLite) before it fails; zero: the server deadline, as when opened. Other drivers wait
    // as their server does.
    virtual void SetLockWait(std::chrono::milliseconds) {}
};

// What a connection is opened from. Each part is passed to the driver as it stands.
struct TZConnectionInfo {
    std::string Protocol;
    std::string Host;
    int Port = 0;
    std::string Database;
    std::string User;
    std::string Password;
};

// Every connect gives up after this long.
inline constexpr int ConnectTimeoutSeconds = 10;

// How long a server may stay silent on a statement or a ping of an open connection before the
// call fails and the connection is closed; taken by each connection when it opens, so it holds
// for every server connection of the program (own database, log interface, connectors,
// scripts).
std::chrono::milliseconds ServerDeadline();
void SetServerDeadline(std::chrono::milliseconds deadline);
inline constexpr std::chrono::milliseconds DefaultServerDeadline{30'000};
// The longest deadline, whole seconds: waits and time-outs take it in milliseconds as an int,
// and a longer one would wrap around to none at all.
inline constexpr std::chrono::milliseconds MaxServerDeadline{2'147'483'000};
// The setting of the deadline: whole seconds in the main settings, section "Options"; a value
// below 1 or no number leaves the default, one above the longest is the longest.
inline constexpr const char* ServerDeadlineSection = "Options";
inline constexpr const char* ServerDeadlineKey = "DatabaseServerDeadline";
// Reads the setting and sets the deadline of the connections opened from then on.
void LoadServerDeadline(IConfiguration& config);

class IZDriver {
public:
    virtual ~IZDriver() = default;
    virtual bool AcceptsProtocol(const std::string& protocol) const = 0;
    // The protocols a user may pick for this driver, in the driver's order.
    virtual std::vector<std::string> GetSupportedProtocols() const = 0;
    virtual Ref<IZConnection> Connect(const TZConnectionInfo& info) = 0;
    // The client library's version, major * 1,000,000 + minor * 1,000 + release; 0 when unknown.
    virtual int GetClientVersion() const { return 0; }
};

// The registry of drivers by protocol.
class TZDriverManager {
public:
    void RegisterDriver(std::unique_ptr<IZDriver> driver);
    // "zdbc:" + protocol + ":" + database, or "zdbc:" + protocol + "://" + host[:port] + "/"
    // + database. Raises "Unsupported protocol: %s" when no driver takes the protocol.
    Ref<IZConnection> GetConnection(const std::string& iURL);
    Ref<IZConnection> GetConnectionWithLogin(const std::string& iURL, const std::string& iUser,
                                             const std::string& iPassword);
    Ref<IZConnection> GetConnectionFromInfo(const TZConnectionInfo& iInfo);
    // The first driver that takes the protocol; null for none.
    IZDriver* FindDriver(const std::string& protocol) const;
    // Every driver's protocols, drivers in registration order; duplicates kept.
    std::vector<std::string> GetSupportedProtocols() const;

private:
    std::vector<std::unique_ptr<IZDriver>> drivers_;
};

// The manager of the program, with the SQLite 3, PostgreSQL and MariaDB/MySQL drivers.
TZDriverManager& DriverManager();

// The "zdbc:" URL of the parts (user and password left out), as ParseZdbcURL reads it.
std::string ZdbcURL(const TZConnectionInfo& info);
// Splits a "zdbc:" URL into its parts (user and password stay empty). EZSQLException when
// the text is not such a URL.
TZConnectionInfo ParseZdbcURL(const std::string& url);
// Moves a trailing ":" and port number of `host` into `port`; False when the number is out of
// range.
bool SplitPort(std::string& host, int& port);

} // namespace ondavera
