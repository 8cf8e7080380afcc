/*
 * Builds log entries and keeps them in a bounded list that also counts them by category.
 * AfterInsert handles each insertion: it counts the entry first and then trims the list from the
 * front, so the counts keep growing while the list stays at its capacity. GetEntryCount reads
 * those counts under the list's lock and answers 0 for a category out of range.
 */
#include "core/log/log_entry.h"

#include <algorithm>

namespace ondavera {

TLogEntry::TLogEntry(std::uint32_t serial, TDateTime time, TLogCategory category, std::string sender,
                     std::string message)
    : serial_(serial), time_(time), category_(category), sender_(std::move(sender)),
      message_(std::move(message)) {}

TLogEntryList::TLogEntryList(IInstanceData* instance, int capacity)
    : TBaseList(instance, TLockRank::Logger), capacity_(std::max(capacity, 1)) {}

Ref<IInterface> TLogEntryList::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TLogEntryList>(Instance(), capacity_));
}

Ref<ILogEntry> TLogEntryList::GetItem(int iIndex) {
    return Query<ILogEntry>(GetListItem(iIndex));
}

int TLogEntryList::GetEntryCount(TLogCategory iCategory) {
    if (iCategory < 0 || iCategory >= CategoryCount) {
        return 0;
    }
    ReadScope scope(*LockObject());
    return counts_[static_cast<std::size_t>(iCategory)];
}

void TLogEntryList::AfterInsert(const Ref<IInterface>& item, int index) {
    TBaseList::AfterInsert(item, index);
    // Counted on the way in, so that the counts stay "since start" when the bound drops
    // old entries.
    if (auto entry = Query<ILogEntry>(item)) {
        const TLogCategory category = entry->GetCategory();
        if (category >= 0 && category < CategoryCount) {
            ++counts_[static_cast<std::size_t>(category)];
        }
    }
    // With a capacity of 3, a fourth entry makes the size 4, and one Delete(0) brings it back to
    // 3.
    while (static_cast<int>(Items().size()) > capacity_) {
        Delete(0);
    }
}

} // namespace ondavera
