#pragma once

#include "core/lists/base_list.h"
#include "core/object/interface_id.h"
#include "core/log/log_entry.h"
#include "core/log/log_interface.h"
#include "core/object/shared_types.h"
#include "core/text/time_value.h"
#include "core/object/update_object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondavera {

class ILogger;
class IPlaylistItem;

// The configured log interfaces, in the order of their settings sections.
class ILogInterfaceList : public virtual IBaseList {
public:
    virtual Ref<ILogInterface> GetItem(int iIndex) = 0;
    // Creates and appends the interface of every section "LogInterface" + n of category
    // "logging" (n from 0) up to the first one without a "Type".
    virtual void LoadConfig() = 0;
    // Interface n saves itself in section "LogInterface" + n; the section one past the last
    // is erased, so that loading stops there.
    virtual void SaveConfig() = 0;
};
ONDAVERA_INTERFACE(ILogInterfaceList, "{E6AEB200-EAA1-44CE-AADE-36952DD1E384}")

class TLogger;

class TLogInterfaceList final : public TBaseList, public virtual ILogInterfaceList {
public:
    explicit TLogInterfaceList(IInstanceData* instance);

    Ref<ILogInterface> GetItem(int iIndex) override;
    // Interfaces are created and configured without holding the list's lock; one that
    // cannot be created is reported to the system log and left out.
    void LoadConfig() override;
    // The interfaces save themselves outside the list's lock (theirs ranks outermost).
    void SaveConfig() override;

    // The owning logger (it clears it before it goes): creation errors are reported to it,
    // and an interface that leaves the list leaves its deliveries. Without one errors go to
    // the instance's logger.
    void SetLogger(TLogger* logger) { logger_ = logger; }

protected:
    Ref<IInterface> CreateOfSameClass() override;
    // Once the outermost change has released the lock, every interface that left the list
    // has been served what was queued for it, and is called no more.
    void Unlock() override;

private:
    void Report(const std::string& text);
    TLogger* logger_ = nullptr;
};

// The program's single record of what happened: the system log and the play log.
class ILogger : public virtual IUpdateObject {
public:
    virtual Ref<ILogInterfaceList> GetLogInterfaces() = 0;
    virtual Ref<ILogEntryList> GetEntries() = 0;
    virtual void LoadConfig() = 0;
    // The play log of an item that started or stopped sounding. Any thread, holding no lock
    // of a playlist, player or source: the item's texts are read before the logger's lock.
    virtual void StartLog(const Ref<IPlaylistItem>& iItem) = 0;
    virtual void StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) = 0;
    // Any thread.
    virtual void SystemLog(TLogCategory iCategory, const std::string& iMessage) = 0;
    // Stored and reported only; logging does not consult it.
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
};
ONDAVERA_INTERFACE(ILogger, "{319C7CA4-3F0F-48A9-906C-5C96E48B32A0}")

// Each logging call is one update under the logger's lock: the entry (serial numbers from
// 1, in the order of the entry list), "LOGGER_SYSTEMLOG", the line of the system log file
// and, at the end of the update, "LOGGER_CHANGE". The log interfaces are served afterwards,
// each on a delivery thread of its own, in call order (see ILogInterface), so no caller
// waits for a peer, the interfaces never run under the logger's lock and a hung interface
// holds back only itself. What waits for one interface is bounded: beyond the bound its
// deliveries are dropped, and once it answers again the number dropped is reported in the
// system log.
class TLogger final : public TUpdateObject, public virtual ILogger {
public:
    static constexpr int DefaultDeliveryCapacity = 4096;

    // Reads the system log file name and its categories (category "Ondavera", section
    // "SystemLogFile"). Until the instance exists the time comes from `instance`'s FakeNow
    // (the clock alone without an instance). `deliveryCapacity`: deliveries that may wait
    // for one interface.
    explicit TLogger(IInstanceData* instance, int entryCapacity = TLogEntryList::DefaultCapacity,
                     int deliveryCapacity = DefaultDeliveryCapacity);
    ~TLogger() override;

    Ref<ILogInterfaceList> GetLogInterfaces() override;
    Ref<ILogEntryList> GetEntries() override;
    void LoadConfig() override;
    void StartLog(const Ref<IPlaylistItem>& iItem) override;
    void StopLog(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration) override;
    void SystemLog(TLogCategory iCategory, const std::string& iMessage) override;
    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;

    // StartLog and StopLog with the item's summary and XML text already read.
    void LogItemStart(const Ref<IPlaylistItem>& iItem, const std::string& iSummary, const std::string& iXML);
    void LogItemStop(const Ref<IPlaylistItem>& iItem, TTimeValue iDuration, const std::string& iSummary,
                     const std::string& iXML);

    void AfterConstruction() override;

protected:
    void NotifyChanges() override;

private:
    friend class TLogInterfaceList;
    struct TDelivery;
    struct TLane;
    static void RunLane(const std::shared_ptr<TLane>& lane);
    static void Serve(TLane& lane, TDelivery& delivery);
    static void StopLane(TLane& lane);

    // Inside an update.
    void AddEntry(TLogCategory category, const std::string& text);
    void WriteToFile(TLogCategory category, const std::string& message, TDateTime fakeNow);
    void Deliver(const TDelivery& delivery);
    // Ends the lanes of the interfaces that are no longer in the list, after what was
    // queued for them; holding no lock.
    void RetireLanes();

    Ref<TLogInterfaceList> interfaces_;
    Ref<TLogEntryList> entries_;
    bool enabled_ = false;
    std::string fileName_;
    TLogCategories fileCategories_;
    // The expanded file name last refused as no regular file (reported once).
    std::string refusedFileName_;
    // Under the logger's lock, so serial order is the order of the entry list.
    std::uint32_t nextSerial_ = 1;
    const std::size_t deliveryCapacity_;
    // One per interface in the list. Taken under the logger's lock; the lanes are found and
    // filled in one step, so a lane that is retired has received all it ever will.
    std::mutex lanesMutex_;
    std::vector<std::shared_ptr<TLane>> lanes_;
};

} // namespace ondavera
