#include "core/lists/base_list.h"

#include "core/platform/debug_log.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/object/cached_cast.h"
#include "core/object/message_queue.h"
#include "core/text/utils.h"

namespace ondavera {

namespace {

const void* Identity(const Ref<IInterface>& item) {
    return item ? dynamic_cast<const void*>(item.get()) : nullptr;
}

} // namespace

TBaseList::TBaseList(IInstanceData* instance, TLockRank rank) : TUpdateObject(instance, rank) {}

TBaseList::~TBaseList() {
    // No delete hooks run now. Observable items forget the list's queue, so items that
    // outlive many lists do not collect dead handles.
    if (queueHandle_ != 0) {
        for (const Ref<IInterface>& item : items_) {
            // An item held by nobody else goes with the list: nothing to forget.
            auto* counted = CachedCast<TInterfacedObject>(item.get());
            if (counted && counted->RefCount() == 1) {
                continue;
            }
            if (auto* observable = CachedCast<IObservable>(item.get())) {
                // Forgetting ends an update of the item, whose hook may fail: never out of here.
                try {
                    observable->RemoveObserver(queueHandle_);
                } catch (const std::exception& e) {
                    DebugLog(std::string("Item failed to forget a list that goes: ") + e.what());
                } catch (...) {
                    DebugLog("Item failed to forget a list that goes");
                }
            }
        }
    }
}

void TBaseList::AfterConstruction() {
    TUpdateObject::AfterConstruction();
    if (MessageQueue()) {
        queueHandle_ = MessageQueue()->GetHandle();
    }
}

std::unique_ptr<TMessageQueue> TBaseList::CreateMessageQueue() {
    return std::make_unique<TSyncMessageQueue>(Instance(), this);
}

void TBaseList::ProcessMessage(const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() == "LISTITEM_CHANGE") {
        SetAllChanged();
    }
}

void TBaseList::NotifyChanges() {
    if (ChangeFlags() != 0) {
        Notify("LIST_CHANGE");
    }
}

void TBaseList::Unlock() {
    std::vector<Ref<IInterface>> released;
    if (UpdateDepth() == 1) {
        released.swap(removed_);
    }
    TUpdateObject::Unlock();
    // `released` goes here, with the lock given back (also when the change hook raised).
}

Ref<IInterface> TBaseList::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TBaseList>(Instance(), LockRank()));
}

Ref<IBaseList> TBaseList::CreateEmpty() {
    return Query<IBaseList>(CreateOfSameClass());
}

std::unique_ptr<TBaseListItemMetadata> TBaseList::CreateMetadata() {
    return std::make_unique<TBaseListItemMetadata>();
}

void TBaseList::AdoptItems(const std::vector<Ref<IInterface>>&) {}

void TBaseList::BeforeInsert(const Ref<IInterface>&, int) {}

void TBaseList::AfterInsert(const Ref<IInterface>& item, int index) {
    metadata_.insert(metadata_.begin() + index, CreateMetadata());
    // One subscription per object, however often the list holds it.
    if (auto* observable = CachedCast<IObservable>(item.get()); observable && MessageQueue()) {
        if (++observed_[Identity(item)] == 1) {
            MessageQueue()->Subscribe(observable);
        }
    }
}

void TBaseList::BeforeDelete(int, bool, bool&) {}

void TBaseList::AfterDelete(const Ref<IInterface>& item, int index, bool) {
    metadata_.erase(metadata_.begin() + index);
    // Unsubscribing drops every registration of the queue: only once no entry is left.
    if (auto* observable = CachedCast<IObservable>(item.get()); observable && MessageQueue()) {
        auto it = observed_.find(Identity(item));
        if (it != observed_.end() && --it->second == 0) {
            observed_.erase(it);
            MessageQueue()->Unsubscribe(observable);
        }
    }
}

void TBaseList::BeforeMove(const Ref<IInterface>&, int, int) {}

void TBaseList::AfterMove(const Ref<IInterface>&, int oldIndex, int newIndex) {
    auto m = std::move(metadata_[static_cast<std::size_t>(oldIndex)]);
    metadata_.erase(metadata_.begin() + oldIndex);
    metadata_.insert(metadata_.begin() + newIndex, std::move(m));
}

void TBaseList::AddItemsFrom(const Ref<IBaseList>&, const std::vector<Ref<IInterface>>& items) {
    for (const Ref<IInterface>& item : items) {
        Add(item);
    }
}

std::vector<Ref<IInterface>> TBaseList::ItemsOf(const Ref<IBaseList>& list) {
    std::vector<Ref<IInterface>> items;
    if (!list) {
        return items;
    }
    list->BeginRead();
    // Our own lists hand over their items in one copy, not one locked call per item.
    if (auto* own = CachedCast<TBaseList>(list.get())) {
        try {
            items = own->items_;
        } catch (...) {
            list->EndRead();
            throw;
        }
        list->EndRead();
        return items;
    }
    try {
        int n = list->GetCount();
        items.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            items.push_back(list->GetListItem(i));
        }
    } catch (...) {
        list->EndRead();
        throw;
    }
    list->EndRead();
    return items;
}

void TBaseList::ReadItems(const Ref<IBaseList>& list,
                          const std::function<void(const std::vector<Ref<IInterface>>&)>& read) {
    if (!list) {
        read({});
        return;
    }
    auto* own = CachedCast<TBaseList>(list.get());
    if (!own) {
        read(ItemsOf(list));
        return;
    }
    list->BeginRead();
    try {
        read(own->items_);
    } catch (...) {
        list->EndRead();
        throw;
    }
    list->EndRead();
}

void TBaseList::CheckIndex(int index, int limit) const {
    if (index < 0 || index >= limit) {
        throw EListError(Format("List index out of bounds (%d)", index));
    }
}

TBaseListItemMetadata* TBaseList::GetMetadata(int index) const {
    CheckIndex(index, static_cast<int>(metadata_.size()));
    return metadata_[static_cast<std::size_t>(index)].get();
}

int TBaseList::GetCount() {
    ReadScope scope(*this);
    return static_cast<int>(items_.size());
}

Ref<IInterface> TBaseList::GetListItem(int iIndex) {
    ReadScope scope(*this);
    CheckIndex(iIndex, static_cast<int>(items_.size()));
    return items_[static_cast<std::size_t>(iIndex)];
}

int TBaseList::IndexOf(const Ref<IInterface>& iItem) {
    const void* id = Identity(iItem);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (Identity(items_[i]) == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Ref<IInterface> TBaseList::FindItemByGUID(const TGUID& iGUID, int iIndex) {
    {
        ReadScope scope(*this);
        int count = 0;
        for (const Ref<IInterface>& item : items_) {
            if (SupportsInterface(item.get(), iGUID) && count++ == iIndex) {
                return item;
            }
        }
    }
    throw EListError("No such item");
}

int TBaseList::Add(const Ref<IInterface>& iItem) {
    AdoptItems({iItem});
    UpdateScope update(*this);
    int index = static_cast<int>(items_.size());
    BeforeInsert(iItem, index);
    items_.push_back(iItem);
    AfterInsert(iItem, index);
    SetAllChanged();
    update.End();
    return index;
}

void TBaseList::Insert(int iIndex, const Ref<IInterface>& iItem) {
    // An item that cannot go in keeps the lock it has.
    if (iIndex >= 0 && iIndex <= GetCount()) {
        AdoptItems({iItem});
    }
    UpdateScope update(*this);
    CheckIndex(iIndex, static_cast<int>(items_.size()) + 1);
    BeforeInsert(iItem, iIndex);
    items_.insert(items_.begin() + iIndex, iItem);
    AfterInsert(iItem, iIndex);
    SetAllChanged();
    update.End();
}

void TBaseList::Move(int oldIndex, int newIndex) {
    UpdateScope update(*this);
    CheckIndex(oldIndex, static_cast<int>(items_.size()));
    // Counted in the list without the item.
    CheckIndex(newIndex, static_cast<int>(items_.size()));
    Ref<IInterface> item = items_[static_cast<std::size_t>(oldIndex)];
    BeforeMove(item, oldIndex, newIndex);
    items_.erase(items_.begin() + oldIndex);
    items_.insert(items_.begin() + newIndex, item);
    AfterMove(item, oldIndex, newIndex);
    SetAllChanged();
    update.End();
}

Ref<IInterface> TBaseList::TakeItem(int index) {
    Ref<IInterface> item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    removed_.push_back(item);
    return item;
}

bool TBaseList::Delete(int iIndex) {
    UpdateScope update(*this);
    CheckIndex(iIndex, static_cast<int>(items_.size()));
    bool allow = true;
    if (!Destroying()) {
        BeforeDelete(iIndex, false, allow);
    }
    if (allow) {
        Ref<IInterface> item = TakeItem(iIndex);
        if (!Destroying()) {
            AfterDelete(item, iIndex, false);
        }
    }
    // A refused deletion is published as well.
    SetAllChanged();
    update.End();
    return allow;
}

void TBaseList::Remove(const Ref<IInterface>& iItem) {
    UpdateScope update(*this);
    const void* id = Identity(iItem);
    int i = 0;
    while (i < static_cast<int>(items_.size())) {
        if (Identity(items_[static_cast<std::size_t>(i)]) == id && Delete(i)) {
            continue;
        }
        ++i;
    }
    update.End();
}

void TBaseList::Clear() {
    UpdateScope update(*this);
    const std::size_t before = items_.size();
    // The walk asks each item in turn, with the items that stayed before it. The items not yet
    // asked wait outside the list and join it one at a time at its end, where an allowed
    // deletion takes them out again at no cost: taking each from the front would move all that
    // follow it, a time that grows with the square of the list. Room for all is taken first, so
    // nothing fails half-way for want of memory.
    std::vector<Ref<IInterface>> waiting;
    std::vector<std::unique_ptr<TBaseListItemMetadata>> waitingMetadata;
    waiting.reserve(before);
    waitingMetadata.reserve(before);
    removed_.reserve(removed_.size() + before);
    waiting.swap(items_);
    waitingMetadata.swap(metadata_);
    std::size_t next = 0;
    try {
        for (; next < waiting.size(); ++next) {
            items_.push_back(std::move(waiting[next]));
            metadata_.push_back(std::move(waitingMetadata[next]));
            const int i = static_cast<int>(items_.size()) - 1;
            bool allow = true;
            if (!Destroying()) {
                BeforeDelete(i, true, allow);
            }
            if (!allow) {
                continue;
            }
            Ref<IInterface> item = TakeItem(i);
            if (!Destroying()) {
                AfterDelete(item, i, true);
            }
        }
    } catch (...) {
        // A failing hook leaves the items it did not reach in the list, after those that stayed.
        for (++next; next < waiting.size(); ++next) {
            items_.push_back(std::move(waiting[next]));
            metadata_.push_back(std::move(waitingMetadata[next]));
        }
        if (items_.size() != before) {
            SetAllChanged();
        }
        throw;
    }
    if (items_.size() != before) {
        SetAllChanged();
    }
    update.End();
}

void TBaseList::Assign(const Ref<IBaseList>& iValue) {
    const bool same = SameObject(iValue, static_cast<IBaseList*>(this));
    // Read before this list is locked: no two list locks are held together.
    const std::vector<Ref<IInterface>> items = same ? std::vector<Ref<IInterface>>() : ItemsOf(iValue);
    AdoptItems(items);
    UpdateScope update(*this);
    if (!same) {
        Clear();
        AddItemsFrom(iValue, items);
    }
    update.End();
}

void TBaseList::Append(const Ref<IBaseList>& iValue) {
    // Read before this list is locked: no two list locks are held together.
    std::vector<Ref<IInterface>> items = ItemsOf(iValue);
    AdoptItems(items);
    UpdateScope update(*this);
    for (const Ref<IInterface>& item : items) {
        Add(item);
    }
    update.End();
}

void TBaseList::InsertList(int iIndex, const Ref<IBaseList>& iValue) {
    std::vector<Ref<IInterface>> items = ItemsOf(iValue);
    if (iIndex >= 0 && iIndex <= GetCount()) {
        AdoptItems(items);
    }
    UpdateScope update(*this);
    for (const Ref<IInterface>& item : items) {
        Insert(iIndex++, item);
    }
    update.End();
}

void TBaseList::Sync(const Ref<IBaseList>& iValue) {
    const std::vector<Ref<IInterface>> b = ItemsOf(iValue);
    UpdateScope update(*this);

    std::vector<const void*> aIds;
    std::vector<const void*> bIds;
    aIds.reserve(items_.size());
    bIds.reserve(b.size());
    for (const Ref<IInterface>& item : items_) {
        aIds.push_back(Identity(item));
    }
    for (const Ref<IInterface>& item : b) {
        bIds.push_back(Identity(item));
    }
    std::vector<const void*> common;
    LongestCommonSubsequence(aIds, bIds, common);

    // Own items not in the common part go. One whose deletion is refused stays where it is.
    std::vector<const void*> refused;
    std::size_t c = 0;
    int i = 0;
    while (i < static_cast<int>(items_.size())) {
        const void* id = Identity(items_[static_cast<std::size_t>(i)]);
        if (c < common.size() && id == common[c]) {
            ++c;
            ++i;
        } else if (Delete(i)) {
            continue;
        } else {
            refused.push_back(id);
            ++i;
        }
    }

    // Which elements of B are already in the list: the common part (matched in order), and
    // for each refused item the first unmatched occurrence of the same object.
    std::vector<char> present(b.size(), 0);
    std::vector<char> inCommon(b.size(), 0);
    c = 0;
    for (std::size_t j = 0; j < b.size() && c < common.size(); ++j) {
        if (bIds[j] == common[c]) {
            present[j] = inCommon[j] = 1;
            ++c;
        }
    }
    for (const void* id : refused) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            if (!present[j] && bIds[j] == id) {
                present[j] = 1;
                break;
            }
        }
    }

    // Insert the rest of B in its order; positions come from the live list, so refused
    // items that stayed do not shift what follows them.
    int position = 0;
    c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (inCommon[j]) {
            while (Identity(items_[static_cast<std::size_t>(position)]) != common[c]) {
                ++position;
            }
            ++position;
            ++c;
        } else if (!present[j]) {
            Insert(position++, b[j]);
        }
    }
    update.End();
}

void AddInOneUpdate(IBaseList& list, const std::vector<Ref<IInterface>>& items) {
    if (auto* own = CachedCast<TBaseList>(&list)) {
        own->AdoptItems(items);
    }
    UpdateScope update(list);
    for (const Ref<IInterface>& item : items) {
        list.Add(item);
    }
    update.End();
}

} // namespace ondavera
