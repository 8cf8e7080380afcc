#pragma once

#include "core/object/interface_id.h"
#include "core/object/update_object.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ondavera {

// Per-item state that a particular list keeps beside each of its items.
class TBaseListItemMetadata {
public:
    virtual ~TBaseListItemMetadata() = default;
};

// An ordered list of interface references that is itself a model object: every change is
// one update that publishes "LIST_CHANGE".
class IBaseList : public virtual IUpdateObject {
public:
    // A new empty list of the same class on the same instance.
    virtual Ref<IBaseList> CreateEmpty() = 0;
    virtual int GetCount() = 0;
    virtual int Add(const Ref<IInterface>& iItem) = 0;
    virtual void Insert(int iIndex, const Ref<IInterface>& iItem) = 0;
    virtual void Move(int oldIndex, int newIndex) = 0;
    // False when the list refused the deletion.
    virtual bool Delete(int iIndex) = 0;
    // Deletes every occurrence of the object.
    virtual void Remove(const Ref<IInterface>& iItem) = 0;
    virtual void Clear() = 0;
    virtual void Assign(const Ref<IBaseList>& iValue) = 0;
    virtual void Append(const Ref<IBaseList>& iValue) = 0;
    virtual void InsertList(int iIndex, const Ref<IBaseList>& iValue) = 0;
    // Makes the list hold the items of `iValue` in its order, keeping as many of its own
    // references (and their metadata) as it can.
    virtual void Sync(const Ref<IBaseList>& iValue) = 0;
    // The first position of the object; -1 when absent. Takes no lock.
    virtual int IndexOf(const Ref<IInterface>& iItem) = 0;
    virtual Ref<IInterface> GetListItem(int iIndex) = 0;
    // The iIndex-th item (from 0) that implements the interface `iGUID`; EListError
    // "No such item" when there are not that many.
    virtual Ref<IInterface> FindItemByGUID(const TGUID& iGUID, int iIndex) = 0;
};
ONDAVERA_INTERFACE(IBaseList, "{B8EEB016-F9C8-4F8A-8175-A55202865C00}")

// The class's virtual constructor: a new object of exactly this class on the same instance.
#define ONDAVERA_VIRTUAL_CONSTRUCTOR(T)                                                                      \
    Ref<IInterface> CreateOfSameClass() override {                                                           \
        return Ref<IInterface>(MakeRef<T>(Instance()));                                                      \
    }

class TBaseList : public TUpdateObject, public virtual IBaseList {
public:
    TBaseList(IInstanceData* instance, TLockRank rank);
    ~TBaseList() override;

    Ref<IBaseList> CreateEmpty() override;
    int GetCount() override;
    int Add(const Ref<IInterface>& iItem) override;
    void Insert(int iIndex, const Ref<IInterface>& iItem) override;
    void Move(int oldIndex, int newIndex) override;
    bool Delete(int iIndex) override;
    void Remove(const Ref<IInterface>& iItem) override;
    void Clear() override;
    void Assign(const Ref<IBaseList>& iValue) override;
    void Append(const Ref<IBaseList>& iValue) override;
    void InsertList(int iIndex, const Ref<IBaseList>& iValue) override;
    void Sync(const Ref<IBaseList>& iValue) override;
    int IndexOf(const Ref<IInterface>& iItem) override;
    Ref<IInterface> GetListItem(int iIndex) override;
    Ref<IInterface> FindItemByGUID(const TGUID& iGUID, int iIndex) override;

    // The metadata of the item at `index`; the caller holds the list's lock.
    TBaseListItemMetadata* GetMetadata(int index) const;

    // Called before `items` join the list, before it is locked for them: a list whose items
    // share its lock hands it to them here. Handed over under this lock, an item still held by
    // another list would have that list's lock waited for under this one, while a thread that
    // holds the other list may wait for this lock through an item already handed over.
    virtual void AdoptItems(const std::vector<Ref<IInterface>>& items);

    void AfterConstruction() override;

    // The items of a list, read under its read lock.
    static std::vector<Ref<IInterface>> ItemsOf(const Ref<IBaseList>& list);
    // Hands the items of a list to `read` under its read lock; our own lists without a copy,
    // so a reader that needs a few of many items pays for no reference counts.
    static void ReadItems(const Ref<IBaseList>& list,
                          const std::function<void(const std::vector<Ref<IInterface>>&)>& read);

protected:
    // Virtual constructor; descendants declare it with ONDAVERA_VIRTUAL_CONSTRUCTOR.
    virtual Ref<IInterface> CreateOfSameClass();

    // A new metadata object of the list's metadata class.
    virtual std::unique_ptr<TBaseListItemMetadata> CreateMetadata();
    virtual void BeforeInsert(const Ref<IInterface>& item, int index);
    // Inserts the metadata and subscribes the list to an observable item.
    virtual void AfterInsert(const Ref<IInterface>& item, int index);
    // Set `allow` false to refuse.
    virtual void BeforeDelete(int index, bool fromClear, bool& allow);
    // Deletes the metadata and unsubscribes from an observable item.
    virtual void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear);
    virtual void BeforeMove(const Ref<IInterface>& item, int oldIndex, int newIndex);
    // Moves the metadata the same way.
    virtual void AfterMove(const Ref<IInterface>& item, int oldIndex, int newIndex);
    // Adds `items`, in order: the items of `list`, read before this list was locked, so
    // that two lists assigned to each other from two threads cannot deadlock.
    virtual void AddItemsFrom(const Ref<IBaseList>& list, const std::vector<Ref<IInterface>>& items);

    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void NotifyChanges() override;
    void Unlock() override;

    // Every structural change sets all change flags.
    void SetAllChanged() { AddChangeFlags(0xFFFFFFFFu); }
    // Direct access for descendants, under the list's lock.
    const std::vector<Ref<IInterface>>& Items() const { return items_; }

private:
    void CheckIndex(int index, int limit) const;
    // Removes the item and its metadata; the reference is released after the update.
    Ref<IInterface> TakeItem(int index);

    std::vector<Ref<IInterface>> items_;
    std::vector<std::unique_ptr<TBaseListItemMetadata>> metadata_;
    // Items that left the list during the current update. They are released once the
    // lock is given back: an item's last release deletes its queue, which may wait for a
    // delivery that needs this lock.
    std::vector<Ref<IInterface>> removed_;
    // How many entries hold each observed object; the list's queue stays subscribed to the
    // object while any does.
    std::unordered_map<const void*, int> observed_;
    TMessageHandle queueHandle_ = 0;
};

// Adds the items in order in one update of the list: its change hook runs once.
void AddInOneUpdate(IBaseList& list, const std::vector<Ref<IInterface>>& items);

} // namespace ondavera
