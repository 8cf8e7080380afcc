#include "database/ondavera_db_forms.h"

#include "core/platform/translate.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"

#include <charconv>
#include <filesystem>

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

Ref<IZPreparedStatement> TOndaveraDBLite::PrepareIndependentStatement(const std::string& iSQL,
                                                                      std::uint32_t iUniqueID) {
    UpdateScope update(*this);
    CheckConnected();
    Ref<IZPreparedStatement> statement =
        Connection->PrepareStatement(Format("CREATE TEMPORARY TABLE temp%.8X AS ", iUniqueID) + iSQL);
    update.End();
    return statement;
}

Ref<IZResultSet> TOndaveraDBLite::ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                                          std::uint32_t iUniqueID) {
    UpdateScope update(*this);
    CheckConnected();
    const std::string table = Format("temp%.8X", iUniqueID);
    RunStatement("DROP TABLE IF EXISTS " + table);
    iStatement->ExecuteUpdatePrepared();
    Ref<IZResultSet> rows = Connection->CreateStatement()->ExecuteQuery("SELECT * FROM " + table);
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
