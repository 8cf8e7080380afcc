#pragma once

#include "database/base_database.h"

#include <string>

namespace ondavera {

class IPlaylist;

// A music library held in one in-memory playlist. An item's identifier is the decimal text of
// its position in that playlist; searches, tree nodes, created items and saves all use it.
// The browse tree groups the items by artist text.
class TPlaylistDatabase : public TBaseDatabase {
public:
    explicit TPlaylistDatabase(IInstanceData* instance);

    static constexpr TDatabaseTreeNodeType ntArtists = ntCustom + 1;
    static constexpr TDatabaseTreeNodeType ntAllFiles = ntCustom + 2;
    static constexpr TDatabaseTreeNodeType ntArtist = ntCustom + 3;

protected:
    void DoDisconnect() override;
    Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& text, const Ref<IPlaylist>& result) override;
    Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
    void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
    void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                            const TDatabaseNodeData& parentData) override;

    // The store's item at the position `id` names; the conversion or the list's index error.
    Ref<IPlaylistItem> StoreItem(const std::string& id);

    Ref<IPlaylist> Store;
};

class IOnTheFlyDatabase : public virtual IDatabase {
public:
    virtual std::string GetDirectory() = 0;
    virtual void SetDirectory(const std::string& iValue) = 0;
    virtual bool GetCached() = 0;
    virtual void SetCached(bool iValue) = 0;
    virtual bool GetAutoRescan() = 0;
    virtual void SetAutoRescan(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IOnTheFlyDatabase, "{C02E8D34-4046-4B02-8DAD-7EF3C8DAFF5B}")

// The playable files of a folder tree as a library, kept in the cache playlist
// "OnTheFlyCache.vqp" inside the folder so that a start need not scan again.
class TOnTheFlyDatabase : public TPlaylistDatabase, public virtual IOnTheFlyDatabase {
public:
    using TPlaylistDatabase::TPlaylistDatabase;
    ONDAVERA_CLASS_ID("OnTheFly")
    static std::string GetClassDescription() { return "On The Fly"; }
    static constexpr const char* CacheFileName = "OnTheFlyCache.vqp";

    std::string GetDirectory() override;
    void SetDirectory(const std::string& iValue) override;
    bool GetCached() override;
    void SetCached(bool iValue) override;
    bool GetAutoRescan() override;
    void SetAutoRescan(bool iValue) override;

    std::string GetUniqueID() override;
    std::string GetCaption() override;
    TDatabaseCapabilities GetCapabilities() override;

protected:
    void DoLoadConfig(const std::string& section) override;
    void DoSaveConfig(const std::string& section) override;
    void DoConnect() override;
    void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
    // Brings the store in line with the folder; called inside an update. True when the store
    // changed. Reachable from a subclass so that the bench can time it apart from the connect.
    bool Rescan();

private:
    std::string CacheFile() const;

    std::string directory_;
    bool cached_ = true;
    bool autoRescan_ = true;
};

} // namespace ondavera
