/*
 * Works out when scheduled events are next due and announces them from a background thread. An
 * event computes its next moment from its schedule in DoUpdate; the list's DoUpdate then picks the
 * earliest event overall and the earliest for assist and for automation. The thread compares the
 * overall earliest with the clock about ten times a second, sends EVENTLIST_EVENT when it is
 * reached and has the event compute its following moment. Items share the list's lock from
 * insertion to removal. The thread works on the list without owning it, so it has to be stopped
 * before the list is taken down.
 */
#include "playlist/actions/event_list.h"

#include "core/platform/debug_log.h"
#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/text/format.h"
#include "core/log/logger.h"
#include "core/text/text.h"
#include "core/platform/thread_name.h"
#include "playlist/storage/regional_format.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace ondavera {

namespace {

// Change mask with every bit set: the setters below do not tell listeners which property changed.
constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;
// About a hundred years. Rare but valid schedules need a long reach: 29 February on a given
// weekday can lie 40 years ahead when a century year without a leap day falls in between.
constexpr int kSearchDays = 36525;
// Marks "no further execution". Recalculate skips values of -1 and below, so the two have to stay
// in step.
constexpr TDateTime kNever{-1};

// Both ends are included; with first greater than last the set stays empty.
TSetOfByte Range(int first, int last) {
    TSetOfByte set;
    for (int i = first; i <= last; ++i) {
        set.set(static_cast<std::size_t>(i));
    }
    return set;
}

// The smallest member of `set` from `from` on, up to `last`; -1 when there is none.
int FirstFrom(const TSetOfByte& set, int from, int last) {
    // A negative start is raised to 0, because the cast to size_t would turn it into a huge index.
    // A start past `last` is fine and gives -1: callers pass 60 when looking beyond second 59.
    for (int v = std::max(from, 0); v <= last; ++v) {
        if (set.test(static_cast<std::size_t>(v))) {
            return v;
        }
    }
    return -1;
}

// The range check comes before the cast, so a value outside 0 to 255 counts as absent instead of
// indexing past the set.
bool Has(const TSetOfByte& set, int v) {
    return v >= 0 && v <= 255 && set.test(static_cast<std::size_t>(v));
}

// 1 = Monday ... 7 = Sunday.
int IsoWeekday(TDateTime date) {
    // DayOfWeek counts from 1 = Sunday. Sunday gives (1 + 5) % 7 + 1 = 7, Monday (2 + 5) % 7 + 1 =
    // 1 and Saturday (7 + 5) % 7 + 1 = 6.
    return (DayOfWeek(date) + 5) % 7 + 1;
}

// Day of month and weekday must both match, so day 13 with weekday 5 means Friday the 13th and not
// "the 13th or a Friday". A year of 0 or less stands for any year.
bool DateMatches(const TEventSchedule& s, double dayNumber) {
    int y = 0;
    int m = 0;
    int d = 0;
    const TDateTime date(dayNumber);
    DecodeDate(date, y, m, d);
    return Has(s.day, d) && Has(s.month, m) && Has(s.weekday, IsoWeekday(date)) &&
           (s.year <= 0 || s.year == y);
}

// Day numbers of TDateTime count from 1899-12-30, those of the calendar from 1970-01-01.
constexpr int kUnixEpochDay = 25569;

// Expects a whole day number; a fraction would be cut off. Day 25570 becomes 1970-01-02, one day
// after the epoch.
std::chrono::sys_days ToSysDays(double dayNumber) {
    return std::chrono::sys_days{std::chrono::days{static_cast<int>(dayNumber) - kUnixEpochDay}};
}

// The first day after `today`, up to the bound of the search, whose date the schedule allows;
// -1 when there is none. It walks the years, the months of the set and the days of the set,
// so that excluded months and days cost nothing: a schedule that never matches ends after one
// step per allowed day of each month of the bound.
double NextMatchingDay(const TEventSchedule& s, double today) {
    using namespace std::chrono;
    // Both vectors are filled in ascending order. The early exits in the loops below rely on that,
    // as the first match found must also be the earliest date.
    std::vector<unsigned> months;
    std::vector<unsigned> days;
    for (unsigned m = 1; m <= 12; ++m) {
        // Asks just for 1 to 12, so stray members such as 0 or 13 drop out here; the days are
        // treated the same way.
        if (s.month.test(m)) {
            months.push_back(m);
        }
    }
    for (unsigned d = 1; d <= 31; ++d) {
        if (s.day.test(d)) {
            days.push_back(d);
        }
    }
    // Without a valid weekday no date could match, and the loops would walk the whole hundred
    // years for nothing.
    if (months.empty() || days.empty() || (s.weekday & Range(1, 7)).none()) {
        return -1;
    }
    // Today is left out because the caller has already tried it.
    const sys_days first = ToSysDays(today + 1);
    const sys_days last = ToSysDays(today + kSearchDays);
    int fromYear = static_cast<int>(year_month_day{first}.year());
    int toYear = static_cast<int>(year_month_day{last}.year());
    // A fixed year shrinks the search to that year. One that has passed, or lies beyond the bound,
    // ends it at once.
    if (s.year > 0) {
        if (s.year < fromYear || s.year > toYear) {
            return -1;
        }
        fromYear = toYear = s.year;
    }
    for (int y = fromYear; y <= toYear; ++y) {
        for (unsigned m : months) {
            const year_month ym{year{y}, month{m}};
            // The name has to be qualified: the local variable `last` hides std::chrono::last.
            const unsigned monthDays = static_cast<unsigned>((ym / std::chrono::last).day());
            for (unsigned d : days) {
                // The days ascend, so once one is too large for the month the rest are too. Day 31
                // ends April here, and day 30 ends February.
                if (d > monthDays) {
                    break;
                }
                const sys_days date{ym / day{d}};
                // Skips the part of the first year that lies before the search starts.
                if (date < first) {
                    continue;
                }
                // Dates come up in ascending order, so after the first one past the bound no later
                // one can qualify.
                if (date > last) {
                    return -1;
                }
                // iso_encoding counts 1 = Monday to 7 = Sunday, the same as IsoWeekday, so today
                // and later days are judged alike.
                if (s.weekday.test(weekday{date}.iso_encoding())) {
                    return static_cast<double>(date.time_since_epoch().count() + kUnixEpochDay);
                }
            }
        }
    }
    return -1;
}

// Raises instead of falling back to a default, so a malformed Year stops the loading of the event,
// whereas a malformed Expiration is logged and passed over.
std::int32_t StrToIntStrict(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError(Format("'%s' is not a valid integer value", text));
    }
    return value;
}

} // namespace

// Returns the first moment the schedule allows in a later second than `now`, or kNever. Starting
// after the current second is what keeps an event that has just fired from being due again at
// once.
TDateTime NextEventExecution(const TEventSchedule& s, TDateTime now) {
    // The expiration itself is excluded: at that very moment the event counts as expired.
    if (s.expires && now >= s.expiration) {
        return kNever;
    }
    // An empty set means that nothing matches, not that everything does. The year is the one field
    // with a value for "any".
    if (s.month.none() || s.day.none() || s.weekday.none() || s.hour.none() || s.minute.none() ||
        s.second.none()) {
        return kNever;
    }
    // Members beyond the clock's range can never form a time: they are skipped.
    const TSetOfByte hours = s.hour & Range(0, 23);
    const TSetOfByte minutes = s.minute & Range(0, 59);
    const TSetOfByte seconds = s.second & Range(0, 59);
    if (hours.none() || minutes.none() || seconds.none()) {
        return kNever;
    }
    int h = 0;
    int n = 0;
    int sec = 0;
    int ms = 0;
    DecodeTime(now, h, n, sec, ms);
    // The date as rounded with the time: in the last half millisecond of a day both belong
    // to the next one, or the search would answer a moment of the day that has passed.
    int y = 0;
    int mo = 0;
    int d = 0;
    DecodeDate(now, y, mo, d);
    const double today = EncodeDate(y, mo, d).Value;
    // The sets are known to be non-empty and in range here, so these are valid. They are what the
    // smaller units go back to when a larger one moves on.
    const int firstHour = FirstFrom(hours, 0, 23);
    const int firstMinute = FirstFrom(minutes, 0, 59);
    const int firstSecond = FirstFrom(seconds, 0, 59);

    double day = -1;
    int rh = 0;
    int rn = 0;
    int rs = 0;
    if (DateMatches(s, today)) {
        // Searches start one past the current value. With hours 8 and 20, minutes 0 and 30, second
        // 0 and the clock at 08:30:15, no second from 16 and no minute from 31 is left, the next
        // hour is 20, and the result is 20:00:00.
        const int nextSecond = FirstFrom(seconds, sec + 1, 59);
        const int nextMinute = FirstFrom(minutes, n + 1, 59);
        const int nextHour = FirstFrom(hours, h + 1, 23);
        // The smallest step is tried first: a later second in this minute, then a later minute in
        // this hour, then a later hour. A larger unit may stay as it is only if its current value
        // is in the set.
        if (Has(hours, h) && Has(minutes, n) && nextSecond >= 0) {
            day = today, rh = h, rn = n, rs = nextSecond;
        } else if (Has(hours, h) && nextMinute >= 0) {
            day = today, rh = h, rn = nextMinute, rs = firstSecond;
        } else if (nextHour >= 0) {
            day = today, rh = nextHour, rn = firstMinute, rs = firstSecond;
        }
    }
    // Either today's date does not match or its last allowed time has passed; the next matching
    // day then starts with its first allowed time.
    if (day < 0) {
        // The following days count from the corrected clock's date, as the steps above do.
        day = NextMatchingDay(s, today);
        rh = firstHour, rn = firstMinute, rs = firstSecond;
    }
    if (day < 0) {
        return kNever;
    }
    const TDateTime result(day + EncodeTime(rh, rn, rs, 0).Value);
    // The clock may still be before the expiration while the moment found is not, so the result
    // needs a check of its own.
    if (s.expires && result >= s.expiration) {
        return kNever;
    }
    return result;
}

// ----- events --------------------------------------------------------------------------

TEventListItem::TEventListItem(IInstanceData* instance)
    : TPersistentListItem(instance, TLockRank::Playlist), actionList_(MakeRef<TActionList>(instance)) {
    // A new event is due daily at 00:00:00. The year is not set here.
    schedule_.month = Range(1, 12);
    schedule_.day = Range(1, 31);
    schedule_.weekday = Range(1, 7);
    schedule_.hour.set(0);
    schedule_.minute.set(0);
    schedule_.second.set(0);
    // The coming midnight, for instance 00:00 tomorrow when the event is created at 14:30. The
    // value has no effect on the schedule until expires is set.
    schedule_.expiration = TDateTime(std::floor(GetClock().Now().Value) + 1);
}

int TEventListItem::GetYear() {
    return GetLockedInteger(schedule_.year);
}
// Zero or a negative number lets the event run in any year, and such a year is not written to the
// XML.
void TEventListItem::SetYear(int iValue) {
    SetLockedInteger(schedule_.year, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetMonth() {
    return GetLocked(schedule_.month);
}
// The set is stored as given. Members that cannot form a date or time are ignored when the next
// execution is computed, and an empty set stops the event.
void TEventListItem::SetMonth(const TSetOfByte& iValue) {
    SetLocked(schedule_.month, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetDay() {
    return GetLocked(schedule_.day);
}
void TEventListItem::SetDay(const TSetOfByte& iValue) {
    SetLocked(schedule_.day, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetWeekday() {
    return GetLocked(schedule_.weekday);
}
void TEventListItem::SetWeekday(const TSetOfByte& iValue) {
    SetLocked(schedule_.weekday, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetHour() {
    return GetLocked(schedule_.hour);
}
void TEventListItem::SetHour(const TSetOfByte& iValue) {
    SetLocked(schedule_.hour, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetMinute() {
    return GetLocked(schedule_.minute);
}
void TEventListItem::SetMinute(const TSetOfByte& iValue) {
    SetLocked(schedule_.minute, iValue, kAllChanged);
}
TSetOfByte TEventListItem::GetSecond() {
    return GetLocked(schedule_.second);
}
void TEventListItem::SetSecond(const TSetOfByte& iValue) {
    SetLocked(schedule_.second, iValue, kAllChanged);
}
bool TEventListItem::GetExpires() {
    return GetLockedBoolean(schedule_.expires);
}
void TEventListItem::SetExpires(bool iValue) {
    SetLockedBoolean(schedule_.expires, iValue, kAllChanged);
}
TDateTime TEventListItem::GetExpiration() {
    return GetLocked(schedule_.expiration);
}
void TEventListItem::SetExpiration(TDateTime iValue) {
    SetLocked(schedule_.expiration, iValue, kAllChanged);
}
TDateTime TEventListItem::GetLastExecution() {
    return GetLocked(lastExecution_);
}
// Has no influence on the next execution, which depends on the schedule and the clock alone.
void TEventListItem::SetLastExecution(TDateTime iValue) {
    SetLocked(lastExecution_, iValue, kAllChanged);
}
std::string TEventListItem::GetDescription() {
    return GetLockedString(description_);
}
void TEventListItem::SetDescription(const std::string& iValue) {
    SetLockedString(description_, iValue, kAllChanged);
}
// Gives the result of the last DoUpdate and does not look at the clock, so the value can lie in
// the past until the event is updated again.
TDateTime TEventListItem::GetNextExecution() {
    return GetLocked(nextExecution_);
}
bool TEventListItem::GetRunInAutomation() {
    return GetLockedBoolean(runInAutomation_);
}
// This flag and RunInAssist decide whether the event can become the list's next item for that
// mode. They do not affect GetNextItem, which considers events of both kinds.
void TEventListItem::SetRunInAutomation(bool iValue) {
    SetLockedBoolean(runInAutomation_, iValue, kAllChanged);
}
bool TEventListItem::GetRunInAssist() {
    return GetLockedBoolean(runInAssist_);
}
void TEventListItem::SetRunInAssist(bool iValue) {
    SetLockedBoolean(runInAssist_, iValue, kAllChanged);
}

// Uses the instance's FakeNow where there is one, the same clock that TEventList::Tick compares
// with. Two different clocks would make events fire early or late.
void TEventListItem::DoUpdate() {
    TPersistentListItem::DoUpdate();
    const TDateTime now = Instance() ? Instance()->FakeNow() : GetClock().Now();
    nextExecution_ = NextEventExecution(schedule_, now);
}

// Reads the source through its interface, so a source that is not an event passes on just what the
// base class copies. The last execution is not taken over, and the next one is derived from the
// schedule in DoUpdate.
void TEventListItem::DoAssign(const Ref<IPersistentListItem>& source) {
    TPersistentListItem::DoAssign(source);
    Ref<IEventListItem> event = Query<IEventListItem>(source);
    if (!event) {
        return;
    }
    schedule_.year = event->GetYear();
    schedule_.month = event->GetMonth();
    schedule_.day = event->GetDay();
    schedule_.weekday = event->GetWeekday();
    schedule_.hour = event->GetHour();
    schedule_.minute = event->GetMinute();
    schedule_.second = event->GetSecond();
    description_ = event->GetDescription();
    // Fills this event's own action list instead of taking the source's reference, so the two
    // events do not end up sharing one list.
    actionList_->Copy(Query<IPersistentList>(event->GetActionList()));
    runInAutomation_ = event->GetRunInAutomation();
    runInAssist_ = event->GetRunInAssist();
    schedule_.expires = event->GetExpires();
    schedule_.expiration = event->GetExpiration();
}

// Says nothing when there is no instance or no logger, so loading also works without them.
void TEventListItem::LogWarning(const std::string& text) {
    Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
    if (logger) {
        logger->SystemLog(lcWarning, text);
    }
}

// The two flags are cleared first because they are stored by presence: a missing element means
// false. Other missing elements leave their field as it was, which for the new items made by
// TEventList::LoadFromXML is the constructor's default. Elements with unknown names are ignored.
void TEventListItem::DoLoadFromXML(const Ref<IXMLNode>& node) {
    runInAutomation_ = false;
    runInAssist_ = false;
    actionList_->Clear();
    for (Ref<IXMLNode> child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        const std::string name = child->GetNodeName();
        if (name == "Description") {
            description_ = child->GetText();
        } else if (name == "Year") {
            schedule_.year = StrToIntStrict(child->GetText());
        } else if (name == "Month") {
            schedule_.month = ParseByteSet(child->GetText());
        } else if (name == "Day") {
            schedule_.day = ParseByteSet(child->GetText());
        } else if (name == "Weekday") {
            schedule_.weekday = ParseByteSet(child->GetText());
        } else if (name == "Hour") {
            schedule_.hour = ParseByteSet(child->GetText());
        } else if (name == "Minute") {
            schedule_.minute = ParseByteSet(child->GetText());
        } else if (name == "Second") {
            schedule_.second = ParseByteSet(child->GetText());
        } else if (name == "ActionList") {
            actionList_->LoadFromXML(child);
        } else if (name == "Expiration") {
            TDateTime value;
            // Expires has no element of its own: a readable Expiration switches it on. An
            // unreadable one switches it off, so the event goes on running instead of ending at a
            // wrong date.
            if (TryRegionalStrToDateTime(child->GetText(), value, GetRegionalFormat(Instance()))) {
                schedule_.expiration = value;
                schedule_.expires = true;
            } else {
                schedule_.expires = false;
                LogWarning(
                    FormatTr("Event \"%s\": invalid expiration \"%s\" ignored; the event does not expire",
                             description_, child->GetText()));
            }
        } else if (name == "LastExecution") {
            // Kept for users only: a text from another regional form must not block the list.
            TDateTime value;
            if (TryRegionalStrToDateTime(child->GetText(), value, GetRegionalFormat(Instance()))) {
                lastExecution_ = value;
            } else {
                LogWarning(FormatTr("Event \"%s\": invalid last execution \"%s\" ignored", description_,
                                    child->GetText()));
            }
        } else if (name == "RunInAutomation") {
            // The element's presence is enough; its text is not looked at.
            runInAutomation_ = true;
        } else if (name == "RunInAssist") {
            runInAssist_ = true;
        }
    }
}

// Writes optional settings only when they are in use, matching what DoLoadFromXML takes their
// absence to mean.
Ref<IXMLElement> TEventListItem::DoSaveAsXML(const Ref<IXMLDocument>& document) {
    Ref<IXMLElement> element = document->CreateElement("Event");
    AppendTextElement(element, "Description", description_);
    // No Year element stands for any year.
    if (schedule_.year > 0) {
        AppendTextElement(element, "Year", IntToStr(schedule_.year));
    }
    AppendTextElement(element, "Month", ByteSetToStr(schedule_.month));
    AppendTextElement(element, "Day", ByteSetToStr(schedule_.day));
    AppendTextElement(element, "Weekday", ByteSetToStr(schedule_.weekday));
    AppendTextElement(element, "Hour", ByteSetToStr(schedule_.hour));
    AppendTextElement(element, "Minute", ByteSetToStr(schedule_.minute));
    AppendTextElement(element, "Second", ByteSetToStr(schedule_.second));
    // An empty element serves as the flag; writing one for false would be read back as true.
    if (runInAutomation_) {
        AppendTextElement(element, "RunInAutomation", "");
    }
    if (runInAssist_) {
        AppendTextElement(element, "RunInAssist", "");
    }
    if (schedule_.expires) {
        AppendTextElement(element, "Expiration",
                          DateTimeToRegionalStr(schedule_.expiration, GetRegionalFormat(Instance())));
    }
    // Written only for a value above zero, so an event without a recorded execution gets no
    // element.
    if (lastExecution_.Value > 0) {
        AppendTextElement(element, "LastExecution",
                          DateTimeToRegionalStr(lastExecution_, GetRegionalFormat(Instance())));
    }
    if (actionList_->GetCount() > 0) {
        element->AppendChild(actionList_->SaveAsXMLRenamed(document, "ActionList"));
    }
    return element;
}

// ----- list ----------------------------------------------------------------------------

TEventList::TEventList(IInstanceData* instance) : TPersistentList(instance, TLockRank::Playlist) {}

TEventList::~TEventList() {
    // Also when construction failed before BeforeDestruction could run.
    StopThread();
}

// The thread starts here and not in the constructor, because Run works on the finished object,
// whose virtual methods it needs. The lambda holds a plain pointer and does not keep the list
// alive, hence the stop in BeforeDestruction.
void TEventList::AfterConstruction() {
    TPersistentList::AfterConstruction();
    thread_ = std::thread([this] { Run(); });
}

void TEventList::BeforeDestruction() {
    // The thread goes first: it uses the list up to its last tick.
    StopThread();
    TPersistentList::BeforeDestruction();
}

// May be called more than once, as BeforeDestruction and the destructor both do: after the first
// call the thread is no longer joinable and the function returns early. The flag is set before the
// signal so that the woken thread finds it.
void TEventList::StopThread() {
    stop_.store(true, std::memory_order_release);
    if (!thread_.joinable()) {
        return;
    }
    // Cuts short the wait in Run, which could otherwise hold up the join for up to 100
    // milliseconds.
    waiter_.Signal();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The last reference went on the scheduler thread: it ends after this tick.
        thread_.detach();
    } else {
        thread_.join();
    }
}

// Polls instead of sleeping until the next event, so changes to the list and jumps of the clock
// are noticed at the next tick.
void TEventList::Run() {
    SetThreadName("EventList ExecuteThread");
    while (!stop_.load(std::memory_order_acquire)) {
        Tick();
        // A stop requested during the tick ends the loop without another wait.
        if (stop_.load(std::memory_order_acquire)) {
            break;
        }
        // The wait sets the precision: an event is announced up to about 100 milliseconds after it
        // is due, plus the time of the tick.
        waiter_.WaitFor(std::chrono::milliseconds(100));
    }
}

// Checks for a due event and announces it, at most one per call. The inner handler reports
// failures of the event to the logger and lets the update end normally; the outer ones catch what
// the update itself raises, since an exception leaving the thread function would terminate the
// program.
void TEventList::Tick() {
    try {
        // The scope ends the update whatever leaves: a tick that kept the lock would stop
        // every other thread that reads the list.
        UpdateScope update(*this);
        try {
            if (nextItem_ && Instance() && Instance()->FakeNow() >= nextExecution_) {
                // A reference of its own, because a recalculation resets nextItem_ while the item
                // is still needed here.
                Ref<IEventListItem> item = nextItem_;
                // The actions are not run here. Listeners get the event's object ID and have to do
                // the rest.
                NotifyWithData(
                    "EVENTLIST_EVENT",
                    TVariantArray{TVariant(static_cast<std::int64_t>(item->GetObjectID())), TVariant(false)});
                // Moves the event on to its following moment. With the old one still in place it
                // would be due again at the next tick.
                item->ForceUpdate();
                Modified();
            }
        } catch (const std::exception& e) {
            Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr;
            if (logger) {
                logger->SystemLog(lcError, e.what());
            }
        }
        // Ended explicitly inside the outer try, so that a failure while ending reaches the
        // handlers below.
        update.End();
    } catch (const std::exception& e) {
        // Nothing the thread could act on; the next tick tries again.
        DebugLog(std::string("EventList ExecuteThread: ") + e.what());
    } catch (...) {
        DebugLog("EventList ExecuteThread: unknown failure");
    }
}

Ref<IEventListItem> TEventList::GetItem(int iIndex) {
    return Query<IEventListItem>(GetListItem(iIndex));
}

// This and the three getters below return what the last Recalculate stored; kNever or null means
// that no event qualified.
TDateTime TEventList::GetNextExecution() {
    return GetLocked(nextExecution_);
}
Ref<IEventListItem> TEventList::GetNextItem() {
    return GetLocked(nextItem_);
}
Ref<IEventListItem> TEventList::GetNextItemAssist() {
    return GetLocked(nextItemAssist_);
}
Ref<IEventListItem> TEventList::GetNextItemAutomation() {
    return GetLocked(nextItemAutomation_);
}
bool TEventList::GetEnabled() {
    return GetLockedBoolean(enabled_);
}
void TEventList::SetEnabled(bool iValue) {
    SetLockedBoolean(enabled_, iValue, kAllChanged);
}

// Both arguments are ignored: the list holds one kind of item, so LoadFromXML can pass empty ones,
// and the name of a child element does not influence what is created.
Ref<IPersistentListItem> TEventList::CreateItem(const TFactoryClassList&, const std::string&) {
    return Ref<IPersistentListItem>(MakeRef<TEventListItem>(Instance()));
}

// Replaces the contents within one update. The list is cleared first, so after an error it holds
// just the events read up to then; LoadFromFile avoids this by loading into a separate list.
void TEventList::LoadFromXML(const Ref<IXMLNode>& iXML) {
    UpdateScope update(*this);
    Clear();
    for (Ref<IXMLNode> child = iXML->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetNodeType() == COMMENT_NODE) {
            continue;
        }
        Ref<IXMLElement> element = Query<IXMLElement>(child);
        if (!element) {
            // A node that is no element has no location of its own to report, so the parent's is
            // used.
            EXMLError error(Format("Unexpected XML node: %s", child->GetNodeName()));
            AddXMLLocation(error, iXML);
            throw error;
        }
        try {
            Ref<IPersistentListItem> item = CreateItem({}, {});
            // The item is loaded before it is added, so one that fails halfway does not get into
            // the list.
            item->LoadFromXML(element);
            Add(item);
        } catch (EOndavera& error) {
            // The location is added to the caught object by reference, and the plain rethrow keeps
            // its original type.
            AddXMLLocation(error, element);
            throw;
        }
    }
    update.End();
}

// Accepts a file whose root is the EventList as well as one that holds it directly below another
// root; deeper levels are not searched.
void TEventList::LoadFromFile(const std::string& iFilename) {
    Ref<IXMLDocument> document = LoadXMLDocument(iFilename);
    Ref<IXMLElement> root = document->GetDocumentElement();
    // Read into a fresh list, taken over only once the whole file has loaded.
    Ref<IPersistentList> fresh = Query<IPersistentList>(CreateEmpty());
    bool found = false;
    if (root->GetNodeName() == "EventList") {
        fresh->LoadFromXML(root);
        found = true;
    } else {
        for (Ref<IXMLNode> child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->GetNodeType() == ELEMENT_NODE && child->GetNodeName() == "EventList") {
                fresh->LoadFromXML(child);
                found = true;
            }
        }
    }
    // A file without an EventList leaves the present items untouched and raises no error.
    if (found) {
        TakeItemsFrom(fresh);
    }
}

// From here on the item locks the same mutex as the list, so Tick and Recalculate can work on
// items under the lock that the update already holds.
void TEventList::AfterInsert(const Ref<IInterface>& item, int index) {
    TPersistentList::AfterInsert(item, index);
    if (auto* object = dynamic_cast<IUpdateObject*>(item.get())) {
        object->SetSharedLock(LockObject());
    }
}

// A removed item gets a fresh mutex of its own, so whoever still holds it no longer contends for
// the list's lock.
void TEventList::AfterDelete(const Ref<IInterface>& item, int index, bool fromClear) {
    if (auto* object = dynamic_cast<IUpdateObject*>(item.get())) {
        object->SetSharedLock(Ref<IMutex>(MakeRef<TMutex>(TLockRank::Playlist)));
    }
    TPersistentList::AfterDelete(item, index, fromClear);
}

void TEventList::DoUpdate() {
    TPersistentList::DoUpdate();
    Recalculate();
}

// Finds three minima in one pass: the earliest event overall, for assist and for automation. They
// can be three different items, and an event with neither flag can still be the overall next. The
// previous results are dropped first, so an empty list ends with kNever and null.
void TEventList::Recalculate() {
    nextExecution_ = kNever;
    nextItem_ = nullptr;
    nextItemAssist_ = nullptr;
    nextItemAutomation_ = nullptr;
    TDateTime assistTime = kNever;
    TDateTime automationTime = kNever;
    for (const Ref<IInterface>& entry : Items()) {
        Ref<IEventListItem> item = Query<IEventListItem>(entry);
        if (!item) {
            continue;
        }
        const TDateTime t = item->GetNextExecution();
        // Has to come before the comparisons: as -1 is smaller than a real date, an event that
        // will not run again would otherwise win each of them.
        if (t.Value <= -1) {
            continue;
        }
        // The strict comparison lets the event that stands first in the list win when two are due
        // at the same moment.
        if (!nextItem_ || t < nextExecution_) {
            nextItem_ = item;
            nextExecution_ = t;
        }
        if (item->GetRunInAssist() && (!nextItemAssist_ || t < assistTime)) {
            nextItemAssist_ = item;
            assistTime = t;
        }
        if (item->GetRunInAutomation() && (!nextItemAutomation_ || t < automationTime)) {
            nextItemAutomation_ = item;
            automationTime = t;
        }
    }
}

void TEventList::NotifyChanges() {
    // Read before the base call, so that the answer does not depend on what that call does to the
    // flags.
    const bool changed = ChangeFlags() != 0;
    TPersistentList::NotifyChanges();
    if (changed) {
        Notify("EVENTLIST_CHANGE");
    }
}

} // namespace ondavera
