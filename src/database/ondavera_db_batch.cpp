/*
 * Hands out the object's own connection wrapped, so that callers outside can use it beside an
 * import's batch. GetConnection returns a connection wrapper, whose statements come back wrapped
 * as well. Their runs, and the connection calls that prepare SQL, open, close or touch
 * transactions, pass through RunBesideBatch, which settles the batch and makes the call within one
 * update scope. Parameter setters and simple queries of the connection's state go straight to the
 * inner object.
 */
#include "database/ondavera_db.h"

#include <type_traits>

namespace ondavera {

namespace {

// A statement of the own database's connection in the hands of a caller outside the object:
// each run settles an import's open batch first, under the object's lock, so that a statement
// kept for long never writes into the batch or reads its rows.
template <class Base> class TSettlingStatementOf : public TInterfacedObject, public virtual Base {
public:
    TSettlingStatementOf(Ref<Base> inner, Ref<TOndaveraDB> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    Ref<IZResultSet> ExecuteQuery(const std::string& sql) override {
        return Settled([&] { return inner_->ExecuteQuery(sql); });
    }
    int ExecuteUpdate(const std::string& sql) override { return Settled([&] { return inner_->ExecuteUpdate(sql); }); }
    bool Execute(const std::string& sql) override { return Settled([&] { return inner_->Execute(sql); }); }
    Ref<IZResultSet> ExecuteResult(const std::string& sql, int& updateCount) override {
        return Settled([&] { return inner_->ExecuteResult(sql, updateCount); });
    }

protected:
    // The return type is that of the wrapped call, so one helper serves result sets, counts and
    // flags. An exception from the call passes through to the caller.
    template <class F> auto Settled(F&& f) -> decltype(f()) {
        if constexpr (std::is_void_v<decltype(f())>) {
            db_->RunBesideBatch(f);
        } else {
            // RunBesideBatch takes a function without a result, so the value leaves through this
            // local: an update that returns 3 stores 3 here, and it is returned once the scope has
            // ended. The type must therefore be default-constructible and assignable.
            decltype(f()) result{};
            db_->RunBesideBatch([&] { result = f(); });
            return result;
        }
    }

    Ref<Base> inner_;
    // Holds a reference, so the database object outlives a statement that a caller keeps.
    Ref<TOndaveraDB> db_;
};

using TSettlingStatement = TSettlingStatementOf<IZStatement>;

class TSettlingPreparedStatement final : public TSettlingStatementOf<IZPreparedStatement> {
public:
    using TSettlingStatementOf::TSettlingStatementOf;
    // Binding alone runs no SQL, so the setters leave the batch open; it is settled when the
    // statement runs.
    void SetNull(int i) override { inner_->SetNull(i); }
    void SetBoolean(int i, bool v) override { inner_->SetBoolean(i, v); }
    void SetInt(int i, std::int32_t v) override { inner_->SetInt(i, v); }
    void SetLong(int i, std::int64_t v) override { inner_->SetLong(i, v); }
    void SetFloat(int i, double v) override { inner_->SetFloat(i, v); }
    void SetString(int i, const std::string& v) override { inner_->SetString(i, v); }
    // Bound by the same helper as in the local form's independent statements, so that a time is
    // stored alike on both ways.
    void SetTimestamp(int i, TDateTime v) override { BindStoredTime(*inner_, i, v); }
    void SetBytes(int i, const std::string& v) override { inner_->SetBytes(i, v); }
    void SetValue(int i, const TVariant& v) override { inner_->SetValue(i, v); }
    void ClearParameters() override { inner_->ClearParameters(); }
    Ref<IZResultSet> ExecuteQueryPrepared() override {
        return Settled([&] { return inner_->ExecuteQueryPrepared(); });
    }
    int ExecuteUpdatePrepared() override { return Settled([&] { return inner_->ExecuteUpdatePrepared(); }); }
    bool ExecutePrepared() override { return Settled([&] { return inner_->ExecutePrepared(); }); }
};

class TSettlingConnection final : public TInterfacedObject, public virtual IZConnection {
public:
    TSettlingConnection(Ref<IZConnection> inner, Ref<TOndaveraDB> database)
        : inner_(std::move(inner)), db_(std::move(database)) {}
    // Nothing is settled here: the SQL comes only with a later run, which settles for itself.
    Ref<IZStatement> CreateStatement() override {
        return Ref<IZStatement>(MakeRef<TSettlingStatement>(inner_->CreateStatement(), db_));
    }
    Ref<IZPreparedStatement> PrepareStatement(const std::string& sql) override {
        Ref<IZPreparedStatement> statement;
        db_->RunBesideBatch([&] { statement = inner_->PrepareStatement(sql); });
        return Ref<IZPreparedStatement>(MakeRef<TSettlingPreparedStatement>(std::move(statement), db_));
    }
    void Open() override { db_->RunBesideBatch([&] { inner_->Open(); }); }
    // Closing inside an open transaction would lose its uncommitted writes, so the batch is
    // settled before.
    void Close() override { db_->RunBesideBatch([&] { inner_->Close(); }); }
    bool IsClosed() override { return inner_->IsClosed(); }
    // A caller's own transaction, and its end, never take in the batch's writes.
    void SetAutoCommit(bool v) override { db_->RunBesideBatch([&] { inner_->SetAutoCommit(v); }); }
    bool GetAutoCommit() override { return inner_->GetAutoCommit(); }
    void Commit() override { db_->RunBesideBatch([&] { inner_->Commit(); }); }
    void Rollback() override { db_->RunBesideBatch([&] { inner_->Rollback(); }); }
    int PingServer() override { return inner_->PingServer(); }
    std::string GetProtocol() override { return inner_->GetProtocol(); }
    std::string GetURL() override { return inner_->GetURL(); }
    std::string TakeNotification() override { return inner_->TakeNotification(); }

private:
    // The connection as it was when wrapped: a reconnect assigns a new one to the database object,
    // and this wrapper keeps the old.
    Ref<IZConnection> inner_;
    Ref<TOndaveraDB> db_;
};

} // namespace

Ref<IZConnection> TOndaveraDB::GetConnection() {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    Ref<IZConnection> connection = SettlingConnection();
    update.End();
    return connection;
}

// Neither checks the connection nor settles the batch, so callers run CheckConnected first.
Ref<IZConnection> TOndaveraDB::SettlingConnection() {
    return Ref<IZConnection>(MakeRef<TSettlingConnection>(Connection, Ref<TOndaveraDB>(this)));
}

// Also entered while the same thread is already in an update scope, as when
// ExecuteIndependentQuery reads a first page through a wrapped statement, so scopes must nest.
void TOndaveraDB::RunBesideBatch(const std::function<void()>& iCall) {
    UpdateScope update(*this);
    SettleBatch();
    iCall();
    update.End();
}

} // namespace ondavera
