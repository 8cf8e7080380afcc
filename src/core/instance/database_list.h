#pragma once

#include "core/instance/database.h"
#include "core/lists/base_list.h"

#include <string>

namespace ondavera {

// The configured databases, in the order of their settings sections.
class IDatabaseList : public virtual IBaseList {
public:
    // EListError outside the list.
    virtual Ref<IDatabase> GetItem(int iIndex) = 0;
    // Creates the databases of sections "Database0", "Database1", ... up to the first
    // section without a "Type"; a database that cannot be created is logged and left out.
    virtual void LoadConfig() = 0;
    // Disconnects every database, then removes them all.
    virtual void Finalize() = 0;
    // A database that cannot connect is logged and goes on connecting in the background.
    virtual void ConnectAll() = 0;
    // The first failing Disconnect passes to the caller.
    virtual void DisconnectAll() = 0;
    // Exact, case-sensitive match; empty when there is none.
    virtual Ref<IDatabase> FindByUniqueID(const std::string& iUniqueID) = 0;
};

class TDatabaseList : public TBaseList, public virtual IDatabaseList {
public:
    explicit TDatabaseList(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TDatabaseList)

    Ref<IDatabase> GetItem(int iIndex) override;
    void LoadConfig() override;
    void Finalize() override;
    void ConnectAll() override;
    void DisconnectAll() override;
    Ref<IDatabase> FindByUniqueID(const std::string& iUniqueID) override;
};

} // namespace ondavera
