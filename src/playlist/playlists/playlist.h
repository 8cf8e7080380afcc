#pragma once

#include "core/lists/persistent_list.h"
#include "core/object/interface_id.h"
#include "core/text/datetime.h"
#include "core/text/time_value.h"
#include "playlist/items/playlist_item.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ondavera {

class IPlayerControl;
class IStrings;

enum TBacktimingType { btEstimated, btReal, btSinceLastBreak, btEffectiveFixed };

// "No time" in the backtiming slots and NextFixTime.
inline constexpr TDateTime NoBacktime{-1.0};

class IPlaylist : public virtual IPersistentList {
public:
    // The list's index error outside 0 .. count - 1.
    virtual Ref<IPlaylistItem> GetItem(int iIndex) = 0;
    // The leading items whose history flag is set.
    virtual int GetHistoryCount() = 0;
    virtual TTimeValue GetDuration() = 0;
    virtual TTimeValue GetActiveDuration() = 0;
    // Each answers the number of items inserted.
    virtual int InsertFile(int iIndex, const std::string& iFilename) = 0;
    virtual int InsertDirectory(int iIndex, const std::string& iDirectory) = 0;
    virtual int InsertFiles(int iIndex, const Ref<IStrings>& iFiles) = 0;
    // Every item is checked; True only when all passed.
    virtual bool ErrorCheck() = 0;
    // Empty when the item is not in the playlist or is its last.
    virtual Ref<IPlaylistItem> GetNext(const Ref<IPlaylistItem>& iItem) = 0;
    virtual TDateTime GetBacktiming(int iIndex, TBacktimingType iType) = 0;
    virtual TDateTime GetBaseTime() = 0;
    virtual void SetBaseTime(TDateTime iValue) = 0;
};
ONDAVERA_INTERFACE(IPlaylist, "{080ABDEE-191D-4702-9A5E-C4BFE8EA815F}")

// The times a playlist keeps beside each item; read and written under the playlist's lock.
class TPlaylistItemMetadata final : public TBaseListItemMetadata {
public:
    TDateTime GetBacktiming(TBacktimingType type) const { return times_[type]; }
    void SetBacktiming(TBacktimingType type, TDateTime time) { times_[type] = time; }

private:
    friend class TPlaylist;
    std::array<TDateTime, 4> times_{NoBacktime, NoBacktime, NoBacktime, NoBacktime};
    // What the timing pass asks of each item without a cast: the item (held by the list),
    // the same as the item base when it derives from it, and whether it is a break, which
    // its class fixes.
    IPlaylistItem* item_ = nullptr;
    TPlaylistItem* itemBase_ = nullptr;
    bool isBreak_ = false;
};

// The ordered list of items behind every playlist of the program. Its items share its lock.
// Every update that changed the list or heard an item change runs the timing pass once at
// its end, then posts "LIST_CHANGE" (when the list itself changed) and one
// "PLAYLIST_ITEMCHANGE" per changed item (item identifier, change bits ORed over the
// changes since the last notice), in the order of their latest change.
class TPlaylist : public TPersistentList, public virtual IPlaylist {
public:
    explicit TPlaylist(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TPlaylist)

    Ref<IPlaylistItem> GetItem(int iIndex) override;
    int GetHistoryCount() override;
    TTimeValue GetDuration() override;
    TTimeValue GetActiveDuration() override;
    int InsertFile(int iIndex, const std::string& iFilename) override;
    int InsertDirectory(int iIndex, const std::string& iDirectory) override;
    int InsertFiles(int iIndex, const Ref<IStrings>& iFiles) override;
    bool ErrorCheck() override;
    Ref<IPlaylistItem> GetNext(const Ref<IPlaylistItem>& iItem) override;
    TDateTime GetBacktiming(int iIndex, TBacktimingType iType) override;
    TDateTime GetBaseTime() override;
    void SetBaseTime(TDateTime iValue) override;

    // Through the playlist storage that takes the file's extension. A load replaces the
    // items only once the whole file has been read: a failure leaves the playlist as it was
    // and raises "Error loading %s: %s" with the file name. A save writes a copy taken under
    // the read lock, through a temporary file that replaces the old one.
    void LoadFromFile(const std::string& iFilename) override;
    void SaveToFile(const std::string& iFilename) override;

    // Every item whose history flag is set, wherever it stands.
    int GetHistoryItemCount();
    Ref<IPlaylistItem> GetPlaylistItem(int index) { return GetItem(index); }
    // The timing pass: estimated starts from `start`, durations and the next fixed-time item.
    void CalculateTimes(TDateTime start);
    // The player holding the item; none in a plain playlist.
    virtual Ref<IPlayerControl> GetItemPlayer(const Ref<IPlaylistItem>& item);
    // Queues the item's change for the end of the current update (takes the write lock).
    virtual void ItemChanged(std::uint32_t bits, TObjectID itemID);

    // The results of the last timing pass, under the lock.
    TTimeValue GetBacktimedDuration();
    TDateTime GetNextFixTime();
    Ref<IPlaylistItem> GetNextFixItem();
    // The metadata of the item at `index`; the caller holds the playlist's lock.
    TPlaylistItemMetadata& ItemMetadata(int index) const;
    // A temporary playlist whose items are handed on to another list hears nothing more: a
    // change of one still queued for it would take its lock and then the item's new one, the
    // reverse of the order the receiving list takes them in.
    static void Retire(const Ref<IBaseList>& list);

protected:
    std::string GetListNodeName() override { return "Playlist"; }
    TGUID GetListGUID() override { return InterfaceTraits<IPlaylist>::iid; }
    TGUID GetItemGUID() override { return InterfaceTraits<IPlaylistItem>::iid; }
    std::string GetItemClassID(const Ref<IXMLElement>& element) override;

    std::unique_ptr<TBaseListItemMetadata> CreateMetadata() override;
    void AdoptItems(const std::vector<Ref<IInterface>>& items) override;
    void AfterInsert(const Ref<IInterface>& item, int index) override;
    void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) override;
    void AfterMove(const Ref<IInterface>& item, int oldIndex, int newIndex) override;
    void AddItemsFrom(const Ref<IBaseList>& list, const std::vector<Ref<IInterface>>& items) override;
    void AddClonesFrom(const Ref<IPersistentList>& list, const std::vector<Ref<IInterface>>& clones) override;

    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void GetChanged(bool& changed) override;
    void NotifyChanges() override;
    void DoUpdate() override;

    // Under the lock: the item changes waiting for the end of the update.
    std::vector<Ref<IBaseMessage>>& PendingItemChanges() { return pending_; }
    // The items of `list` under one read of its lock.
    static std::vector<Ref<IInterface>> ItemsOfPlaylist(const Ref<IPlaylist>& list);
    // Replaces the items by those of `list`, a playlist just loaded that nothing else holds,
    // and the base time by its own, in one update; `list` goes.
    void TakeLoadedPlaylist(Ref<IPlaylist> list);

private:
    // A folder on the walk from the first named folder down to the one being read.
    struct TFolderID {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const TFolderID&) const = default;
    };
    // Items are made without the playlist's lock (files are read for them) and inserted
    // in one update afterwards. The walk expands folders in place; a failure ends it, and
    // the items made before it are inserted all the same.
    template <class F> int InsertCollected(int index, F&& collect);
    void CollectNames(const std::vector<std::string>& names, std::vector<TFolderID>& path,
                      std::vector<Ref<IPlaylistItem>>& items);
    void CollectDirectory(const std::string& folder, std::vector<TFolderID>& path,
                          std::vector<Ref<IPlaylistItem>>& items);
    void CollectFile(const std::string& name, std::vector<Ref<IPlaylistItem>>& items);
    // An entry found in a folder that becomes items: `playable` holds the extensions that
    // play, upper-cased (empty: every file is taken).
    bool IsInsertableEntry(const std::string& name, const std::vector<std::string>& playable);

    TTimeValue duration_{0};
    TTimeValue activeDuration_{0};
    TDateTime baseTime_{0.0};
    std::vector<Ref<IBaseMessage>> pending_;
    TTimeValue backtimedDuration_{0};
    TDateTime nextFixTime_{0.0};
    Ref<IPlaylistItem> nextFixItem_;
    // Where the last timing pass ended; any change but an append drops it.
    struct TTimesEnd {
        int count = 0;
        double start = 0;
        double today = 0;
        double t = 0;
        double lastBreak = 0;
        bool chainValid = true;
        bool valid = false;
    };
    TTimesEnd timesEnd_;
};

// A playlist that posts no change messages; the timing pass still runs.
class TSilentPlaylist final : public TPlaylist {
public:
    using TPlaylist::TPlaylist;
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TSilentPlaylist)

protected:
    void NotifyChanges() override;
};

// The instance's recycle bin: removed items go to its top, and it keeps at most
// RecycleBinSize of them (setting "RecycleBinSize" of section "Options", default 100; 0 or
// less keeps everything).
class TRecycleBinPlaylist final : public TPlaylist {
public:
    explicit TRecycleBinPlaylist(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRecycleBinPlaylist)

    int GetRecycleBinSize() const { return recycleBinSize_; }

protected:
    // Trims as the outermost update ends, before the timing pass, so the durations count
    // only what stays and what goes is released with the update.
    void Unlock() override;

private:
    int recycleBinSize_;
};

// New empty playlists of each kind on the instance.
// "Error loading %s: %s" with the file name and the reason, or the reason alone when it is
// already the failure to load that file (a storage names the file itself).
std::string LoadFailureMessage(const std::string& fileName, const std::string& reason);

Ref<IPlaylist> NewPlaylist(IInstanceData* instance);
Ref<IPlaylist> NewTemporaryPlaylist(IInstanceData* instance);
Ref<IPlaylist> NewRecycleBin(IInstanceData* instance);
// Makes the instance create its recycle bin with NewRecycleBin.
void RegisterRecycleBinCreator();

// Makes the item for a file that no playlist storage reads (an audio or text file, with
// every import step). File items live elsewhere and register it; until then inserting such
// a file raises "Error loading %s: %s".
using TItemFromFileCreator = Ref<IPlaylistItem> (*)(IInstanceData* instance, const std::string& fileName);
void SetItemFromFileCreator(TItemFromFileCreator creator);
Ref<IPlaylistItem> ItemFromFile(IInstanceData* instance, const std::string& fileName);

} // namespace ondavera
