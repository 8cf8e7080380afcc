#pragma once

#include "core/platform/clock.h"
#include "core/object/interface_id.h"
#include "core/lists/persistent_list.h"
#include "core/object/shared_types.h"
#include "playlist/actions/action_list.h"

#include <atomic>
#include <thread>

namespace ondavera {

// One entry of a playlist's timetable: when its action list is due, and in which mode.
class IEventListItem : public virtual IPersistentListItem {
public:
    virtual int GetYear() = 0;
    virtual void SetYear(int iValue) = 0;
    virtual TSetOfByte GetMonth() = 0;
    virtual void SetMonth(const TSetOfByte& iValue) = 0;
    virtual TSetOfByte GetDay() = 0;
    virtual void SetDay(const TSetOfByte& iValue) = 0;
    virtual TSetOfByte GetWeekday() = 0;
    virtual void SetWeekday(const TSetOfByte& iValue) = 0;
    virtual TSetOfByte GetHour() = 0;
    virtual void SetHour(const TSetOfByte& iValue) = 0;
    virtual TSetOfByte GetMinute() = 0;
    virtual void SetMinute(const TSetOfByte& iValue) = 0;
    virtual TSetOfByte GetSecond() = 0;
    virtual void SetSecond(const TSetOfByte& iValue) = 0;
    virtual bool GetExpires() = 0;
    virtual void SetExpires(bool iValue) = 0;
    virtual TDateTime GetExpiration() = 0;
    virtual void SetExpiration(TDateTime iValue) = 0;
    virtual TDateTime GetLastExecution() = 0;
    virtual void SetLastExecution(TDateTime iValue) = 0;
    // The event's own list: editing it edits the event.
    virtual Ref<IActionList> GetActionList() = 0;
    virtual std::string GetDescription() = 0;
    virtual void SetDescription(const std::string& iValue) = 0;
    // -1 when the event is never due.
    virtual TDateTime GetNextExecution() = 0;
    virtual bool GetRunInAutomation() = 0;
    virtual void SetRunInAutomation(bool iValue) = 0;
    virtual bool GetRunInAssist() = 0;
    virtual void SetRunInAssist(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IEventListItem, "{5402B57F-BB8C-403E-8B7D-454C854A0E88}")

// When an event may run. Weekday 1 is Monday.
struct TEventSchedule {
    int year = 0;
    TSetOfByte month;
    TSetOfByte day;
    TSetOfByte weekday;
    TSetOfByte hour;
    TSetOfByte minute;
    TSetOfByte second;
    bool expires = false;
    TDateTime expiration;
};

// The first moment strictly after the second of `now` at which the schedule is due; -1
// when there is none within 36525 days. Hours above 23 and minutes or seconds above 59
// are skipped; an occurrence at or after the expiration does not count.
TDateTime NextEventExecution(const TEventSchedule& schedule, TDateTime now);

class TEventListItem : public TPersistentListItem, public virtual IEventListItem {
public:
    explicit TEventListItem(IInstanceData* instance);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEventListItem)

    int GetYear() override;
    void SetYear(int iValue) override;
    TSetOfByte GetMonth() override;
    void SetMonth(const TSetOfByte& iValue) override;
    TSetOfByte GetDay() override;
    void SetDay(const TSetOfByte& iValue) override;
    TSetOfByte GetWeekday() override;
    void SetWeekday(const TSetOfByte& iValue) override;
    TSetOfByte GetHour() override;
    void SetHour(const TSetOfByte& iValue) override;
    TSetOfByte GetMinute() override;
    void SetMinute(const TSetOfByte& iValue) override;
    TSetOfByte GetSecond() override;
    void SetSecond(const TSetOfByte& iValue) override;
    bool GetExpires() override;
    void SetExpires(bool iValue) override;
    TDateTime GetExpiration() override;
    void SetExpiration(TDateTime iValue) override;
    TDateTime GetLastExecution() override;
    void SetLastExecution(TDateTime iValue) override;
    Ref<IActionList> GetActionList() override { return actionList_; }
    std::string GetDescription() override;
    void SetDescription(const std::string& iValue) override;
    TDateTime GetNextExecution() override;
    bool GetRunInAutomation() override;
    void SetRunInAutomation(bool iValue) override;
    bool GetRunInAssist() override;
    void SetRunInAssist(bool iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    // Recomputes the next execution whenever the event changed or was forced.
    void DoUpdate() override;

private:
    void LogWarning(const std::string& text);

    TEventSchedule schedule_;
    TDateTime lastExecution_;
    std::string description_;
    Ref<IActionList> actionList_;
    TDateTime nextExecution_{-1};
    bool runInAutomation_ = true;
    bool runInAssist_ = false;
};

class IEventList : public virtual IPersistentList {
public:
    virtual Ref<IEventListItem> GetItem(int iIndex) = 0;
    virtual TDateTime GetNextExecution() = 0;
    virtual Ref<IEventListItem> GetNextItem() = 0;
    virtual Ref<IEventListItem> GetNextItemAssist() = 0;
    virtual Ref<IEventListItem> GetNextItemAutomation() = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
};
ONDAVERA_INTERFACE(IEventList, "{B34BB4C4-FDEB-4EEA-9AFD-ABEE4CEA6FE0}")

// A playlist's timetable. A thread of its own looks every 100 ms of the clock service
// whether the next event is due and then posts "EVENTLIST_EVENT" (event ID, False); the
// list runs no actions itself.
class TEventList : public TPersistentList, public virtual IEventList {
public:
    explicit TEventList(IInstanceData* instance);
    ~TEventList() override;
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TEventList)

    Ref<IEventListItem> GetItem(int iIndex) override;
    TDateTime GetNextExecution() override;
    Ref<IEventListItem> GetNextItem() override;
    Ref<IEventListItem> GetNextItemAssist() override;
    Ref<IEventListItem> GetNextItemAutomation() override;
    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;

    // Every child element becomes an event, whatever its name.
    void LoadFromXML(const Ref<IXMLNode>& iXML) override;
    // The document element itself when it is "EventList", otherwise its "EventList"
    // children in order (the last wins). A file that fails to load leaves the list as it was.
    void LoadFromFile(const std::string& iFilename) override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    std::string GetListNodeName() override { return "EventList"; }
    TGUID GetListGUID() override { return InterfaceTraits<IEventList>::iid; }
    TGUID GetItemGUID() override { return InterfaceTraits<IEventListItem>::iid; }
    Ref<IPersistentListItem> CreateItem(const TFactoryClassList& classes,
                                        const std::string& classID) override;
    void AfterInsert(const Ref<IInterface>& item, int index) override;
    void AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) override;
    void DoUpdate() override;
    void NotifyChanges() override;

private:
    void Recalculate();
    void Run();
    void Tick();
    void StopThread();

    bool enabled_ = true;
    TDateTime nextExecution_{-1};
    Ref<IEventListItem> nextItem_;
    Ref<IEventListItem> nextItemAssist_;
    Ref<IEventListItem> nextItemAutomation_;
    TClockWaiter waiter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace ondavera
