#pragma once

#include "core/lists/base_list.h"
#include "core/text/datetime.h"

#include <string>

namespace ondavera {

class IPlaylist;
class IPlaylistItem;

enum TDatabaseCapability { dcUpdateItem, dcReverseLookup };
using TDatabaseCapabilities = TEnumSet<TDatabaseCapability>;

// A music database or library connector, created by class identifier under the factory
// category IDatabase. Only what the database list calls is declared here; the database
// subsystem adds the rest.
class IDatabase : public virtual IInterface {
public:
    // Reads the database's own keys from that section of category "database".
    virtual void LoadConfig(const std::string& iSection) = 0;
    // Raises when it cannot connect.
    virtual void Connect() = 0;
    // Starts connecting in the background and returns at once.
    virtual void ConnectAsync() = 0;
    virtual void Disconnect() = 0;
    virtual std::string GetCaption() = 0;
    // The identifier by which item XML names the database.
    virtual std::string GetUniqueID() = 0;
    // Nothing unless the database says otherwise.
    virtual TDatabaseCapabilities GetCapabilities() { return {}; }
    // The database's item for that audio file; empty when it has none.
    virtual Ref<IPlaylistItem> ReverseLookup(const std::string& /*iFilename*/) { return nullptr; }
    // The database's playlist for the hour that begins at `iSlot`, as a new playlist; raises
    // for a database that keeps no playlists.
    virtual Ref<IPlaylist> GetPlaylist(TDateTime iSlot);
    // A new item for the database's item of that identifier; raises when it cannot.
    virtual Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID);
};
ONDAVERA_INTERFACE(IDatabase, "{66386898-74FF-40C7-AC37-95C3034B9214}")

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
