#include "scripting/script/sql_script_plugin.h"

#include "database/sql/sql.h"
#include "database/zeos_database.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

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
        .Register();
    TTableBuilder<IZConnection>("IZConnection")
        .On("CreateStatement", [](IZConnection& o, Args) { return InterfaceValue(o.CreateStatement(), "IZStatement"); })
        .On("PrepareStatement",
            [](IZConnection& o, Args a) {
                return InterfaceValue(o.PrepareStatement(ArgString(a[0])), "IZPreparedStatement");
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
        .Register();
    TTableBuilder<IZStatement>("IZStatement")
        .On("ExecuteQuery", [](IZStatement& o, Args a) { return InterfaceValue(o.ExecuteQuery(ArgString(a[0])), "IZResultSet"); })
        .On("ExecuteUpdate", [](IZStatement& o, Args a) { return IntValue(o.ExecuteUpdate(ArgString(a[0]))); })
        .On("Execute", [](IZStatement& o, Args a) { return BoolValue(o.Execute(ArgString(a[0]))); })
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
        .On("ClearParameters", [](IZPreparedStatement& o, Args) { o.ClearParameters(); return Value(); })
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
        .On("First", [](IZResultSet& o, Args) { return BoolValue(o.First()); })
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
