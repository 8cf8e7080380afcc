#include "playlist/playlists/playlist.h"

#include "core/object/cached_cast.h"
#include "core/object/mutex.h"
#include "core/object/exceptions.h"
#include "core/object/message_queue.h"
#include "core/platform/slow_paths.h"
#include "core/platform/translate.h"
#include "core/services/player_control_intf.h"
#include "core/services/recycle_bin_intf.h"
#include "core/settings/configuration.h"
#include "core/text/format.h"
#include "playlist/items/break_item.h"
#include "playlist/storage/playlist_storage.h"
#include "playlist/storage/vqp_storage.h"

#include <atomic>

namespace ondavera {

namespace {

std::atomic<TItemFromFileCreator> itemFromFileCreator{nullptr};

} // namespace

TPlaylist::TPlaylist(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}

Ref<IPlaylistItem> TPlaylist::GetItem(int iIndex) {
    return Query<IPlaylistItem>(GetListItem(iIndex));
}

TPlaylistItemMetadata& TPlaylist::ItemMetadata(int index) const {
    return static_cast<TPlaylistItemMetadata&>(*GetMetadata(index));
}

std::unique_ptr<TBaseListItemMetadata> TPlaylist::CreateMetadata() {
    return std::make_unique<TPlaylistItemMetadata>();
}

void TPlaylist::AdoptItems(const std::vector<Ref<IInterface>>& items) {
    const Ref<IMutex> lock = LockObject();
    for (const Ref<IInterface>& item : items) {
        if (auto* object = CachedCast<IUpdateObject>(item.get())) {
            object->SetSharedLock(lock);
        }
    }
}

void TPlaylist::AfterInsert(const Ref<IInterface>& item, int index) {
    if (index < timesEnd_.count) {
        timesEnd_.valid = false;
    }
    TPersistentList::AfterInsert(item, index);
    TPlaylistItemMetadata& metadata = ItemMetadata(index);
    metadata.item_ = CachedCast<IPlaylistItem>(item.get());
    metadata.itemBase_ = CachedCast<TPlaylistItem>(item.get());
    metadata.isBreak_ = CachedCast<IBreakPlaylistItem>(item.get()) != nullptr;
    if (auto* object = CachedCast<IUpdateObject>(item.get())) {
        object->SetSharedLock(LockObject());
    }
}

void TPlaylist::AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) {
    timesEnd_.valid = false;
    if (auto* object = dynamic_cast<IUpdateObject*>(item.get())) {
        object->SetSharedLock(Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist)));
    }
    TPersistentList::AfterDelete(item, index, fromClear);
}

void TPlaylist::AfterMove(const Ref<IInterface>& item, int oldIndex, int newIndex) {
    timesEnd_.valid = false;
    TPersistentList::AfterMove(item, oldIndex, newIndex);
}

std::string TPlaylist::GetItemClassID(const Ref<IXMLElement>& element) {
    return PlaylistItemClassID(element);
}

void TPlaylist::AddItemsFrom(const Ref<IBaseList>& list, const std::vector<Ref<IInterface>>& items) {
    TPersistentList::AddItemsFrom(list, items);
    Ref<IPlaylist> playlist = Query<IPlaylist>(list);
    if (!playlist) {
        throw EOndavera("Interface not supported");
    }
    baseTime_ = playlist->GetBaseTime();
}

void TPlaylist::AddClonesFrom(const Ref<IPersistentList>& list, const std::vector<Ref<IInterface>>& clones) {
    TPersistentList::AddClonesFrom(list, clones);
    Ref<IPlaylist> playlist = Query<IPlaylist>(list);
    if (!playlist) {
        throw EOndavera("Interface not supported");
    }
    baseTime_ = playlist->GetBaseTime();
}

int TPlaylist::GetHistoryCount() {
    ReadScope<IUpdateObject> scope(*this);
    const int count = static_cast<int>(Items().size());
    int n = 0;
    while (n < count && ItemMetadata(n).item_ && ItemMetadata(n).item_->GetHistoryFlag()) {
        ++n;
    }
    return n;
}

int TPlaylist::GetHistoryItemCount() {
    ReadScope<IUpdateObject> scope(*this);
    const int count = static_cast<int>(Items().size());
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (ItemMetadata(i).item_ && ItemMetadata(i).item_->GetHistoryFlag()) {
            ++n;
        }
    }
    return n;
}

TTimeValue TPlaylist::GetDuration() {
    return GetLocked(duration_);
}

TTimeValue TPlaylist::GetActiveDuration() {
    return GetLocked(activeDuration_);
}

TTimeValue TPlaylist::GetBacktimedDuration() {
    return GetLocked(backtimedDuration_);
}

TDateTime TPlaylist::GetNextFixTime() {
    return GetLocked(nextFixTime_);
}

Ref<IPlaylistItem> TPlaylist::GetNextFixItem() {
    return GetLocked(nextFixItem_);
}

bool TPlaylist::ErrorCheck() {
    // A check may read files and open devices: the playlist is not held meanwhile.
    std::vector<Ref<IInterface>> items;
    {
        ReadScope<IUpdateObject> scope(*this);
        items = Items();
    }
    bool passed = true;
    for (const Ref<IInterface>& entry : items) {
        if (Ref<IPlaylistItem> item = Query<IPlaylistItem>(entry); item && !item->ErrorCheck()) {
            passed = false;
        }
    }
    return passed;
}

Ref<IPlaylistItem> TPlaylist::GetNext(const Ref<IPlaylistItem>& iItem) {
    ReadScope<IUpdateObject> scope(*this);
    const int index = IndexOf(Ref<IInterface>(iItem));
    if (index < 0 || index + 1 >= static_cast<int>(Items().size())) {
        return nullptr;
    }
    return Query<IPlaylistItem>(Items()[static_cast<std::size_t>(index + 1)]);
}

TDateTime TPlaylist::GetBacktiming(int iIndex, TBacktimingType iType) {
    ReadScope<IUpdateObject> scope(*this);
    return ItemMetadata(iIndex).GetBacktiming(iType);
}

TDateTime TPlaylist::GetBaseTime() {
    return GetLocked(baseTime_);
}

void TPlaylist::SetBaseTime(TDateTime iValue) {
    UpdateScope update(*this);
    if (baseTime_ != iValue) {
        baseTime_ = iValue;
        SetAllChanged();
    }
    update.End();
}

Ref<IPlayerControl> TPlaylist::GetItemPlayer(const Ref<IPlaylistItem>&) {
    return nullptr;
}

void TPlaylist::ItemChanged(std::uint32_t bits, TObjectID itemID) {
    BeginWriteLock();
    timesEnd_.valid = false;
    try {
        std::uint32_t earlier = 0;
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            const Ref<IBaseMessage>& message = *it;
            if (message->GetMessageType() == "PLAYLIST_ITEMCHANGE" &&
                message->GetData(0).AsInt64() == itemID) {
                earlier = static_cast<std::uint32_t>(message->GetData(1).AsInt64());
                pending_.erase(it);
                break;
            }
        }
        // A merged entry moves to the end: the order is that of the latest changes.
        pending_.push_back(MakeMessage(
            "PLAYLIST_ITEMCHANGE", {TVariant(static_cast<std::int64_t>(itemID)), TVariant(earlier | bits)},
            GetObjectID()));
    } catch (...) {
        EndWriteLock();
        throw;
    }
    EndWriteLock();
}

void TPlaylist::ProcessMessage(const Ref<IBaseMessage>& message) {
    // Items post "LISTITEM_CHANGE" too; the playlist acts on the detailed message only.
    if (message->GetMessageType() == "PLAYLISTITEM_CHANGE" && message->GetDataCount() > 0) {
        ItemChanged(static_cast<std::uint32_t>(message->GetData(0).AsInt64()), message->GetSender());
    }
}

void TPlaylist::GetChanged(bool& changed) {
    TPersistentList::GetChanged(changed);
    if (!pending_.empty()) {
        changed = true;
    }
}

void TPlaylist::NotifyChanges() {
    TPersistentList::NotifyChanges();
    std::vector<Ref<IBaseMessage>> pending;
    pending.swap(pending_);
    for (const Ref<IBaseMessage>& message : pending) {
        PostToObservers(message);
    }
}

void TPlaylist::DoUpdate() {
    TPersistentList::DoUpdate();
    CalculateTimes(baseTime_);
}

std::vector<Ref<IInterface>> TPlaylist::ItemsOfPlaylist(const Ref<IPlaylist>& list) {
    auto* playlist = dynamic_cast<TPlaylist*>(list.get());
    if (!playlist) {
        return ItemsOf(Ref<IBaseList>(list));
    }
    ReadScope<IUpdateObject> scope(*playlist);
    return playlist->Items();
}

void TPlaylist::Retire(const Ref<IBaseList>& list) {
    if (auto* playlist = dynamic_cast<TPlaylist*>(list.get()); playlist && playlist->MessageQueue()) {
        playlist->MessageQueue()->Close();
    }
}

void TPlaylist::TakeLoadedPlaylist(Ref<IPlaylist> list) {
    // The loaded playlist hears nothing more before its items move: a change of one still
    // queued for it would otherwise take its lock and then read the item under this
    // playlist's lock, while the move holds this lock and waits for its lock.
    Retire(Ref<IBaseList>(list));
    // Read before this playlist is locked: the two list locks are never held together. The
    // loaded playlist goes as it is, without its items being deleted from it one by one; the
    // lock they share is this playlist's from their insertion on.
    const std::vector<Ref<IInterface>> items = ItemsOfPlaylist(list);
    const TDateTime baseTime = list->GetBaseTime();
    list = nullptr;
    AdoptItems(items);
    UpdateScope update(*this);
    Clear();
    for (const Ref<IInterface>& item : items) {
        Add(item);
    }
    baseTime_ = baseTime;
    SetAllChanged();
    update.End();
}

void TPlaylist::LoadFromFile(const std::string& iFilename) {
    // Read into a playlist of its own first: the items are replaced only once the whole
    // file has been read, so a failure leaves this playlist as it was.
    WaitIfSlowPath(iFilename);
    try {
        Ref<IPlaylistStorageClass> storage =
            FindPlaylistStorageClass(Instance(), InterfaceTraits<IPlaylistImporter>::iid, iFilename);
        if (!storage) {
            throw EOndavera(Translate("Unknown file extension."));
        }
        Ref<IPlaylistImporter> importer = Query<IPlaylistImporter>(storage->CreateInstance(Instance()));
        if (!importer) {
            throw EOndavera("Interface not supported");
        }
        TakeLoadedPlaylist(importer->LoadPlaylist(iFilename));
    } catch (const ECancelled&) {
        // Passed on as it is: a list that includes this one stops as well.
        throw;
    } catch (const std::exception& e) {
        throw EOndavera(LoadFailureMessage(iFilename, e.what()));
    }
}

std::string LoadFailureMessage(const std::string& fileName, const std::string& original) {
    // A reader's failure that says where it happened names the same file again.
    std::string reason = original;
    const std::string where = " (in \"" + fileName + "\")";
    if (reason.ends_with(where)) {
        reason.resize(reason.size() - where.size());
    }
    // The untranslated and the translated form of the text without its reason.
    const std::string plain = "Error loading " + fileName;
    std::string translated = FormatTr("Error loading %s: %s", fileName, "");
    if (translated.ends_with(": ")) {
        translated.resize(translated.size() - 2);
    }
    for (const std::string& prefix : {plain, translated}) {
        if (reason == prefix) {
            return reason;
        }
        if (reason.starts_with(prefix) && reason.compare(prefix.size(), 2, ": ") == 0) {
            reason.erase(0, prefix.size() + 2);
            break;
        }
    }
    // So does a file that cannot be opened at all: its reason is enough after the name.
    const std::string cannotOpen = "Cannot open file \"" + fileName + "\". ";
    if (reason.starts_with(cannotOpen) && reason.size() > cannotOpen.size()) {
        reason.erase(0, cannotOpen.size());
    }
    return FormatTr("Error loading %s: %s", fileName, reason);
}

void TPlaylist::SaveToFile(const std::string& iFilename) {
    // Only what the file needs is taken under the lock; the file is written without it, so a
    // slow disk never holds up the playlist.
    try {
        Ref<IPlaylistStorageClass> storage =
            FindPlaylistStorageClass(Instance(), InterfaceTraits<IPlaylistExporter>::iid, iFilename);
        if (!storage) {
            throw EOndavera(Translate("Unknown file extension."));
        }
        Ref<IPlaylistExporter> exporter = Query<IPlaylistExporter>(storage->CreateInstance(Instance()));
        if (!exporter) {
            throw EOndavera("Interface not supported");
        }
        // The own file is the playlist's XML: its document is built straight from the items,
        // without a copy of each item first.
        if (auto* own = dynamic_cast<TVQPPlaylistExporter*>(exporter.get())) {
            Ref<IXMLDocument> document;
            {
                ReadScope<IUpdateObject> scope(*this);
                document = own->BuildDocument(Ref<IPlaylist>(this));
            }
            document->Save(iFilename, TOutputFormat::ofIndent);
            return;
        }
        Ref<IPersistentList> copy;
        {
            ReadScope<IUpdateObject> scope(*this);
            copy = Clone();
        }
        exporter->SavePlaylist(Query<IPlaylist>(copy), iFilename);
    } catch (const std::exception& e) {
        throw EOndavera(FormatTr("Error saving playlist: %s", e.what()));
    }
}

// ----- silent playlist and recycle bin ---------------------------------------------------

void TSilentPlaylist::NotifyChanges() {
    PendingItemChanges().clear();
}

namespace {

int ReadRecycleBinSize(IInstanceData* instance) {
    Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    return config ? config->ReadInteger(ccMain, "Options", "RecycleBinSize", 100) : 100;
}

} // namespace

TRecycleBinPlaylist::TRecycleBinPlaylist(IInstanceData* instance)
    : TPlaylist(instance), recycleBinSize_(ReadRecycleBinSize(instance)) {}

void TRecycleBinPlaylist::Unlock() {
    if (UpdateDepth() == 1 && !Destroying() && recycleBinSize_ > 0) {
        // Items are put at the top: the oldest go from the bottom.
        while (GetCount() > recycleBinSize_) {
            Delete(GetCount() - 1);
        }
    }
    TPlaylist::Unlock();
}

// ----- creation --------------------------------------------------------------------------

Ref<IPlaylist> NewPlaylist(IInstanceData* instance) {
    return Ref<IPlaylist>(MakeRef<TPlaylist>(instance));
}

Ref<IPlaylist> NewTemporaryPlaylist(IInstanceData* instance) {
    return Ref<IPlaylist>(MakeRef<TSilentPlaylist>(instance));
}

Ref<IPlaylist> NewRecycleBin(IInstanceData* instance) {
    return Ref<IPlaylist>(MakeRef<TRecycleBinPlaylist>(instance));
}

void RegisterRecycleBinCreator() {
    SetRecycleBinCreator(&NewRecycleBin);
}

void SetItemFromFileCreator(TItemFromFileCreator creator) {
    itemFromFileCreator.store(creator, std::memory_order_release);
}

Ref<IPlaylistItem> ItemFromFile(IInstanceData* instance, const std::string& fileName) {
    TItemFromFileCreator creator = itemFromFileCreator.load(std::memory_order_acquire);
    if (!creator) {
        throw EOndavera(FormatTr("Error loading %s: %s", fileName, "no playlist item class can read files"));
    }
    return creator(instance, fileName);
}

} // namespace ondavera
