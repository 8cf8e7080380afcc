#include "database/ondavera_db_forms.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ondavera {

namespace {

constexpr std::uint32_t AllChanges = 0xFFFFFFFFu;

} // namespace

TDatabaseCapabilities TOndaveraDB::GetCapabilities() {
    TDatabaseCapabilities capabilities;
    capabilities.Include(dcUpdateItem);
    capabilities.Include(dcReverseLookup);
    return capabilities;
}

// ---- local form

std::string TOndaveraDBLite::GetClassDescription() {
    return Translate("OndaveraDB (local mode)");
}

std::string TOndaveraDBLite::GetFilename() {
    return GetLocked(filename_);
}

void TOndaveraDBLite::SetFilename(const std::string& iValue) {
    SetLocked(filename_, iValue, AllChanges);
}

void TOndaveraDBLite::DoLoadConfig(const std::string& section) {
    TOndaveraDB::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    filename_ = config ? config->ReadString(ccDatabase, section, "Filename", "") : std::string();
    useTransactions_ = true;
}

void TOndaveraDBLite::DoSaveConfig(const std::string& section) {
    TOndaveraDB::DoSaveConfig(section);
    if (Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr) {
        config->WriteString(ccDatabase, section, "Filename", filename_);
    }
}

void TOndaveraDBLite::DoConnect() {
    std::error_code error;
    if (filename_.empty() || !std::filesystem::is_regular_file(filename_, error)) {
        throw EOndavera(Translate("File not found."));
    }
    inTransaction_ = false;
    copies_ = std::make_shared<TLiteCopies>();
    Connection = DriverManager().GetConnection("zdbc:sqlite-3:" + filename_);
    try {
        // Autocommit between the operations' own transactions.
        Connection->SetAutoCommit(true);
        TOndaveraDB::DoConnect();
    } catch (...) {
        DoDisconnect();
        throw;
    }
}

std::string TOndaveraDBLite::SearchSQL() {
    return "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR artists LIKE ?";
}

int TOndaveraDBLite::NextVal(const std::string& iSequence) {
    UpdateScope update(*this);
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    // Outside a transaction the read and the write still go together, so that two
    // connections to the file never hand out the same number.
    const bool own = !inTransaction_;
    if (own) {
        RunStatement("BEGIN IMMEDIATE TRANSACTION");
    }
    int result = 1;
    try {
        Ref<IZPreparedStatement> read = Connection->PrepareStatement("SELECT value FROM sequences WHERE name=?");
        read->SetString(1, iSequence);
        Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
        const bool found = rows->Next();
        if (found) {
            result = rows->GetInt(1) + 1;
        }
        rows->Close();
        if (found) {
            Ref<IZPreparedStatement> write = Connection->PrepareStatement("UPDATE sequences SET value=? WHERE name=?");
            write->SetInt(1, result);
            write->SetString(2, iSequence);
            write->ExecuteUpdatePrepared();
        } else {
            Ref<IZPreparedStatement> write = Connection->PrepareStatement("INSERT INTO sequences VALUES(?, ?)");
            write->SetString(1, iSequence);
            write->SetInt(2, 1);
            write->ExecuteUpdatePrepared();
        }
        if (own) {
            RunStatement("COMMIT TRANSACTION");
        }
    } catch (...) {
        if (own) {
            try {
                RunStatement("ROLLBACK TRANSACTION");
            } catch (...) {
            }
        }
        throw;
    }
    update.End();
    return result;
}

// IMMEDIATE takes the file's write lock at the start: two connections that both read first
// and then write would otherwise fail on each other instead of waiting.
void TOndaveraDBLite::BeginTransaction() {
    UpdateScope update(*this);
    if (useTransactions_) {
        RunStatement("BEGIN IMMEDIATE TRANSACTION");
        inTransaction_ = true;
    }
    update.End();
}

void TOndaveraDBLite::CommitTransaction() {
    UpdateScope update(*this);
    if (useTransactions_) {
        RunStatement("COMMIT TRANSACTION");
        inTransaction_ = false;
    }
    update.End();
}

void TOndaveraDBLite::RollbackTransaction() {
    UpdateScope update(*this);
    if (useTransactions_) {
        inTransaction_ = false;
        RunStatement("ROLLBACK TRANSACTION");
    }
    update.End();
}

namespace {

std::string TempTable(std::uint32_t id) {
    return Format("temp%.8X", id);
}

// A result's own copies of its rows: a rerun of the statement never drops a copy that an
// older result still reads.
std::string TempCopyTable(std::uint32_t id, const char* part) {
    static std::atomic<std::uint64_t> copies{0};
    return Format("temp%.8X_%s", id, part) + std::to_string(++copies);
}

} // namespace

// The copies whose drop SQLite refused while another statement was reading (it drops no
// table then); dropped once nothing reads. Temporary tables go with the connection anyway.
class TLiteCopies {
public:
    void Drop(IZConnection& connection, const std::string& table) {
        try {
            connection.CreateStatement()->Execute("DROP TABLE IF EXISTS " + table);
        } catch (const EZSQLException&) {
            std::lock_guard lock(mutex_);
            leftovers_.push_back(table);
        }
    }
    void DropLeftovers(IZConnection& connection) {
        std::vector<std::string> tables;
        {
            std::lock_guard lock(mutex_);
            tables.swap(leftovers_);
        }
        for (const std::string& table : tables) {
            Drop(connection, table);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> leftovers_;
};

namespace {

// An independent query of the local form: the first rows are copied at once, the rest only
// when a result reads past them, so that a view shows its first page after reading only as
// far as that page.
class TLiteIndependentStatement final : public TInterfacedObject, public virtual IZPreparedStatement {
public:
    TLiteIndependentStatement(Ref<IZConnection> connection, std::shared_ptr<TLiteCopies> copies,
                              Ref<IZPreparedStatement> head, std::string inner)
        : connection_(std::move(connection)), copies_(std::move(copies)), head_(std::move(head)),
          inner_(std::move(inner)) {}

    using TParameters = std::map<int, std::function<void(IZPreparedStatement&)>>;

    Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) override { return head_->ExecuteQuery(iSQL); }
    int ExecuteUpdate(const std::string& iSQL) override { return head_->ExecuteUpdate(iSQL); }
    bool Execute(const std::string& iSQL) override { return head_->Execute(iSQL); }

    void SetNull(int i) override { Set(i, [i](IZPreparedStatement& s) { s.SetNull(i); }); }
    void SetBoolean(int i, bool v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetBoolean(i, v); }); }
    void SetInt(int i, std::int32_t v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetInt(i, v); }); }
    void SetLong(int i, std::int64_t v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetLong(i, v); }); }
    void SetFloat(int i, double v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetFloat(i, v); }); }
    void SetString(int i, const std::string& v) override {
        Set(i, [i, v](IZPreparedStatement& s) { s.SetString(i, v); });
    }
    void SetTimestamp(int i, TDateTime v) override {
        Set(i, [i, v](IZPreparedStatement& s) { s.SetTimestamp(i, v); });
    }
    void SetValue(int i, const TVariant& v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetValue(i, v); }); }
    void ClearParameters() override {
        head_->ClearParameters();
        parameters_.clear();
    }

    // Each copies the first rows, as the plain form's statement copies all of them.
    Ref<IZResultSet> ExecuteQueryPrepared() override { return head_->ExecuteQueryPrepared(); }
    int ExecuteUpdatePrepared() override { return head_->ExecuteUpdatePrepared(); }
    bool ExecutePrepared() override { return head_->ExecutePrepared(); }

    const TParameters& Parameters() const { return parameters_; }
    TLiteCopies& Copies() { return *copies_; }

    // `limit` rows (-1: all) from `offset` on, with the parameters a run had, into a new
    // table of that name.
    void Copy(const std::string& table, int offset, int limit, const TParameters& parameters) {
        Ref<IZPreparedStatement> copy = connection_->PrepareStatement(Format(
            "CREATE TEMPORARY TABLE %s AS SELECT * FROM (%s) LIMIT %d OFFSET %d", table, inner_, limit, offset));
        for (const auto& [index, set] : parameters) {
            set(*copy);
        }
        copy->ExecuteUpdatePrepared();
    }

private:
    void Set(int i, std::function<void(IZPreparedStatement&)> set) {
        set(*head_);
        parameters_[i] = std::move(set);
    }

    Ref<IZConnection> connection_;
    std::shared_ptr<TLiteCopies> copies_;
    Ref<IZPreparedStatement> head_;
    const std::string inner_;
    TParameters parameters_;
};

// Reads its run's copy of the first rows; past its end, copies the rest with the parameters
// of its run and reads on there. Both copies are its own and go when it is closed, so that
// it reads all of its rows though the statement has run again meanwhile.
class TLiteIndependentResult final : public TInterfacedObject, public virtual IZResultSet {
public:
    TLiteIndependentResult(Ref<IZConnection> connection, Ref<TLiteIndependentStatement> statement,
                           std::uint32_t id, std::string head)
        : connection_(std::move(connection)), statement_(std::move(statement)), id_(id), head_(std::move(head)),
          parameters_(statement_->Parameters()) {
        rows_ = connection_->CreateStatement()->ExecuteQuery("SELECT * FROM " + head_);
    }
    ~TLiteIndependentResult() override {
        try {
            Close();
        } catch (...) {
            // A connection already gone has nothing left to close.
        }
    }

    bool Next() override {
        if (closed_) {
            return false;
        }
        if (rows_->Next()) {
            ++read_;
            return true;
        }
        if (copied_ || read_ < TOndaveraDBLite::IndependentHeadRows) {
            return false;
        }
        ReadRest();
        return Next();
    }
    bool First() override {
        if (closed_) {
            return false;
        }
        read_ = 0;
        rows_->Close();
        DropCopy();
        rows_ = connection_->CreateStatement()->ExecuteQuery("SELECT * FROM " + head_);
        return Next();
    }
    int GetColumnCount() override { return rows_->GetColumnCount(); }
    bool IsNull(int i) override { return rows_->IsNull(i); }
    std::string GetString(int i) override { return rows_->GetString(i); }
    std::int32_t GetInt(int i) override { return rows_->GetInt(i); }
    std::int64_t GetLong(int i) override { return rows_->GetLong(i); }
    double GetFloat(int i) override { return rows_->GetFloat(i); }
    bool GetBoolean(int i) override { return rows_->GetBoolean(i); }
    TDateTime GetTimestamp(int i) override { return rows_->GetTimestamp(i); }
    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        rows_->Close();
        DropCopy();
        statement_->Copies().Drop(*connection_, head_);
    }

private:
    // The rows after the first copy, in a copy of this result's own.
    void ReadRest() {
        rows_->Close();
        DropCopy();
        copy_ = TempCopyTable(id_, "more");
        copied_ = true;
        statement_->Copy(copy_, TOndaveraDBLite::IndependentHeadRows, -1, parameters_);
        rows_ = connection_->CreateStatement()->ExecuteQuery("SELECT * FROM " + copy_);
    }
    void DropCopy() {
        if (!copy_.empty()) {
            statement_->Copies().Drop(*connection_, copy_);
            copy_.clear();
        }
        copied_ = false;
    }

    Ref<IZConnection> connection_;
    Ref<TLiteIndependentStatement> statement_;
    const std::uint32_t id_;
    const std::string head_;
    const TLiteIndependentStatement::TParameters parameters_;
    Ref<IZResultSet> rows_;
    std::string copy_;
    int read_ = 0;
    bool copied_ = false;
    bool closed_ = false;
};

// A statement's text as the inner part of another: without the semicolons after it.
std::string InnerSQL(std::string sql) {
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back())))) {
        sql.pop_back();
    }
    return sql;
}

} // namespace

Ref<IZPreparedStatement> TOndaveraDBLite::PrepareIndependentStatement(const std::string& iSQL,
                                                                      std::uint32_t iUniqueID) {
    UpdateScope update(*this);
    CheckConnected();
    // SQLite refuses to prepare the copy while the table of an earlier run is still there.
    RunStatement("DROP TABLE IF EXISTS " + TempTable(iUniqueID));
    const std::string inner = InnerSQL(iSQL);
    Ref<IZPreparedStatement> head = Connection->PrepareStatement(
        Format("CREATE TEMPORARY TABLE %s AS SELECT * FROM (%s) LIMIT %d", TempTable(iUniqueID), inner,
               IndependentHeadRows));
    Ref<IZPreparedStatement> statement(
        MakeRef<TLiteIndependentStatement>(Connection, copies_, std::move(head), inner));
    update.End();
    return statement;
}

Ref<IZResultSet> TOndaveraDBLite::ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                          std::uint32_t iUniqueID) {
    UpdateScope update(*this);
    CheckConnected();
    RunStatement("DROP TABLE IF EXISTS " + TempTable(iUniqueID));
    Ref<IZResultSet> rows;
    if (Ref<TLiteIndependentStatement> own = Query<TLiteIndependentStatement>(iStatement)) {
        copies_->DropLeftovers(*Connection);
        // Each run copies into a table of its own: an older result may still read its copy.
        const std::string head = TempCopyTable(iUniqueID, "head");
        own->Copy(head, 0, IndependentHeadRows, own->Parameters());
        rows = MakeRef<TLiteIndependentResult>(Connection, own, iUniqueID, head);
    } else {
        // A statement made elsewhere copies its rows itself.
        iStatement->ExecuteUpdatePrepared();
        rows = Connection->CreateStatement()->ExecuteQuery("SELECT * FROM " + TempTable(iUniqueID));
    }
    update.End();
    return rows;
}

// ---- server form

TOndaveraDBPro::TOndaveraDBPro(IInstanceData* instance) : TOndaveraDB(instance) {
    PingCheck = true;
}

std::string TOndaveraDBPro::GetClassDescription() {
    return Translate("OndaveraDB (network mode)");
}

std::string TOndaveraDBPro::GetProtocol() { return GetLocked(protocol_); }
void TOndaveraDBPro::SetProtocol(const std::string& iValue) { SetLocked(protocol_, iValue, AllChanges); }
std::string TOndaveraDBPro::GetHost() { return GetLocked(host_); }
void TOndaveraDBPro::SetHost(const std::string& iValue) { SetLocked(host_, iValue, AllChanges); }
std::string TOndaveraDBPro::GetDatabase() { return GetLocked(database_); }
void TOndaveraDBPro::SetDatabase(const std::string& iValue) { SetLocked(database_, iValue, AllChanges); }
std::string TOndaveraDBPro::GetUser() { return GetLocked(user_); }
void TOndaveraDBPro::SetUser(const std::string& iValue) { SetLocked(user_, iValue, AllChanges); }
std::string TOndaveraDBPro::GetPassword() { return GetLocked(password_); }
void TOndaveraDBPro::SetPassword(const std::string& iValue) { SetLocked(password_, iValue, AllChanges); }
bool TOndaveraDBPro::GetManagementLogin() { return GetLocked(managementLogin_); }
void TOndaveraDBPro::SetManagementLogin(bool iValue) { SetLocked(managementLogin_, iValue, AllChanges); }

std::string TOndaveraDBPro::OverrideSection() {
    return Format("Storages %s", GetDatabaseID());
}

void TOndaveraDBPro::DoLoadConfig(const std::string& section) {
    TOndaveraDB::DoLoadConfig(section);
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    protocol_ = config->ReadString(ccDatabase, section, "Protocol", "postgresql-7");
    host_ = config->ReadString(ccDatabase, section, "Host", "");
    database_ = config->ReadString(ccDatabase, section, "Database", "");
    user_ = config->ReadString(ccDatabase, section, "User", "");
    password_ = config->ReadPassword(ccDatabase, section, "Password", "");
    managementLogin_ = config->ReadOnOff(ccDatabase, section, "ManagementLogin", false);
    overrides_.Clear();
    if (Ref<IStrings> values = config->ReadSectionValues("OndaveraDB", OverrideSection())) {
        for (int i = 0; i < values->GetCount(); ++i) {
            overrides_.Add(values->GetItem(i));
        }
    }
}

void TOndaveraDBPro::DoSaveConfig(const std::string& section) {
    TOndaveraDB::DoSaveConfig(section);
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    config->WriteString(ccDatabase, section, "Protocol", protocol_);
    config->WriteString(ccDatabase, section, "Host", host_);
    config->WriteString(ccDatabase, section, "Database", database_);
    config->WriteString(ccDatabase, section, "User", user_);
    config->WritePassword(ccDatabase, section, "Password", password_);
    config->WriteOnOff(ccDatabase, section, "ManagementLogin", managementLogin_);
    config->EraseSection("OndaveraDB", OverrideSection());
    config->WriteSectionValues("OndaveraDB", OverrideSection(), TStringsAdapter::CreateCopy(overrides_));
}

void TOndaveraDBPro::DoConnect() {
    ConnectAs(user_, password_);
}

void TOndaveraDBPro::ConnectAs(const std::string& user, const std::string& password) {
    Connection = DriverManager().GetConnectionWithLogin("zdbc:" + protocol_ + "://" + host_ + "/" + database_, user,
                                                        password);
    try {
        Connection->Open();
        // Autocommit between the operations' own transactions.
        Connection->SetAutoCommit(true);
        // Texts are UTF-8 throughout.
        RunStatement("SET CLIENT_ENCODING TO 'UTF8'");
        TOndaveraDB::DoConnect();
    } catch (...) {
        DoDisconnect();
        throw;
    }
}

void TOndaveraDBPro::ConnectWithLogin(const std::string& iUser, const std::string& iPassword) {
    RunConnect([&] { ConnectAs(iUser, iPassword); });
}

std::string TOndaveraDBPro::GetOverrideLocation(int iIndex) {
    BeginRead();
    const std::string folder = overrides_.GetValue(std::to_string(iIndex));
    EndRead();
    return folder;
}

void TOndaveraDBPro::SetOverrideLocation(int iIndex, const std::string& iValue) {
    UpdateScope update(*this);
    overrides_.SetValue(std::to_string(iIndex), iValue);
    update.End();
}

void TOndaveraDBPro::FlushOverrideLocations() {
    Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config) {
        return;
    }
    BeginRead();
    try {
        // Written whole: a removed override leaves no key behind.
        config->EraseSection("OndaveraDB", OverrideSection());
        config->WriteSectionValues("OndaveraDB", OverrideSection(), TStringsAdapter::CreateCopy(overrides_));
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
}

std::string TOndaveraDBPro::GetStorageLocationByID(int idx) {
    const std::string folder = overrides_.GetValue(std::to_string(idx));
    if (!folder.empty()) {
        return folder.back() == '/' ? folder : folder + "/";
    }
    return TOndaveraDB::GetStorageLocationByID(idx);
}

std::string TOndaveraDBPro::SearchSQL() {
    return "SELECT idx, title, artists, duration FROM items WHERE title ILIKE ? OR artists ILIKE ?";
}

int TOndaveraDBPro::NextVal(const std::string& iSequence) {
    UpdateScope update(*this);
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    Ref<IZPreparedStatement> next = Connection->PrepareStatement("SELECT NEXTVAL(?)");
    next->SetString(1, iSequence);
    Ref<IZResultSet> rows = next->ExecuteQueryPrepared();
    if (!rows->Next()) {
        throw EOndavera(Format("No value of sequence %s", iSequence));
    }
    const int value = rows->GetInt(1);
    rows->Close();
    update.End();
    return value;
}

void TOndaveraDBPro::BeginTransaction() {
    UpdateScope update(*this);
    RunStatement("BEGIN");
    RunStatement("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    update.End();
}

void TOndaveraDBPro::CommitTransaction() {
    UpdateScope update(*this);
    RunStatement("COMMIT");
    update.End();
}

void TOndaveraDBPro::RollbackTransaction() {
    UpdateScope update(*this);
    RunStatement("ROLLBACK");
    update.End();
}

Ref<IZPreparedStatement> TOndaveraDBPro::PrepareIndependentStatement(const std::string& iSQL, std::uint32_t) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IZPreparedStatement> statement = Connection->PrepareStatement(iSQL);
    update.End();
    return statement;
}

Ref<IZResultSet> TOndaveraDBPro::ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                         std::uint32_t) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IZResultSet> rows = iStatement->ExecuteQueryPrepared();
    update.End();
    return rows;
}

} // namespace ondavera
