#pragma once

#include "database/base_database.h"
#include "database/sql/sql.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

// A database reached through the SQL layer.
class ISQLDatabase : public virtual IDatabase {
public:
    // "Not connected." unless connected.
    virtual Ref<IZConnection> GetConnection() = 0;
};
ONDAVERA_INTERFACE(ISQLDatabase, "{A00E0AD8-02DF-4FB3-88B1-85250763B806}")

// Base of the databases that reach an SQL server: owns the open connection, pings the
// server from the connect loop when asked to, runs free SQL texts and turns query rows into
// browse-tree nodes.
class TBaseZeosDatabase : public TBaseDatabase, public virtual ISQLDatabase {
public:
    using TBaseDatabase::TBaseDatabase;

    Ref<IZConnection> GetConnection() override;

    // Binds `parameters` to the statement's parameters 1, 2, ..., runs it and adds one node
    // per row below `parent`. Caption and data are the formats applied to the texts of the
    // columns (counted from 0, each text cut to 255 characters); the data is empty without
    // data columns. The duration column counts from 1; 0 or less means no duration.
    void FillTreeFromStatement(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                               const Ref<IZPreparedStatement>& statement, const TVariantArray& parameters,
                               TDatabaseTreeNodeType nodeType, const std::string& captionFormat,
                               const std::vector<int>& captionColumns, const std::string& dataFormat,
                               const std::vector<int>& dataColumns, int durationColumn, bool expectChildren);
    void FillTreeFromSQL(const Ref<IDatabaseTree>& tree, std::uint32_t parent, const std::string& sql,
                         const TVariantArray& parameters, TDatabaseTreeNodeType nodeType,
                         const std::string& captionFormat, const std::vector<int>& captionColumns,
                         const std::string& dataFormat, const std::vector<int>& dataColumns, int durationColumn,
                         bool expectChildren);

protected:
    bool CheckConnection() override;
    void ConnectionStateChanged(TDatabaseState state) override;
    void DoDisconnect() override;
    void DoExecuteSQL(const std::string& sql) override;

    // The statement of `sql` prepared once on the current connection and kept for the next
    // call. Only for statements whose rows are read to the end inside the same operation:
    // running a statement again may end the rows it handed out before.
    Ref<IZPreparedStatement> CachedStatement(const std::string& sql);

    // True when the connect loop shall ping the server.
    bool PingCheck = false;
    // The open connection; empty while not connected. Set by the descendant's DoConnect.
    Ref<IZConnection> Connection;

private:
    // The connection the connect loop pings, kept apart from Connection, which is read under
    // the object's lock only.
    std::mutex pingMutex_;
    Ref<IZConnection> pingConnection_;
    // Prepared statements of CachedStatement, valid for cacheConnection_ only.
    std::map<std::string, Ref<IZPreparedStatement>> statements_;
    IZConnection* cacheConnection_ = nullptr;
};

// The first `count` characters of a UTF-8 text.
std::string LeadingCharacters(const std::string& text, std::size_t count);

} // namespace ondavera
