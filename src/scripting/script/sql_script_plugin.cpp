#include "scripting/script/sql_script_plugin.h"

#include "database/sql/metadata.h"
#include "database/sql/parameters.h"
#include "database/sql/sql.h"
#include "database/zeos_database.h"
#include "core/text/format.h"
#include "core/text/text.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

namespace ondavera {

namespace scripting {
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

Ref<TScriptDriverManager> ScriptDriverManager() {
    static const Ref<TScriptDriverManager> manager = MakeRef<TScriptDriverManager>();
    return manager;
}

Value Connection(const Ref<IZConnection>& connection) {
    return InterfaceValue(connection, "IZConnection");
}

int Index(const Value& value) { return static_cast<int>(ArgInt(value)); }

// A database works on its own connection under its own lock; a script's calls on that connection
// take the same lock, so the two never use the connection at once.
template <class F> auto Locked(IUpdateObject& database, F&& f) -> decltype(f()) {
    UpdateScope scope(database);
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        scope.End();
    } else {
        auto result = f();
        scope.End();
        return result;
    }
}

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

private:
    Ref<IZResultSet> inner_;
    Ref<IUpdateObject> db_;
};

Ref<IZResultSet> LockedResult(Ref<IZResultSet> result, const Ref<IUpdateObject>& database) {
    return result ? Ref<IZResultSet>(MakeRef<TLockedResultSet>(std::move(result), database)) : nullptr;
}

// The statement calls of both kinds of statement.
template <class Base> class TLockedStatementOf : public TInterfacedObject, public virtual Base {
public:
    TLockedStatementOf(Ref<Base> inner, Ref<IUpdateObject> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    Ref<IZResultSet> ExecuteQuery(const std::string& sql) override {
        return LockedResult(Locked(*db_, [&] { return inner_->ExecuteQuery(sql); }), db_);
    }
    int ExecuteUpdate(const std::string& sql) override { return Locked(*db_, [&] { return inner_->ExecuteUpdate(sql); }); }
    bool Execute(const std::string& sql) override { return Locked(*db_, [&] { return inner_->Execute(sql); }); }

protected:
    Ref<Base> inner_;
    Ref<IUpdateObject> db_;
};

using TLockedStatement = TLockedStatementOf<IZStatement>;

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

class TLockedConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    TLockedConnection(Ref<IZConnection> inner, Ref<IUpdateObject> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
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
    std::string TakeNotification() override { return Locked(*db_, [&] { return inner_->TakeNotification(); }); }

private:
    Ref<IZConnection> inner_;
    Ref<IUpdateObject> db_;
};

// Scripts expect a connection with autocommit off to be inside a transaction at all times, as
// the drivers start none of their own.
void BeginImplicit(IZConnection& connection) {
    if (!connection.GetAutoCommit()) {
        connection.CreateStatement()->Execute("BEGIN");
    }
}

using sql::TZParam;

// Binds one recorded value on a driver's statement.
void Apply(IZPreparedStatement& statement, int index, const TZParam& p) {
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

// What scripts hold as a statement: it knows its connection and collects a batch.
class TScriptStatementBase : public TInterfacedObject, public virtual IZStatement {
public:
    explicit TScriptStatementBase(Ref<IZConnection> connection, Ref<IZStatement> plain = nullptr)
        : connection_(std::move(connection)), plain_(std::move(plain)) {}
    Ref<IZResultSet> ExecuteQuery(const std::string& sql) override { return Plain().ExecuteQuery(sql); }
    int ExecuteUpdate(const std::string& sql) override { return Plain().ExecuteUpdate(sql); }
    bool Execute(const std::string& sql) override { return Plain().Execute(sql); }

    void AddBatch(const std::string& sql) { batch_.push_back(sql); }
    virtual void ClearBatch() { batch_.clear(); }
    // Runs the batch in the order it was added and empties it, also when a part fails (the
    // parts before it stay done); the rows each part changed.
    virtual std::vector<int> ExecuteBatch() {
        const std::vector<std::string> batch = std::exchange(batch_, {});
        std::vector<int> counts;
        for (const std::string& sql : batch) {
            counts.push_back(Plain().ExecuteUpdate(sql));
        }
        return counts;
    }
    const Ref<IZConnection>& Connection() const { return connection_; }

protected:
    IZStatement& Plain() {
        if (!plain_) {
            plain_ = connection_->CreateStatement();
        }
        return *plain_;
    }

    Ref<IZConnection> connection_;

private:
    Ref<IZStatement> plain_;
    std::vector<std::string> batch_;
};

using TScriptStatement = TScriptStatementBase;

// Records its parameters, so that a batch can keep one set of them per row; they are bound on
// the driver's statement when it runs.
class TScriptPreparedStatement final : public sql::TZPreparedStatementBase<TScriptStatementBase> {
public:
    TScriptPreparedStatement(Ref<IZConnection> connection, const std::string& sql)
        : TZPreparedStatementBase(connection), inner_(connection->PrepareStatement(sql)) {}
    Ref<IZResultSet> ExecuteQueryPrepared() override { return Bound().ExecuteQueryPrepared(); }
    int ExecuteUpdatePrepared() override { return Bound().ExecuteUpdatePrepared(); }
    bool ExecutePrepared() override { return Bound().ExecutePrepared(); }

    void AddBatchPrepared() { rows_.push_back(params_.Values()); }
    void ClearBatch() override {
        rows_.clear();
        TScriptStatementBase::ClearBatch();
    }
    // The rows of parameters first, then the statements added as text.
    std::vector<int> ExecuteBatch() override {
        const std::vector<std::vector<TZParam>> rows = std::exchange(rows_, {});
        const std::vector<TZParam> current = params_.Values();
        std::vector<int> counts;
        try {
            for (const std::vector<TZParam>& row : rows) {
                counts.push_back(Bind(row).ExecuteUpdatePrepared());
            }
        } catch (...) {
            TScriptStatementBase::ClearBatch();
            throw;
        }
        for (const int count : TScriptStatementBase::ExecuteBatch()) {
            counts.push_back(count);
        }
        return counts;
    }

private:
    IZPreparedStatement& Bound() { return Bind(params_.Values()); }
    IZPreparedStatement& Bind(const std::vector<TZParam>& values) {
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
    std::size_t i = 0;
    while (true) {
        if (i < name.size() && name[i] == '"') {
            ++i;
            while (true) {
                if (i >= name.size() || name[i] == '\0') {
                    return false;
                }
                if (name[i] == '"') {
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
            while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_' ||
                                       (i > start && name[i] == '$'))) {
                ++i;
            }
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
        ++i;
    }
}

// A call of a server function. The parameters registered as out parameters come back as the
// columns of the call's row, in the order of their numbers; the others are passed in, in theirs.
class TScriptCallableStatement final : public sql::TZPreparedStatementBase<TScriptStatementBase> {
public:
    TScriptCallableStatement(Ref<IZConnection> connection, std::string name)
        : TZPreparedStatementBase(connection), name_(std::move(name)) {
        if (DialectOf(*connection_) != TZDialect::PostgreSQL) {
            throw EZSQLException(Format("Stored procedures are not supported by %s", GetDatabaseProductName(*connection_)));
        }
        if (!IsRoutineName(name_)) {
            throw EZSQLException(Format("Invalid procedure name: %s", name_));
        }
    }
    void RegisterOutParameter(int index) {
        if (index < 1) {
            throw EZSQLException(Format("Parameter index out of range: %d", index));
        }
        out_.insert(index);
    }
    Ref<IZResultSet> ExecuteQueryPrepared() override {
        Call();
        return result_;
    }
    int ExecuteUpdatePrepared() override {
        Call();
        return 0;
    }
    bool ExecutePrepared() override {
        Call();
        return true;
    }
    // The out parameter's column on the call's row.
    IZResultSet& Out(int index) {
        const auto found = out_.find(index);
        if (found == out_.end()) {
            throw EZSQLException(Format("Parameter %d is not an out parameter", index));
        }
        if (!result_ || !onRow_) {
            throw EZSQLException("The procedure has not returned a row");
        }
        column_ = static_cast<int>(std::distance(out_.begin(), found)) + 1;
        wasNull_ = result_->IsNull(column_);
        return *result_;
    }
    int Column() const { return column_; }
    bool WasNull() const { return wasNull_; }

private:
    void Call() {
        const std::vector<TZParam>& values = params_.Values();
        std::string sql = "SELECT * FROM " + name_ + "(";
        std::vector<const TZParam*> in;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!out_.contains(static_cast<int>(i) + 1)) {
                sql += in.empty() ? "?" : ", ?";
                in.push_back(&values[i]);
            }
        }
        sql += ")";
        Ref<IZPreparedStatement> statement = connection_->PrepareStatement(sql);
        for (std::size_t i = 0; i < in.size(); ++i) {
            Apply(*statement, static_cast<int>(i) + 1, *in[i]);
        }
        result_ = statement->ExecuteQueryPrepared();
        onRow_ = result_->First();
    }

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
    explicit TScriptBlob(std::string data) : data_(std::move(data)) {}
    std::string data_;
    bool updated_ = false;
};

class TScriptResultSetMetadata final : public TInterfacedObject {
public:
    explicit TScriptResultSetMetadata(Ref<IZResultSet> result) : result_(std::move(result)) {}
    IZResultSet& Result() { return *result_; }
    int Column(const Value& value) {
        const int column = static_cast<int>(ArgInt(value));
        if (column < 1 || column > result_->GetColumnCount()) {
            throw EZSQLException(Format("Column index out of range: %d", column));
        }
        return column;
    }

private:
    Ref<IZResultSet> result_;
};

class TScriptDatabaseMetadata final : public TInterfacedObject {
public:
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
    TScriptSequence(Ref<IZConnection> connection, std::string name, int blockSize)
        : connection_(std::move(connection)), name_(std::move(name)), blockSize_(blockSize),
          dialect_(DialectOf(*connection_)) {}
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
            r = connection_->CreateStatement()->ExecuteQuery(ValueSQL(next));
        }
        if (!r->Next()) {
            throw EZSQLException(Format("The sequence %s gave no value", name_));
        }
        return r->GetLong(1);
    }
    std::string ValueSQL(bool next) {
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
    TScriptNotification(Ref<IZConnection> connection, std::string event)
        : connection_(std::move(connection)), event_(std::move(event)) {
        if (DialectOf(*connection_) != TZDialect::PostgreSQL) {
            throw EZSQLException(Format("Notifications are not supported by %s", GetDatabaseProductName(*connection_)));
        }
    }
    void Listen(bool on) {
        connection_->CreateStatement()->Execute((on ? "LISTEN " : "UNLISTEN ") +
                                                QuoteIdentifier(TZDialect::PostgreSQL, event_));
    }
    void DoNotify() {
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
    explicit TScriptDriver(IZDriver& driver) : driver_(driver) {}
    IZDriver& driver_;
};

Value DriverValue(IZDriver* driver) {
    if (!driver) {
        return ObjectValue(nullptr, "IZDriver");
    }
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
    auto* own = dynamic_cast<TScriptStatementBase*>(&statement);
    if (!own) {
        throw EZSQLException("This statement keeps no batch");
    }
    return *own;
}

Value StringsValue(const std::vector<std::string>& texts) {
    Value array = Value::MakeArray(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        array.items()[i] = StringValue(texts[i]);
    }
    return array;
}

// A callable statement's getter: `read` takes the call's row and the out parameter's column.
template <class F> std::function<Value(TScriptCallableStatement&, Args)> ReadOut(F read) {
    return [read](TScriptCallableStatement& o, Args a) {
        IZResultSet& row = o.Out(Index(a[0]));
        return read(row, o.Column());
    };
}

// The column of that name (without case), 0 for none.
int FindColumn(IZResultSet& result, const std::string& name) {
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
        if (column == 0) {
            throw EZSQLException(Format("Column not found: %s", name));
        }
        return read(o, column);
    };
}

Value BlobValue(std::string data) { return ObjectValue(Ref<IInterface>(MakeRef<TScriptBlob>(std::move(data)).get()), "IZBlob"); }

Value ResultValue(Ref<IZResultSet> result) { return InterfaceValue(result, "IZResultSet"); }

} // namespace

void scripting::RegisterSQLHostTables() {
    TTableBuilder<TScriptDriverManager>("IZDriverManager")
        .On("GetConnection",
            [](TScriptDriverManager& o, Args a) { return Connection(o.Manager().GetConnection(ArgString(a[0]))); })
        .NotCallable("GetConnectionWithParams", "the SQL layer takes no connection parameters")
        .On("GetConnectionWithLogin",
            [](TScriptDriverManager& o, Args a) {
                return Connection(o.Manager().GetConnectionWithLogin(ArgString(a[0]), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetDriver",
            [](TScriptDriverManager& o, Args a) {
                TZConnectionInfo info;
                try {
                    info = ParseZdbcURL(ArgString(a[0]));
                } catch (const EZSQLException&) {
                    return DriverValue(nullptr);
                }
                return DriverValue(o.Manager().FindDriver(info.Protocol));
            })
        .Register();
    TTableBuilder<TScriptDriver>("IZDriver")
        .On("GetSupportedProtocols", [](TScriptDriver& o, Args) { return StringsValue(o.driver_.GetSupportedProtocols()); })
        .On("AcceptsURL",
            [](TScriptDriver& o, Args a) {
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
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptStatement>(Ref<IZConnection>(&o), o.CreateStatement()).get()),
                    "IZStatement");
            })
        .On("PrepareStatement",
            [](IZConnection& o, Args a) {
                return ObjectValue(
                    Ref<IInterface>(MakeRef<TScriptPreparedStatement>(Ref<IZConnection>(&o), ArgString(a[0])).get()),
                    "IZPreparedStatement");
            })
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
        .Register();
    TTableBuilder<TScriptDatabaseMetadata>("IZDatabaseMetadata")
        .On("GetDatabaseProductName",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetDatabaseProductName(o.Connection())); })
        .On("GetDatabaseProductVersion",
            [](TScriptDatabaseMetadata& o, Args) { return StringValue(GetDatabaseProductVersion(o.Connection())); })
        .On("GetIdentifierQuoteString",
            [](TScriptDatabaseMetadata& o, Args) {
                return StringValue(DialectOf(o.Connection()) == TZDialect::MySQL ? "`" : "\"");
            })
        .On("GetTables",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetTables(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgStrings(a[3])));
            })
        .On("GetColumns",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetColumns(o.Connection(), ArgString(a[1]), ArgString(a[2]), ArgString(a[3])));
            })
        .On("GetPrimaryKeys",
            [](TScriptDatabaseMetadata& o, Args a) {
                return ResultValue(GetPrimaryKeys(o.Connection(), ArgString(a[1]), ArgString(a[2])));
            })
        .On("GetConnection", [](TScriptDatabaseMetadata& o, Args) { return Connection(o.ConnectionRef()); })
        .Register();
    TTableBuilder<IZStatement>("IZStatement")
        .On("ExecuteQuery", [](IZStatement& o, Args a) { return InterfaceValue(o.ExecuteQuery(ArgString(a[0])), "IZResultSet"); })
        .On("ExecuteUpdate", [](IZStatement& o, Args a) { return IntValue(o.ExecuteUpdate(ArgString(a[0]))); })
        .On("Execute", [](IZStatement& o, Args a) { return BoolValue(o.Execute(ArgString(a[0]))); })
        .On("AddBatch", [](IZStatement& o, Args a) { ScriptStatement(o).AddBatch(ArgString(a[0])); return Value(); })
        .On("ClearBatch", [](IZStatement& o, Args) { ScriptStatement(o).ClearBatch(); return Value(); })
        .On("ExecuteBatch",
            [](IZStatement& o, Args) {
                const std::vector<int> counts = ScriptStatement(o).ExecuteBatch();
                Value array = Value::MakeArray(counts.size());
                for (std::size_t i = 0; i < counts.size(); ++i) {
                    array.items()[i] = IntValue(counts[i]);
                }
                return array;
            })
        .On("GetConnection", [](IZStatement& o, Args) { return Connection(ScriptStatement(o).Connection()); })
        .Register();
    TTableBuilder<IZPreparedStatement>("IZPreparedStatement")
        .On("ExecuteQueryPrepared",
            [](IZPreparedStatement& o, Args) { return InterfaceValue(o.ExecuteQueryPrepared(), "IZResultSet"); })
        .On("ExecuteUpdatePrepared", [](IZPreparedStatement& o, Args) { return IntValue(o.ExecuteUpdatePrepared()); })
        .On("ExecutePrepared", [](IZPreparedStatement& o, Args) { return BoolValue(o.ExecutePrepared()); })
        .On("SetNull", [](IZPreparedStatement& o, Args a) { o.SetNull(Index(a[0])); return Value(); })
        .On("SetBoolean", [](IZPreparedStatement& o, Args a) { o.SetBoolean(Index(a[0]), ArgBool(a[1])); return Value(); })
        .On("SetInt",
            [](IZPreparedStatement& o, Args a) {
                o.SetInt(Index(a[0]), static_cast<std::int32_t>(ArgInt(a[1])));
                return Value();
            })
        .On("SetLong", [](IZPreparedStatement& o, Args a) { o.SetLong(Index(a[0]), ArgInt(a[1])); return Value(); })
        .On("SetFloat", [](IZPreparedStatement& o, Args a) { o.SetFloat(Index(a[0]), ArgReal(a[1])); return Value(); })
        .On("SetDouble", [](IZPreparedStatement& o, Args a) { o.SetFloat(Index(a[0]), ArgReal(a[1])); return Value(); })
        .On("SetString", [](IZPreparedStatement& o, Args a) { o.SetString(Index(a[0]), ArgString(a[1])); return Value(); })
        .On("SetTimestamp",
            [](IZPreparedStatement& o, Args a) {
                o.SetTimestamp(Index(a[0]), TDateTime(ArgReal(a[1])));
                return Value();
            })
        .On("SetBlob",
            [](IZPreparedStatement& o, Args a) {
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
                auto* own = dynamic_cast<TScriptPreparedStatement*>(&o);
                if (!own) {
                    throw EZSQLException("This statement keeps no batch");
                }
                own->AddBatchPrepared();
                return Value();
            })
        .Register();
    TTableBuilder<TScriptCallableStatement>("IZCallableStatement")
        .On("RegisterOutParameter",
            [](TScriptCallableStatement& o, Args a) { o.RegisterOutParameter(Index(a[0])); return Value(); })
        .On("WasNull", [](TScriptCallableStatement& o, Args) { return BoolValue(o.WasNull()); })
        .On("IsNull", ReadOut([](IZResultSet& r, int c) { return BoolValue(r.IsNull(c)); }))
        .On("GetString", ReadOut([](IZResultSet& r, int c) { return StringValue(r.GetString(c)); }))
        .On("GetBoolean", ReadOut([](IZResultSet& r, int c) {
                const std::string text = r.GetString(c);
                return BoolValue(text == "t" || text == "true" || r.GetLong(c) != 0);
            }))
        .On("GetInt", ReadOut([](IZResultSet& r, int c) { return IntValue(r.GetInt(c)); }))
        .On("GetLong", ReadOut([](IZResultSet& r, int c) { return IntValue(r.GetLong(c)); }))
        .On("GetDouble", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetFloat(c)); }))
        .On("GetTimestamp", ReadOut([](IZResultSet& r, int c) { return RealValue(r.GetTimestamp(c).Value); }))
        .Register();
    TTableBuilder<IZResultSet>("IZResultSet")
        .On("Next", [](IZResultSet& o, Args) { return BoolValue(o.Next()); })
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
                return ObjectValue(Ref<IInterface>(MakeRef<TScriptResultSetMetadata>(Ref<IZResultSet>(&o)).get()),
                                   "IZResultSetMetadata");
            })
        .On("FindColumn", [](IZResultSet& o, Args a) { return IntValue(FindColumn(o, ArgString(a[0]))); })
        .On("First", [](IZResultSet& o, Args) { return BoolValue(o.First()); })
        .Register();
    TTableBuilder<TScriptResultSetMetadata>("IZResultSetMetadata")
        .On("GetColumnCount", [](TScriptResultSetMetadata& o, Args) { return IntValue(o.Result().GetColumnCount()); })
        .On("IsNullable",
            [](TScriptResultSetMetadata& o, Args a) {
                o.Column(a[0]);
                return IntValue(2); // ntNullableUnknown: the drivers do not say
            })
        .On("GetColumnLabel",
            [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Result().GetColumnName(o.Column(a[0]))); })
        .On("GetColumnName",
            [](TScriptResultSetMetadata& o, Args a) { return StringValue(o.Result().GetColumnName(o.Column(a[0]))); })
        .On("GetColumnType",
            [](TScriptResultSetMetadata& o, Args a) {
                return IntValue(static_cast<int>(SQLTypeOfName(o.Result().GetColumnTypeName(o.Column(a[0])))));
            })
        .On("GetColumnTypeName",
            [](TScriptResultSetMetadata& o, Args a) {
                return StringValue(o.Result().GetColumnTypeName(o.Column(a[0])));
            })
        .Register();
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
        .Register();
    TTableBuilder<TScriptNotification>("IZNotification")
        .On("GetEvent", [](TScriptNotification& o, Args) { return StringValue(o.event_); })
        .On("Listen", [](TScriptNotification& o, Args) { o.Listen(true); return Value(); })
        .On("Unlisten", [](TScriptNotification& o, Args) { o.Listen(false); return Value(); })
        .On("DoNotify", [](TScriptNotification& o, Args) { o.DoNotify(); return Value(); })
        .On("CheckEvents", [](TScriptNotification& o, Args) { return StringValue(o.connection_->TakeNotification()); })
        .On("GetConnection", [](TScriptNotification& o, Args) { return Connection(o.connection_); })
        .Register();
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
                Ref<IZConnection> connection = o.GetConnection();
                return Connection(Ref<IZConnection>(
                    MakeRef<TLockedConnection>(std::move(connection), Ref<IUpdateObject>(static_cast<IUpdateObject*>(&o)))));
            })
        .Register();
}

void TSQLDatabasesScriptPlugin::Initialize(TScriptWrapper& iScript) {
    for (const char* unit : {"fakeIZInterface", "ZDbcIntfs", "SQLInterface"}) {
        iScript.AddPlugin({unit, ScriptDeclarations().UnitText(unit), {}});
    }
}

void TSQLDatabasesScriptPlugin::Compile(TScriptWrapper& iScript) {
    iScript.AddMethod(
        Ref<IInterface>(static_cast<IScriptPlugin*>(this)),
        [](Args) { return ObjectValue(Ref<IInterface>(ScriptDriverManager().get()), "IZDriverManager"); },
        "function ZeosDriverManager: IZDriverManager;");
}

} // namespace ondavera
