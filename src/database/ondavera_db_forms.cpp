#include "database/ondavera_db_forms.h"

#include "core/platform/platform.h"
#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "database/sql/parameters.h"
#include "playlist/items/file_item.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
    numbersInTransaction_ = false;
    if (numbersFile_ != filename_) {
        handedOut_.clear();
        numbersFile_ = filename_;
    }
    copies_ = std::make_shared<TLiteCopies>();
    Connection = DriverManager().GetConnection("zdbc:sqlite-3:" + filename_);
    try {
        // Autocommit between the operations' own transactions.
        Connection->SetAutoCommit(true);
        TOndaveraDB::DoConnect();
        ChooseJournal();
    } catch (...) {
        DoDisconnect();
        throw;
    }
}

// On a local disk the write-ahead log lets other programs' reads and one writer go on beside
// each other: a commit never waits for a report, and a read never waits for a commit. Its
// index lies in shared memory, which programs on other computers do not share, so on a
// network share the file keeps the rollback journal (and a log left by a local disk is
// undone). The mode is kept in the file; a change that another program's lock holds back
// is tried again at the next connect.
void TOndaveraDBLite::ChooseJournal() {
    const bool local = !(isOnShare_ ? isOnShare_(filename_) : IsNetworkPath(filename_));
    const auto mode = [&](const std::string& pragma) {
        Ref<IZResultSet> rows = Connection->CreateStatement()->ExecuteQuery(pragma);
        std::string found = rows->Next() ? rows->GetString(1) : std::string();
        rows->Close();
        std::transform(found.begin(), found.end(), found.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return found;
    };
    const std::string current = mode("PRAGMA journal_mode");
    if (local == (current == "wal")) {
        return;
    }
    Connection->SetLockWait(WriteLockWait);
    try {
        mode(local ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    } catch (const EZSQLException&) {
        // Another program holds the file: it works on in the mode it has.
    }
    Connection->SetLockWait({});
}

void TOndaveraDBLite::SetShareTest(TShareTest test) {
    UpdateScope update(*this);
    isOnShare_ = std::move(test);
    update.End();
}

std::string TOndaveraDBLite::SearchSQL() {
    return "SELECT idx, title, artists, duration FROM items WHERE title LIKE ? OR artists LIKE ?";
}

int TOndaveraDBLite::NextVal(const std::string& iSequence) {
    UpdateScope update(*this);
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    // A number taken beside an import is not undone with the import's batch.
    SettleBatch();
    // Outside a transaction the read and the write still go together, so that two
    // connections to the file never hand out the same number.
    const bool own = !inTransaction_;
    if (own) {
        RunStatement("BEGIN IMMEDIATE TRANSACTION");
    }
    // Never below a number handed out before: a transaction that took numbers and was rolled
    // back (an import's refused batch) gives the stored value back.
    int& handedOut = handedOut_[iSequence];
    int result = handedOut + 1;
    try {
        Ref<IZPreparedStatement> read = Connection->PrepareStatement("SELECT value FROM sequences WHERE name=?");
        read->SetString(1, iSequence);
        Ref<IZResultSet> rows = read->ExecuteQueryPrepared();
        const bool found = rows->Next();
        if (found) {
            result = std::max(result, rows->GetInt(1) + 1);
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
            write->SetInt(2, result);
            write->ExecuteUpdatePrepared();
        }
        if (own) {
            RunStatement("COMMIT TRANSACTION");
        } else {
            numbersInTransaction_ = true;
        }
        handedOut = result;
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

void TOndaveraDBLite::BeginWrite() {
    UpdateScope update(*this);
    if (!Connection) {
        throw EOndavera(NotConnectedText);
    }
    // Another studio's write holds the file: the begin waits a second, then is refused as a
    // conflict and run again.
    Connection->SetLockWait(WriteLockWait);
    try {
        BeginTransaction();
    } catch (...) {
        Connection->SetLockWait({});
        throw;
    }
    Connection->SetLockWait({});
    update.End();
}

void TOndaveraDBLite::CommitTransaction() {
    UpdateScope update(*this);
    if (useTransactions_) {
        try {
            RunStatement("COMMIT TRANSACTION");
        } catch (const EZSQLException&) {
            // The driver rolled the refused commit back: nothing of it holds the file.
            inTransaction_ = false;
            if (numbersInTransaction_) {
                numbersInTransaction_ = false;
                KeepHandedOutNumbers();
            }
            throw;
        }
        inTransaction_ = false;
        numbersInTransaction_ = false;
    }
    update.End();
}

void TOndaveraDBLite::RollbackTransaction() {
    UpdateScope update(*this);
    if (useTransactions_) {
        inTransaction_ = false;
        RunStatement("ROLLBACK TRANSACTION");
        if (numbersInTransaction_) {
            numbersInTransaction_ = false;
            KeepHandedOutNumbers();
        }
    }
    update.End();
}

void TOndaveraDBLite::KeepHandedOutNumbers() {
    // Tried briefly: the rollback came of other programs' locks, and a write held back here
    // would keep the waiting window silent.
    Connection->SetLockWait(KeepNumbersLockWait);
    try {
        for (const auto& [sequence, handedOut] : handedOut_) {
            Ref<IZPreparedStatement> raise =
                Connection->PrepareStatement("UPDATE sequences SET value=? WHERE name=? AND value<?");
            raise->SetInt(1, handedOut);
            raise->SetString(2, sequence);
            raise->SetInt(3, handedOut);
            raise->ExecuteUpdatePrepared();
            Ref<IZPreparedStatement> add = Connection->PrepareStatement(
                "INSERT INTO sequences SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM sequences WHERE name=?)");
            add->SetString(1, sequence);
            add->SetInt(2, handedOut);
            add->SetString(3, sequence);
            add->ExecuteUpdatePrepared();
        }
    } catch (const std::exception&) {
        // This object still never hands them out again; the next number it takes stores it.
    }
    try {
        Connection->SetLockWait({});
    } catch (const std::exception&) {
        // A connection closed meanwhile sets its wait again when it opens.
    }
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

// One value of a page read at once, kept so that every getter answers as the driver would
// for the value: a number keeps the driver's own answers (a text that reads as a number is
// no timestamp there), other texts are converted on demand as the driver converts them.
struct TPageCell {
    bool null = true;
    bool numeric = false;
    std::int64_t whole = 0;
    double number = 0;
    TDateTime timestamp{0};
    std::string timestampError;
    std::string text;
};
using TPageRows = std::vector<std::vector<TPageCell>>;

bool IsNumberText(const std::string& text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// An independent query of the local form. The first rows are read into memory at once, so a
// view shows its first page after reading only that page, and the rows stay what they were
// while the tables change; the rest is copied into a table only when a result reads past them.
class TLiteIndependentStatement final : public TInterfacedObject, public virtual IZPreparedStatement {
public:
    TLiteIndependentStatement(Ref<IZConnection> connection, std::shared_ptr<TLiteCopies> copies,
                              Ref<IZPreparedStatement> page, std::string inner, std::uint32_t id)
        : connection_(std::move(connection)), copies_(std::move(copies)), page_(std::move(page)),
          inner_(std::move(inner)), id_(id) {}

    using TParameters = std::map<int, std::function<void(IZPreparedStatement&)>>;

    Ref<IZResultSet> ExecuteQuery(const std::string& iSQL) override {
        return connection_->CreateStatement()->ExecuteQuery(iSQL);
    }
    int ExecuteUpdate(const std::string& iSQL) override { return connection_->CreateStatement()->ExecuteUpdate(iSQL); }
    bool Execute(const std::string& iSQL) override { return connection_->CreateStatement()->Execute(iSQL); }

    void SetNull(int i) override { Set(i, [i](IZPreparedStatement& s) { s.SetNull(i); }); }
    void SetBoolean(int i, bool v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetBoolean(i, v); }); }
    void SetInt(int i, std::int32_t v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetInt(i, v); }); }
    void SetLong(int i, std::int64_t v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetLong(i, v); }); }
    void SetFloat(int i, double v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetFloat(i, v); }); }
    void SetString(int i, const std::string& v) override {
        Set(i, [i, v](IZPreparedStatement& s) { s.SetString(i, v); });
    }
    void SetTimestamp(int i, TDateTime v) override {
        Set(i, [i, v](IZPreparedStatement& s) { BindStoredTime(s, i, v); });
    }
    void SetValue(int i, const TVariant& v) override { Set(i, [i, v](IZPreparedStatement& s) { s.SetValue(i, v); }); }
    void ClearParameters() override {
        page_->ClearParameters();
        if (head_) {
            head_->ClearParameters();
        }
        parameters_.clear();
    }

    // Run by a caller of its own, each copies the first rows into the query's table, as the
    // plain form's statement copies all of them.
    Ref<IZResultSet> ExecuteQueryPrepared() override { return Head().ExecuteQueryPrepared(); }
    int ExecuteUpdatePrepared() override { return Head().ExecuteUpdatePrepared(); }
    bool ExecutePrepared() override { return Head().ExecutePrepared(); }

    const TParameters& Parameters() const { return parameters_; }
    TLiteCopies& Copies() { return *copies_; }
    bool HasHead() const { return head_ != nullptr; }

    // The first rows with the parameters set now; the driver's statement is reset after, so
    // it holds no read lock on the file.
    int ReadPage(TPageRows& rows) {
        Ref<IZResultSet> result;
        try {
            result = page_->ExecuteQueryPrepared();
        } catch (const EZSQLParameterPastLast& e) {
            // Dropped here as the driver dropped them, so that the right index runs.
            std::erase_if(parameters_, [&](const auto& entry) { return entry.first > e.Last; });
            if (head_) {
                head_->ClearParameters();
                for (const auto& [index, set] : parameters_) {
                    set(*head_);
                }
            }
            throw;
        }
        const int columns = result->GetColumnCount();
        try {
            while (result->Next()) {
                std::vector<TPageCell>& row = rows.emplace_back(static_cast<std::size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    TPageCell& cell = row[static_cast<std::size_t>(c)];
                    cell.null = result->IsNull(c + 1);
                    if (cell.null) {
                        continue;
                    }
                    cell.text = result->GetString(c + 1);
                    cell.numeric = IsNumberText(cell.text);
                    if (cell.numeric) {
                        cell.whole = result->GetLong(c + 1);
                        cell.number = result->GetFloat(c + 1);
                        try {
                            cell.timestamp = result->GetTimestamp(c + 1);
                        } catch (const EZSQLException& e) {
                            cell.timestampError = e.what();
                        }
                    }
                }
            }
        } catch (...) {
            result->Close();
            throw;
        }
        result->Close();
        return columns;
    }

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
        set(*page_);
        if (head_) {
            set(*head_);
        }
        parameters_[i] = std::move(set);
    }
    // Prepared only when a caller runs the statement itself: the manager's lists never do,
    // and making the table changes the schema, which every prepared statement then pays for.
    IZPreparedStatement& Head() {
        if (!head_) {
            // SQLite refuses to prepare the copy while the table of an earlier run is still there.
            connection_->CreateStatement()->Execute("DROP TABLE IF EXISTS " + TempTable(id_));
            head_ = connection_->PrepareStatement(
                Format("CREATE TEMPORARY TABLE %s AS SELECT * FROM (%s) LIMIT %d", TempTable(id_), inner_,
                       TOndaveraDBLite::IndependentHeadRows));
            for (const auto& [index, set] : parameters_) {
                set(*head_);
            }
        }
        return *head_;
    }

    Ref<IZConnection> connection_;
    std::shared_ptr<TLiteCopies> copies_;
    Ref<IZPreparedStatement> page_;
    Ref<IZPreparedStatement> head_;
    const std::string inner_;
    const std::uint32_t id_;
    TParameters parameters_;
};

// Reads its run's first rows from memory; past their end, copies the rest with the
// parameters of its run and reads on there. The copy is its own and goes when it is closed,
// so that it reads all of its rows though the statement has run again meanwhile.
class TLiteIndependentResult final : public TInterfacedObject, public virtual IZResultSet {
public:
    TLiteIndependentResult(Ref<IZConnection> connection, Ref<TLiteIndependentStatement> statement,
                           std::uint32_t id)
        : connection_(std::move(connection)), statement_(std::move(statement)), id_(id),
          parameters_(statement_->Parameters()) {
        columns_ = statement_->ReadPage(page_);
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
        if (!rest_) {
            if (read_ < page_.size()) {
                ++read_;
                return true;
            }
            // Past a short page there is nothing more.
            if (page_.size() < static_cast<std::size_t>(TOndaveraDBLite::IndependentHeadRows)) {
                read_ = page_.size() + 1;
                return false;
            }
            ReadRest();
        }
        return rest_->Next();
    }
    bool First() override {
        if (closed_) {
            return false;
        }
        DropCopy();
        read_ = 0;
        return Next();
    }
    int GetColumnCount() override { return rest_ ? rest_->GetColumnCount() : columns_; }
    bool IsNull(int i) override { return rest_ ? rest_->IsNull(i) : Cell(i).null; }
    std::string GetString(int i) override { return rest_ ? rest_->GetString(i) : Cell(i).text; }
    std::int32_t GetInt(int i) override { return static_cast<std::int32_t>(GetLong(i)); }
    std::int64_t GetLong(int i) override {
        if (rest_) {
            return rest_->GetLong(i);
        }
        const TPageCell& cell = Cell(i);
        return cell.null ? 0 : cell.numeric ? cell.whole : sql::ParseLong(cell.text);
    }
    double GetFloat(int i) override {
        if (rest_) {
            return rest_->GetFloat(i);
        }
        const TPageCell& cell = Cell(i);
        return cell.null ? 0 : cell.numeric ? cell.number : sql::ParseFloat(cell.text);
    }
    bool GetBoolean(int i) override { return GetLong(i) != 0; }
    TDateTime GetTimestamp(int i) override {
        if (rest_) {
            return rest_->GetTimestamp(i);
        }
        const TPageCell& cell = Cell(i);
        if (cell.null) {
            return TDateTime(0);
        }
        if (!cell.numeric) {
            return sql::ParseTimestamp(cell.text);
        }
        if (!cell.timestampError.empty()) {
            throw EZSQLException(cell.timestampError);
        }
        return cell.timestamp;
    }
    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        DropCopy();
        page_.clear();
    }

private:
    const TPageCell& Cell(int i) const {
        if (closed_ || read_ == 0 || read_ > page_.size()) {
            throw EZSQLException("No current row");
        }
        if (i < 1 || i > columns_) {
            throw EZSQLException(Format("Column index out of range: %d", i));
        }
        return page_[read_ - 1][static_cast<std::size_t>(i - 1)];
    }
    // The rows after the first page, in a copy of this result's own.
    void ReadRest() {
        copy_ = TempCopyTable(id_, "more");
        statement_->Copy(copy_, TOndaveraDBLite::IndependentHeadRows, -1, parameters_);
        rest_ = connection_->CreateStatement()->ExecuteQuery("SELECT * FROM " + copy_);
    }
    void DropCopy() {
        if (rest_) {
            rest_->Close();
            rest_ = nullptr;
        }
        if (!copy_.empty()) {
            statement_->Copies().Drop(*connection_, copy_);
            copy_.clear();
        }
    }

    Ref<IZConnection> connection_;
    Ref<TLiteIndependentStatement> statement_;
    const std::uint32_t id_;
    const TLiteIndependentStatement::TParameters parameters_;
    TPageRows page_;
    int columns_ = 0;
    std::size_t read_ = 0;
    Ref<IZResultSet> rest_;
    std::string copy_;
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
    const std::string inner = InnerSQL(iSQL);
    // The caller keeps it and runs it when it likes: never into an import's batch.
    Ref<IZConnection> connection = SettlingConnection();
    Ref<IZPreparedStatement> page = connection->PrepareStatement(
        Format("SELECT * FROM (%s) LIMIT %d", inner, IndependentHeadRows));
    Ref<IZPreparedStatement> statement(
        MakeRef<TLiteIndependentStatement>(connection, copies_, std::move(page), inner, iUniqueID));
    update.End();
    return statement;
}

Ref<IZResultSet> TOndaveraDBLite::ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                          std::uint32_t iUniqueID) {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    Ref<IZResultSet> rows;
    if (Ref<TLiteIndependentStatement> own = Query<TLiteIndependentStatement>(iStatement)) {
        copies_->DropLeftovers(*Connection);
        // The table a caller's own run made goes, so that the statement can make it again.
        if (own->HasHead()) {
            RunStatement("DROP TABLE IF EXISTS " + TempTable(iUniqueID));
        }
        // Read on later, when a batch may be open again.
        rows = MakeRef<TLiteIndependentResult>(SettlingConnection(), own, iUniqueID);
    } else {
        // A statement made elsewhere copies its rows itself.
        RunStatement("DROP TABLE IF EXISTS " + TempTable(iUniqueID));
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

void TOndaveraDBPro::BeginWrite() {
    UpdateScope update(*this);
    BeginTransaction();
    // A row another studio holds: the statement waits a second, then is refused as a
    // conflict and the write runs again.
    RunStatement(Format("SET LOCAL lock_timeout = %d", static_cast<int>(WriteLockWait.count())));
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
    Ref<IZPreparedStatement> statement = SettlingConnection()->PrepareStatement(iSQL);
    update.End();
    return statement;
}

Ref<IZResultSet> TOndaveraDBPro::ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                         std::uint32_t) {
    UpdateScope update(*this);
    CheckConnected();
    SettleBatch();
    Ref<IZResultSet> rows = iStatement->ExecuteQueryPrepared();
    update.End();
    return rows;
}

void TOndaveraDBPro::SaveImportedItem(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder) {
    std::exception_ptr first;
    int process = 0;
    try {
        SaveImportedFile(iItem, iOptions, iDefaultFolder);
        return;
    } catch (const EZSQLOutcomeUnknown& e) {
        first = std::current_exception();
        process = e.ServerProcess;
    } catch (const EZSQLConnectionLost&) {
        first = std::current_exception();
    } catch (const std::exception&) {
        // A call made while the connect loop had already found the connection lost.
        if (GetState() == dsConnected) {
            throw;
        }
        first = std::current_exception();
    }
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(iItem);
    if (!file) {
        std::rethrow_exception(first);
    }
    // Each step waits as long as a server may stay silent on one call.
    const std::chrono::milliseconds bound = ServerDeadline();
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !AwaitConnection(left)) {
            std::rethrow_exception(first);
        }
        bool ended = true;
        std::optional<bool> stored;
        try {
            // A commit whose answer was lost may still be running on the old connection's
            // server process: what it stored is seen once that process has ended.
            ended = process == 0 || AwaitServerProcessEnd(process, bound);
            if (ended) {
                stored = FileStored(file->GetFilename());
            }
        } catch (const std::exception&) {
            // Lost again while asking (the server is restarting still): asked again.
        }
        if (!ended) {
            std::rethrow_exception(first);
        }
        if (stored) {
            if (*stored) {
                return;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SaveImportedFile(iItem, iOptions, iDefaultFolder);
}

bool TOndaveraDBPro::FileStored(const std::string& filename) {
    UpdateScope update(*this);
    CheckConnected();
    const int storage = FindStorageForFilename(filename);
    if (storage <= 0) {
        throw EStorageNotFound(filename);
    }
    std::string location = GetStorageLocationByID(storage);
    if (!location.empty() && location.back() != '/') {
        location += '/';
    }
    SettleBatch();
    const bool stored = StoredFileItem(storage, filename.substr(location.size())) > 0;
    update.End();
    return stored;
}

bool TOndaveraDBPro::AwaitServerProcessEnd(int process, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        UpdateScope update(*this);
        CheckConnected();
        Ref<IZPreparedStatement> ask =
            Connection->PrepareStatement("SELECT COUNT(*) FROM pg_stat_activity WHERE pid=? AND pid<>pg_backend_pid()");
        ask->SetInt(1, process);
        Ref<IZResultSet> rows = ask->ExecuteQueryPrepared();
        const bool running = rows->Next() && rows->GetInt(1) > 0;
        rows->Close();
        update.End();
        if (!running) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace ondavera
