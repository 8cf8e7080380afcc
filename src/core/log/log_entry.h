#pragma once

#include "core/lists/base_list.h"
#include "core/text/datetime.h"
#include "core/object/interface_id.h"
#include "core/object/shared_types.h"

#include <array>
#include <cstdint>
#include <string>

namespace ondavera {

// One entry of the system log.
class ILogEntry : public virtual IInterface {
public:
    virtual std::uint32_t GetSerial() = 0;
    virtual TDateTime GetTime() = 0;
    virtual TLogCategory GetCategory() = 0;
    virtual std::string GetSender() = 0;
    virtual std::string GetMessage() = 0;
};
ONDAVERA_INTERFACE(ILogEntry, "{5C5EFDBC-F00B-4C21-B990-C81B7EB37DB5}")

// Immutable once created, so it needs no lock.
class TLogEntry final : public TInterfacedObject, public virtual ILogEntry {
public:
    TLogEntry(std::uint32_t serial, TDateTime time, TLogCategory category, std::string sender,
              std::string message);

    std::uint32_t GetSerial() override { return serial_; }
    TDateTime GetTime() override { return time_; }
    TLogCategory GetCategory() override { return category_; }
    std::string GetSender() override { return sender_; }
    std::string GetMessage() override { return message_; }

private:
    const std::uint32_t serial_;
    const TDateTime time_;
    const TLogCategory category_;
    const std::string sender_;
    const std::string message_;
};

// The entries of the system log, oldest first.
class ILogEntryList : public virtual IBaseList {
public:
    virtual Ref<ILogEntry> GetItem(int iIndex) = 0;
    // Entries of the category added since the list was created (also those the bound has
    // dropped since).
    virtual int GetEntryCount(TLogCategory iCategory) = 0;
};
ONDAVERA_INTERFACE(ILogEntryList, "{5A142FDA-D640-47C0-9155-C73AA50CB138}")

// Keeps at most `capacity` entries: a program that runs for months would otherwise keep
// every line it ever logged. Adding to a full list drops the oldest entry in the same update.
class TLogEntryList final : public TBaseList, public virtual ILogEntryList {
public:
    static constexpr int DefaultCapacity = 10000;

    explicit TLogEntryList(IInstanceData* instance, int capacity = DefaultCapacity);

    Ref<ILogEntry> GetItem(int iIndex) override;
    int GetEntryCount(TLogCategory iCategory) override;
    int GetCapacity() const { return capacity_; }

protected:
    Ref<IInterface> CreateOfSameClass() override;
    void AfterInsert(const Ref<IInterface>& item, int index) override;

private:
    static constexpr int CategoryCount = lcUnknown + 1;
    const int capacity_;
    // Under the list's lock.
    std::array<int, CategoryCount> counts_{};
};

} // namespace ondavera
