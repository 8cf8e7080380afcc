#include "scripting/script/sql_script_plugin.h"

#include "database/sql/sql.h"
#include "database/zeos_database.h"
#include "scripting/script/declarations.h"
#include "scripting/script/host_binding.h"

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
        .On("GetConnection", [](ISQLDatabase& o, Args) { return Connection(o.GetConnection()); })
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
