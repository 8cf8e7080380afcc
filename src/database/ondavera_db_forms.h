#pragma once

#include "database/ondavera_db.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ondavera {

// The local form: one SQLite 3 file opened by one program instance.
class IOndaveraDBLite : public virtual IOndaveraDB {
public:
    virtual std::string GetFilename() = 0;
    virtual void SetFilename(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IOndaveraDBLite, "{2393E23B-A05A-452E-BC04-0E87492EC41E}")

// The server form: a PostgreSQL database that several studios share.
class IOndaveraDBPro : public virtual IOndaveraDB {
public:
    virtual std::string GetProtocol() = 0;
    virtual void SetProtocol(const std::string& iValue) = 0;
    virtual std::string GetHost() = 0;
    virtual void SetHost(const std::string& iValue) = 0;
    virtual std::string GetDatabase() = 0;
    virtual void SetDatabase(const std::string& iValue) = 0;
    virtual std::string GetUser() = 0;
    virtual void SetUser(const std::string& iValue) = 0;
    virtual std::string GetPassword() = 0;
    virtual void SetPassword(const std::string& iValue) = 0;
    virtual bool GetManagementLogin() = 0;
    virtual void SetManagementLogin(bool iValue) = 0;
    // Connect with this login in place of the configured one, which stays as it is.
    virtual void ConnectWithLogin(const std::string& iUser, const std::string& iPassword) = 0;
    // The studio's own folder of a storage; empty when none.
    virtual std::string GetOverrideLocation(int iIndex) = 0;
    // An empty folder removes the storage's line. Not written to the settings.
    virtual void SetOverrideLocation(int iIndex, const std::string& iValue) = 0;
    virtual void FlushOverrideLocations() = 0;
};
ONDAVERA_INTERFACE(IOndaveraDBPro, "{4E49ADFB-2D9C-47A5-9ED5-E4BF4C8883B4}")

class TLiteCopies;

class TOndaveraDBLite final : public TOndaveraDB, public virtual IOndaveraDBLite {
public:
    using TOndaveraDB::TOndaveraDB;
    ONDAVERA_CLASS_ID("OndaveraDBLite")
    static std::string GetClassDescription();
    // An independent query reads this many rows at once and copies the rest only when they are read.
    static constexpr int IndependentHeadRows = 200;

    std::string GetFilename() override;
    void SetFilename(const std::string& iValue) override;

    int NextVal(const std::string& iSequence) override;
    void BeginTransaction() override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    Ref<IZPreparedStatement> PrepareIndependentStatement(const std::string& iSQL, std::uint32_t iUniqueID) override;
    Ref<IZResultSet> ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                             std::uint32_t iUniqueID) override;

    // Whether a file lies on a network share (IsNetworkPath unless replaced); read at connect.
    using TShareTest = std::function<bool(const std::string&)>;
    void SetShareTest(TShareTest test);

private:
    // The write-ahead log on a local disk, the rollback journal on a network share.
    void ChooseJournal();
    TShareTest isOnShare_;

protected:
    void BeginWrite() override;
    void DoConnect() override;
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    std::string SearchSQL() override;

private:
    // After a rollback: the sequences not below the numbers handed out.
    void KeepHandedOutNumbers();
    static constexpr std::chrono::milliseconds KeepNumbersLockWait{200};

    std::string filename_;
    std::shared_ptr<TLiteCopies> copies_;
    bool useTransactions_ = false;
    bool inTransaction_ = false;
    // The highest number of each sequence handed out, for the file numbersFile_.
    std::map<std::string, int> handedOut_;
    std::string numbersFile_;
    // The open transaction took numbers.
    bool numbersInTransaction_ = false;
};

class TOndaveraDBPro final : public TOndaveraDB, public virtual IOndaveraDBPro {
public:
    explicit TOndaveraDBPro(IInstanceData* instance);
    ONDAVERA_CLASS_ID("OndaveraDBPro")
    static std::string GetClassDescription();

    std::string GetProtocol() override;
    void SetProtocol(const std::string& iValue) override;
    std::string GetHost() override;
    void SetHost(const std::string& iValue) override;
    std::string GetDatabase() override;
    void SetDatabase(const std::string& iValue) override;
    std::string GetUser() override;
    void SetUser(const std::string& iValue) override;
    std::string GetPassword() override;
    void SetPassword(const std::string& iValue) override;
    bool GetManagementLogin() override;
    void SetManagementLogin(bool iValue) override;
    void ConnectWithLogin(const std::string& iUser, const std::string& iPassword) override;
    std::string GetOverrideLocation(int iIndex) override;
    void SetOverrideLocation(int iIndex, const std::string& iValue) override;
    void FlushOverrideLocations() override;

    int NextVal(const std::string& iSequence) override;
    void BeginTransaction() override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    Ref<IZPreparedStatement> PrepareIndependentStatement(const std::string& iSQL, std::uint32_t iUniqueID) override;
    Ref<IZResultSet> ExecuteIndependentQuery(const Ref<IZPreparedStatement>& iStatement,
                                             std::uint32_t iUniqueID) override;

    // An import's save of a file item: when the connection is lost on the way, waits (up to the
    // server deadline for each step) for the reconnect and for the lost connection's server
    // process to end, then saves the file again unless its row is stored. Raises the first
    // failure when the server stays away, and every other failure as it is.
    void SaveImportedItem(const Ref<IPlaylistItem>& iItem, TDBSaveOptions iOptions, int iDefaultFolder);

protected:
    void BeginWrite() override;
    void DoConnect() override;
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    std::string SearchSQL() override;
    std::string GetStorageLocationByID(int idx) override;

private:
    void ConnectAs(const std::string& user, const std::string& password);
    std::string OverrideSection();
    // Whether the file's row is in the database; raises when the server cannot tell.
    bool FileStored(const std::string& filename);
    // Until the server process is gone (True) or the bound passed (False).
    bool AwaitServerProcessEnd(int process, std::chrono::milliseconds bound);

    std::string protocol_ = "postgresql-7";
    std::string host_;
    std::string database_;
    std::string user_;
    std::string password_;
    bool managementLogin_ = false;
    TStringList overrides_;
};

} // namespace ondavera
