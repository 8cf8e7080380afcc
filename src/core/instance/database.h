#pragma once

#include "core/object/interface_id.h"
#include "core/object/update_object.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"

#include <cstdint>
#include <string>

namespace ondavera {

class IPlaylist;
class IPlaylistItem;
class IDatabase;

enum TDatabaseState : std::uint8_t { dsDisconnected, dsConnecting, dsConnected };

enum TDatabaseCapability { dcUpdateItem, dcReverseLookup };
using TDatabaseCapabilities = TEnumSet<TDatabaseCapability>;

// Kinds of browse-tree nodes; a connector numbers kinds of its own from ntCustom upwards.
using TDatabaseTreeNodeType = std::uint8_t;
inline constexpr TDatabaseTreeNodeType ntRoot = 0;
inline constexpr TDatabaseTreeNodeType ntItem = 1;
inline constexpr TDatabaseTreeNodeType ntPlaylistRoot = 2;
inline constexpr TDatabaseTreeNodeType ntPlaylist = 3;
inline constexpr TDatabaseTreeNodeType ntText = 4;
inline constexpr TDatabaseTreeNodeType ntFolderRoot = 5;
inline constexpr TDatabaseTreeNodeType ntArtistRoot = 6;
inline constexpr TDatabaseTreeNodeType ntFolder = 7;
inline constexpr TDatabaseTreeNodeType ntAttributeRoot = 8;
inline constexpr TDatabaseTreeNodeType ntAttribute = 9;
inline constexpr TDatabaseTreeNodeType ntAttributeValue = 10;
inline constexpr TDatabaseTreeNodeType ntTypeRoot = 11;
inline constexpr TDatabaseTreeNodeType ntType = 12;
inline constexpr TDatabaseTreeNodeType ntCustom = 128;

// One browse-tree node. `Data` is the connector's own key of the node.
struct TDatabaseNodeData {
    std::uint32_t Database = 0;
    TDatabaseTreeNodeType NodeType = ntRoot;
    std::string Caption;
    TTimeValue Duration{};
    bool ExpectChildren = false;
    std::string Data;
};

// The sink a browse tree view offers.
class IDatabaseTree : public virtual IInterface {
public:
    virtual std::uint32_t AddNode(std::uint32_t iParent, const Ref<IDatabase>& iDatabase,
                                  TDatabaseTreeNodeType iNodeType, const std::string& iCaption,
                                  bool iExpectChildren, TTimeValue iDuration, const std::string& iData) = 0;
    virtual std::uint32_t GetNodeParent(std::uint32_t iNode) = 0;
    virtual std::string GetNodeCaption(std::uint32_t iNode) = 0;
    virtual TTimeValue GetNodeDuration(std::uint32_t iNode) = 0;
    virtual TDatabaseTreeNodeType GetNodeType(std::uint32_t iNode) = 0;
    virtual bool GetNodeExpectChildren(std::uint32_t iNode) = 0;
    virtual std::string GetDataOfNode(std::uint32_t iNode) = 0;
};

// What SearchItems returns: tells whether the search still runs; the items go to the
// playlist the caller passed in. Posts "SEARCH_DONE" when a running search ends.
class IDatabaseSearchHandler : public virtual IObservable {
public:
    virtual bool IsActive() = 0;
};
ONDAVERA_INTERFACE(IDatabaseSearchHandler, "{93AD1E85-B42F-45A4-A1E4-BCE1F2AB4203}")

// A music database or library connector, created by class identifier under the factory
// category IDatabase. Every operation that needs the library raises "Not connected." unless
// the database is connected.
class IDatabase : public virtual IUpdateObject {
public:
    // Reads the database's own keys from that section of category "database".
    virtual void LoadConfig(const std::string& iSection) = 0;
    virtual void SaveConfig(const std::string& iSection) = 0;
    // Raises when it cannot connect.
    virtual void Connect() = 0;
    // Starts connecting in the background and returns at once.
    virtual void ConnectAsync() = 0;
    virtual void Disconnect() = 0;
    virtual TDatabaseState GetState() = 0;
    // The message of the last failed Connect.
    virtual std::string GetErrorMessage() = 0;
    virtual std::string GetID() = 0;
    // The identifier by which item XML names the database.
    virtual std::string GetUniqueID() = 0;
    virtual std::string GetCaption() = 0;
    virtual Ref<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString,
                                                    const Ref<IPlaylist>& iResultPlaylist) = 0;
    // A new item for the database's item of that identifier; raises when it cannot.
    virtual Ref<IPlaylistItem> CreatePlaylistItem(const std::string& iID) = 0;
    virtual void SavePlaylistItem(const Ref<IPlaylistItem>& iItem) = 0;
    // The database's playlist for the hour that begins at `iSlot`, as a new playlist.
    virtual Ref<IPlaylist> GetPlaylist(TDateTime iSlot) = 0;
    virtual Ref<IPlaylist> GetCurrentPlaylist() = 0;
    virtual Ref<IPlaylist> GetNextPlaylist() = 0;
    virtual Ref<IPlaylist> GetPlaylistByID(const std::string& iID) = 0;
    virtual void ExecuteSQL(const std::string& iSQL) = 0;
    virtual TDatabaseCapabilities GetCapabilities() = 0;
    // Adds the children of the node described by `iParentData` below node `iParent`.
    virtual void FillDatabaseTree(const Ref<IDatabaseTree>& iTree, std::uint32_t iParent,
                                  const TDatabaseNodeData& iParentData) = 0;
    virtual std::string GetCustomCaption() = 0;
    // The database's item for that audio file; empty when it has none.
    virtual Ref<IPlaylistItem> ReverseLookup(const std::string& iFilename) = 0;
    virtual void SetCustomCaption(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IDatabase, "{66386898-74FF-40C7-AC37-95C3034B9214}")

} // namespace ondavera
