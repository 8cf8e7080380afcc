/*
 * Keeps the modules an instance has loaded and the clients that announce themselves to it. The
 * module list is a bounds-checked vector without a lock, while the client list guards two vectors,
 * weak and strong, with one mutex. Apart from the two plain additions, its operations first call
 * Prune, which drops dead weak entries and collects references to the live ones. Counts and
 * indexes are therefore taken after that clean-up and can shrink from one call to the next.
 */
#include "core/instance/module.h"

#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/platform/translate.h"

#include <algorithm>

namespace ondavera {

namespace {

[[noreturn]] void RaiseIndex(int index) {
    throw EListError(Format("List index out of bounds (%d)", index));
}

} // namespace

TBaseModule::TBaseModule(IInstanceData* instance)
    : TUpdateObject(instance, TLockRank::Engine), moduleInstance_(instance) {}

std::string TBaseModule::GetDescription() {
    return ClassName();
}

std::string TBaseModule::GetAuthor() {
    return "The Ondavera developers";
}

std::string TBaseModule::GetVersion() {
    return Translate("built-in");
}

void TBaseModule::Finalize() {
    // The release store pairs with the acquire load in ModuleInstance: a thread that reads null
    // also sees what was written before this call.
    moduleInstance_.store(nullptr, std::memory_order_release);
}

void TModuleList::Add(const Ref<IModule>& iModule) {
    items_.push_back(iModule);
}

int TModuleList::GetCount() {
    return static_cast<int>(items_.size());
}

Ref<IModule> TModuleList::GetItem(int iIndex) {
    if (iIndex < 0 || iIndex >= GetCount()) {
        RaiseIndex(iIndex);
    }
    return items_[static_cast<std::size_t>(iIndex)];
}

// An entry without a weak reference is judged by its raw pointer alone, so Prune cannot notice
// that such an object has gone. Its owner must call Remove before freeing it, or the next Prune
// takes a reference on freed memory.
Ref<IInterface> TClientList::TWeakEntry::Lock() const {
    if (!weak.Empty()) {
        return weak.Lock();
    }
    return Ref<IInterface>(raw);
}

TClientList::TWeakEntry TClientList::MakeWeak(const Ref<IInterface>& intf) {
    TWeakEntry entry;
    entry.raw = intf.get();
    entry.weak = WeakRef<IInterface>(intf.get());
    entry.identity = intf ? dynamic_cast<const void*>(intf.get()) : nullptr;
    return entry;
}

// The references taken to test the weak clients are handed to `hold`, which the caller
// releases after the lock: a client whose last reference goes there may remove itself.
void TClientList::Prune(std::vector<Ref<IInterface>>& hold) {
    // Survivors keep their order, so after the call hold[i], if `hold` came in empty, is the live
    // object of weak_[i]. GetItem and CloneStrong depend on this match.
    std::erase_if(weak_, [&](const TWeakEntry& entry) {
        Ref<IInterface> live = entry.Lock();
        if (!live) {
            return true;
        }
        hold.push_back(std::move(live));
        return false;
    });
}

int TClientList::GetCount() {
    // Declared before the guard so that it is destroyed after the unlock. The mutex is not
    // recursive: a client that ends here and calls Remove would otherwise deadlock.
    std::vector<Ref<IInterface>> hold;
    std::lock_guard lock(mutex_);
    Prune(hold);
    return static_cast<int>(weak_.size() + strong_.size());
}

void TClientList::Add(const Ref<IInterface>& intf) {
    std::lock_guard lock(mutex_);
    weak_.push_back(MakeWeak(intf));
}

void TClientList::AddStrong(const Ref<IInterface>& intf) {
    std::lock_guard lock(mutex_);
    strong_.push_back(intf);
}

void TClientList::Insert(int iIndex, const Ref<IInterface>& intf) {
    std::vector<Ref<IInterface>> hold;
    std::lock_guard lock(mutex_);
    Prune(hold);
    // The limit is the weak count after pruning: with three weak clients of which one has gone, 2
    // appends and 3 raises, however many strong clients there are.
    if (iIndex < 0 || iIndex > static_cast<int>(weak_.size())) {
        RaiseIndex(iIndex);
    }
    weak_.insert(weak_.begin() + iIndex, MakeWeak(intf));
}

void TClientList::Remove(const Ref<IInterface>& intf) {
    std::vector<Ref<IInterface>> hold;
    std::lock_guard lock(mutex_);
    Prune(hold);
    // Identity by object, not by interface pointer: the client may come through another
    // of its interfaces than the one it was added with.
    const void* target = intf ? dynamic_cast<const void*>(intf.get()) : nullptr;
    const auto weak = std::find_if(weak_.begin(), weak_.end(),
                                   [&](const TWeakEntry& entry) { return entry.identity == target; });
    if (weak != weak_.end()) {
        weak_.erase(weak);
    }
    const auto strong = std::find_if(strong_.begin(), strong_.end(),
                                     [&](const Ref<IInterface>& item) { return SameObject(item, intf); });
    if (strong != strong_.end()) {
        // Moved out rather than just erased, so that a last reference is released after the
        // unlock.
        hold.push_back(std::move(*strong));
        strong_.erase(strong);
    }
}

Ref<IInterface> TClientList::GetItem(int iIndex) {
    std::vector<Ref<IInterface>> hold;
    std::lock_guard lock(mutex_);
    Prune(hold);
    const int weakCount = static_cast<int>(weak_.size());
    if (iIndex < 0 || iIndex >= weakCount + static_cast<int>(strong_.size())) {
        RaiseIndex(iIndex);
    }
    // With two live weak and three strong clients, index 1 answers hold[1], index 3 answers
    // strong_[1], and 5 has already raised.
    if (iIndex < weakCount) {
        return hold[static_cast<std::size_t>(iIndex)];
    }
    return strong_[static_cast<std::size_t>(iIndex - weakCount)];
}

Ref<IClientList> TClientList::Clone() {
    Ref<TClientList> copy = MakeRef<TClientList>();
    std::vector<Ref<IInterface>> hold;
    std::lock_guard lock(mutex_);
    Prune(hold);
    // The copy's own mutex is not needed, as no other thread can reach it yet. Weak entries stay
    // weak in the copy; strong ones gain a reference.
    copy->weak_ = weak_;
    copy->strong_ = strong_;
    return Ref<IClientList>(copy);
}

TInterfaceList TClientList::CloneStrong() {
    std::vector<Ref<IInterface>> hold;
    TInterfaceList result;
    {
        std::lock_guard lock(mutex_);
        Prune(hold);
        result = hold;
        result.insert(result.end(), strong_.begin(), strong_.end());
    }
    return result;
}

} // namespace ondavera
