/*
 * Checks when scheduled events fall due, how an event list's scheduler thread fires them, and how
 * lists are saved, loaded and copied. The first tests call NextEventExecution directly with a
 * schedule and a moment. The others use a fixture with a manual clock: a test adds events,
 * advances the clock in steps of 100 ms and reads the messages that observers received. Scheduler
 * and message delivery run on other threads, so tests wait until the instance is idle before
 * looking at results.
 */
#include "playlist/actions/event_list.h"
#include "playlist/storage/regional_format.h"

#include "core/settings/configuration.h"
#include "core/text/enum_texts.h"
#include "core/object/exceptions.h"
#include "core/settings/ini_configuration.h"
#include "core/log/log_entry.h"
#include "core/log/logger.h"
#include "support/debug_log_capture.h"
#include "support/lock_ranks.h"
#include "support/manual_clock.h"
#include "support/message_recorder.h"
#include "support/service_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace ondavera {
namespace {

using test::TManualClockScope;
using test::TMessageRecorder;
using test::TServiceInstance;
using test::TTempDir;

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// A negative time is how the code says that an event has no next execution, so the tables can
// spell it as "never".
std::string Text(TDateTime t) {
    return t.Value < 0 ? "never" : FormatDateTime("yyyy-mm-dd hh:nn:ss", t);
}

// Due at midnight on every day. The year is left at its initial value, which does not restrict the
// search.
TEventSchedule Defaults() {
    TEventSchedule s;
    s.month = ParseByteSet("1-12");
    s.day = ParseByteSet("1-31");
    s.weekday = ParseByteSet("1-7");
    s.hour = ParseByteSet("0");
    s.minute = ParseByteSet("0");
    s.second = ParseByteSet("0");
    return s;
}

// edit changes a fresh copy of the defaults, so a case states only what differs from "daily at
// midnight".
struct TNextCase {
    const char* name;
    std::function<void(TEventSchedule&)> edit;
    TDateTime now;
    std::string expected;
};

// 2026-03-13 is a Friday.
TEST(NextEventExecution, FollowsTheSetsFromTheSecondAfterNow) {
    // An occurrence equal to now does not count: at exactly midnight the next one is a day away.
    // Each case checks one step of the search, from seconds up to years, or one reason for finding
    // nothing.
    const std::vector<TNextCase> cases = {
        {"defaults during the day", [](TEventSchedule&) {}, At(2026, 3, 13, 10), "2026-03-14 00:00:00"},
        {"defaults at midnight exactly", [](TEventSchedule&) {}, At(2026, 3, 13), "2026-03-14 00:00:00"},
        {"next hour of a range", [](TEventSchedule& s) { s.hour = ParseByteSet("9-17"); },
         At(2026, 3, 13, 9, 0, 0, 500), "2026-03-13 10:00:00"},
        {"next minute of the hour",
         [](TEventSchedule& s) {
             s.hour = ParseByteSet("12");
             s.minute = ParseByteSet("0, 30");
         },
         At(2026, 3, 13, 12, 29, 59), "2026-03-13 12:30:00"},
        {"past the last minute",
         [](TEventSchedule& s) {
             // At 12:59:59 both minutes of hour 12 are over and no other hour is allowed, so the
             // search moves on to the next day and starts again at the first minute.
             s.hour = ParseByteSet("12");
             s.minute = ParseByteSet("0, 30");
         },
         At(2026, 3, 13, 12, 59, 59), "2026-03-14 12:00:00"},
        {"next second of the minute",
         [](TEventSchedule& s) {
             // Now is second 15 itself, which is already taken, so 45 follows within the same
             // minute.
             s.hour = ParseByteSet("0-23");
             s.minute = ParseByteSet("0-59");
             s.second = ParseByteSet("15, 45");
         },
         At(2026, 3, 13, 8, 20, 15), "2026-03-13 08:20:45"},
        {"weekend from a Friday afternoon",
         [](TEventSchedule& s) {
             // Weekdays count from Monday as 1, so 6-7 is the weekend. On the new day each unit
             // starts at its lowest allowed value: hour 6, not 18.
             s.weekday = ParseByteSet("6-7");
             s.hour = ParseByteSet("6, 18");
             s.minute = ParseByteSet("5");
             s.second = ParseByteSet("30");
         },
         At(2026, 3, 13, 15), "2026-03-14 06:05:30"},
        {"a year that has passed", [](TEventSchedule& s) { s.year = 2001; }, At(2026, 3, 13, 10), "never"},
        {"a year to come", [](TEventSchedule& s) { s.year = 2028; }, At(2026, 3, 13, 10),
         "2028-01-01 00:00:00"},
        {"the 30th of February",
         [](TEventSchedule& s) {
             // No year has this date, so the search must end by itself instead of running on.
             s.month = ParseByteSet("2");
             s.day = ParseByteSet("30");
         },
         At(2026, 3, 13, 10), "never"},
        {"the 29th of February",
         [](TEventSchedule& s) {
             // 2026 and 2027 are not leap years, so the first match is in 2028.
             s.month = ParseByteSet("2");
             s.day = ParseByteSet("29");
         },
         At(2026, 3, 13, 10), "2028-02-29 00:00:00"},
        {"no second", [](TEventSchedule& s) { s.second.reset(); }, At(2026, 3, 13, 10), "never"},
        {"expired",
         [](TEventSchedule& s) {
             s.expires = true;
             s.expiration = At(2026, 3, 13, 9);
         },
         At(2026, 3, 13, 10), "never"},
        {"expires before the next occurrence",
         [](TEventSchedule& s) {
             // The next occurrence would be midnight, an hour after the expiration, so there is
             // none.
             s.expires = true;
             s.expiration = At(2026, 3, 13, 23);
         },
         At(2026, 3, 13, 10), "never"},
        {"expires after the next occurrence",
         [](TEventSchedule& s) {
             // The counterpart to the case above: an expiration one second after midnight still
             // lets the midnight event through.
             s.expires = true;
             s.expiration = At(2026, 3, 14, 0, 0, 1);
         },
         At(2026, 3, 13, 10), "2026-03-14 00:00:00"},
        {"hours beyond the clock are skipped", [](TEventSchedule& s) { s.hour = ParseByteSet("11, 24-30"); },
         At(2026, 3, 13, 10), "2026-03-13 11:00:00"},
        {"only hours beyond the clock", [](TEventSchedule& s) { s.hour = ParseByteSet("24"); },
         At(2026, 3, 13, 10), "never"},
        {"only seconds beyond the clock", [](TEventSchedule& s) { s.second = ParseByteSet("60-255"); },
         At(2026, 3, 13, 10), "never"},
        {"the last half millisecond of a day counts as the next day",
         [](TEventSchedule& s) {
             // Now is 0.4 ms before midnight and rounds to 00:00:00 of the 14th. The date has to
             // move along with the time: the 13th combined with 00:00:00 would give 23:59:59 of
             // the 13th, a second that has already begun.
             s.hour = ParseByteSet("23");
             s.minute = ParseByteSet("59");
             s.second = ParseByteSet("59");
         },
         TDateTime(At(2026, 3, 14).Value - 0.0004 / 86400), "2026-03-14 23:59:59"},
        {"months and days beyond the calendar never match",
         [](TEventSchedule& s) {
             // Only month 3 and day 14 are real here. The values outside the calendar are passed
             // over without blocking the others.
             s.month = ParseByteSet("0, 3, 13");
             s.day = ParseByteSet("0, 32, 14");
         },
         At(2026, 3, 13, 10), "2026-03-14 00:00:00"},
    };
    for (const TNextCase& c : cases) {
        // Built anew for every case, so that no edit leaks into the next one.
        TEventSchedule s = Defaults();
        c.edit(s);
        EXPECT_EQ(Text(NextEventExecution(s, c.now)), c.expected) << c.name;
    }
}

// The day search walks only the months and days its sets allow; the results are those of
// trying every day of the bound in turn. 2026-03-13 is a Friday; the bound is 2126-03-14.
TEST(NextEventExecution, TheDaySearchFindsTheFirstAllowedDateWithinTheBound) {
    // The sets are given as text for ParseByteSet. Year 0 means any year.
    struct Case {
        const char* name;
        int year;
        const char* months;
        const char* days;
        const char* weekdays;
        std::string expected;
    };
    // The first case starts on a Friday the 13th, but at 10:00 its midnight is gone, so November
    // is next. The cases for 2126 pin the edge of the search: the 14th of March is still found,
    // the 15th is not.
    const Case cases[] = {
        {"Friday the 13th, today's hour gone", 0, "1-12", "13", "5", "2026-11-13 00:00:00"},
        {"the 31st on a Monday", 0, "1-12", "31", "1", "2026-08-31 00:00:00"},
        {"the 29th of February on a Friday", 0, "2", "29", "5", "2036-02-29 00:00:00"},
        {"Christmas on a Sunday", 0, "12", "25", "7", "2033-12-25 00:00:00"},
        {"the 29th of February of a leap year", 2028, "2", "29", "1-7", "2028-02-29 00:00:00"},
        {"the 29th of February of a common year", 2030, "2", "29", "1-7", "never"},
        {"the 31st of the short months", 0, "4, 6, 9, 11", "31", "1-7", "never"},
        {"the last day of the bound", 2126, "3", "14", "1-7", "2126-03-14 00:00:00"},
        {"the day after the bound", 2126, "3", "15", "1-7", "never"},
        {"a date of the last year, before the bound", 2126, "1", "1", "1-7", "2126-01-01 00:00:00"},
        {"weekdays beyond the week", 0, "1-12", "1-31", "8-9", "never"},
        {"a year beyond the bound", 2200, "1-12", "1-31", "1-7", "never"},
    };
    for (const Case& c : cases) {
        // Hour, minute and second stay at 0, so each date found reads as midnight.
        TEventSchedule s = Defaults();
        s.year = c.year;
        s.month = ParseByteSet(c.months);
        s.day = ParseByteSet(c.days);
        s.weekday = ParseByteSet(c.weekdays);
        EXPECT_EQ(Text(NextEventExecution(s, At(2026, 3, 13, 10))), c.expected) << c.name;
    }
}

// Gives each test its own clock, folder, service instance and logger. The clock is declared before
// the instance and so destroyed after it, which keeps it alive while the instance shuts down.
class EventListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegionalFormat(TRegionalFormat{});
        // 50 ms before ten o'clock: a single tick of 100 ms carries the clock to 10:00:00.050 and
        // makes events for 10:00 due.
        clock.clock.SetNow(At(2026, 3, 13, 9, 59, 59, 950));
        instance.SetConfig(Ref<IConfiguration>(MakeRef<TIniFileConfiguration>(dir.Folder())));
        // The regional form is a setting: the tests choose it rather than the locale.
        SetRegionalFormat(&instance, TRegionalFormat{});
        logger = MakeRef<TLogger>(&instance);
        instance.SetLogger(Ref<ILogger>(logger));
    }
    // Pending work finishes before the logger goes away. The instance lets go of the logger first,
    // then the fixture drops its own reference.
    void TearDown() override {
        instance.WaitUntilIdle();
        instance.SetLogger(nullptr);
        logger = nullptr;
        SetRegionalFormat(TRegionalFormat{});
    }

    // A new, empty list whose scheduler thread waits on the clock. Counting the clock's
    // waiters cannot tell it from the dispatcher's threads, so an event due every second
    // proves it: Advance returns only once the threads it woke wait again. The wall time is
    // put back afterwards.
    Ref<TEventList> CreateList() {
        // The probe loop below moves the clock by an amount that depends on thread timing, so the
        // starting time is kept here.
        const TDateTime wall = clock.clock.Now();
        auto list = MakeRef<TEventList>(&instance);
        auto recorder = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
        list->AddObserver(recorder->Handle());
        AddEvent(list, "probe", "0-23", "0-59", "0-59");
        int ticks = 0;
        // An event due every second should show up within about ten ticks of a running scheduler.
        // A hundred ticks, ten seconds of manual time, is the limit before the helper reports a
        // failure.
        while (Tick(*recorder, 1).empty()) {
            if (++ticks == 100) {
                // ADD_FAILURE and not FAIL: FAIL returns without a value, which this function does
                // not allow.
                ADD_FAILURE() << "the scheduler never ran";
                break;
            }
        }
        list->RemoveObserver(recorder->Handle());
        // Removes the probe and lets the resulting messages drain, so that they do not reach a
        // recorder the test attaches later.
        list->Clear();
        instance.WaitUntilIdle();
        clock.clock.SetNow(wall);
        return list;
    }

    // Month, day and weekday keep the item's own defaults, so the event is due daily. With only
    // the hour given it fires on the full hour. The sets are filled in before the item joins the
    // list, where the scheduler can see it.
    Ref<IEventListItem> AddEvent(const Ref<TEventList>& list, const std::string& description,
                                 const std::string& hours, const std::string& minutes = "0",
                                 const std::string& seconds = "0") {
        Ref<IEventListItem> item(MakeRef<TEventListItem>(&instance));
        item->SetDescription(description);
        item->SetHour(ParseByteSet(hours));
        item->SetMinute(ParseByteSet(minutes));
        item->SetSecond(ParseByteSet(seconds));
        list->Add(item);
        return item;
    }

    // Runs the scheduler `ticks` times and answers the events it posted meanwhile.
    std::vector<TObjectID> Tick(TMessageRecorder& recorder, int ticks) {
        // Marks where the old records end; only messages that arrive from here on are returned.
        const std::size_t before = recorder.Records().size();
        for (int i = 0; i < ticks; ++i) {
            clock.clock.Advance(std::chrono::milliseconds(100));
        }
        // Advancing wakes the scheduler, but its messages are delivered by other threads. Without
        // this wait the records could still lack some.
        instance.WaitUntilIdle();
        std::vector<TObjectID> ids;
        const auto records = recorder.Records();
        for (std::size_t i = before; i < records.size(); ++i) {
            const Ref<IBaseMessage>& m = records[i].message;
            if (m->GetMessageType() == "EVENTLIST_EVENT") {
                // The message carries the object ID of the event and a flag, which is False for
                // events the scheduler fires.
                EXPECT_EQ(m->GetDataCount(), 2);
                EXPECT_FALSE(m->GetData(1).As<bool>());
                ids.push_back(m->GetData(0).AsInt64());
            }
        }
        return ids;
    }

    // Returns the warning texts in log order. The logger is new for every test, so earlier tests
    // cannot add to the count.
    std::vector<std::string> Warnings() {
        std::vector<std::string> texts;
        Ref<ILogEntryList> entries = logger->GetEntries();
        for (int i = 0; i < entries->GetCount(); ++i) {
            if (entries->GetItem(i)->GetCategory() == lcWarning) {
                texts.push_back(entries->GetItem(i)->GetMessage());
            }
        }
        return texts;
    }

    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream(dir.Path() / name) << text;
    }
    // Returns an empty string if the file cannot be opened; the text searches that follow then
    // fail.
    std::string ReadFile(const std::string& name) {
        std::ifstream in(dir.Path() / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TManualClockScope clock;
    TTempDir dir;
    TServiceInstance instance;
    Ref<TLogger> logger;
};

#ifdef ONDAVERA_LOCK_RANKS
// Event lists, their events and the events' action lists rank with the playlists.
TEST_F(EventListTest, EventsAndTheirActionListsRankWithThePlaylists) {
    // The threadsafe style runs each death test in a freshly started process. Other threads may be
    // running here, and a plain fork would copy only the calling one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto list = MakeRef<TEventList>(&instance);
    auto event = MakeRef<TEventListItem>(&instance);
    Ref<IActionList> actions = event->GetActionList();
    const std::function<void()> takes[] = {
        [&] { list->BeginRead(); },
        [&] { event->BeginRead(); },
        [&] { actions->BeginRead(); },
    };
    for (const auto& take : takes) {
        // The death happens in the child process, so the loop goes on to the next lock.
        EXPECT_DEATH(test::TakeUnderTheInnermostLock(take), test::TakingALockRanked("playlist"));
    }
}
#endif

TEST_F(EventListTest, TheSchedulerPostsOneEventPerTickInListOrder) {
    Ref<TEventList> list = CreateList();
    auto recorder = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    Ref<IEventListItem> first = AddEvent(list, "first", "10");
    Ref<IEventListItem> second = AddEvent(list, "second", "10");
    Ref<IEventListItem> later = AddEvent(list, "later", "11");
    instance.WaitUntilIdle();
    // Two events share this time; the one added first is reported as the next item.
    EXPECT_EQ(Text(list->GetNextExecution()), "2026-03-13 10:00:00");
    EXPECT_TRUE(SameObject(list->GetNextItem(), first));

    // 09:59:59.950 plus 100 ms: both are due; one tick posts one event.
    EXPECT_EQ(Tick(*recorder, 1), std::vector<TObjectID>{first->GetObjectID()});
    // Firing moves the event on to the next day, which makes room for the second one.
    EXPECT_EQ(Text(first->GetNextExecution()), "2026-03-14 10:00:00");
    // The second event fires one tick late, at 10:00:00.150: being overdue does not lose it. After
    // that the list stays quiet until 11:00.
    EXPECT_EQ(Tick(*recorder, 1), std::vector<TObjectID>{second->GetObjectID()});
    EXPECT_TRUE(Tick(*recorder, 5).empty());
    EXPECT_TRUE(SameObject(list->GetNextItem(), later));
    list->RemoveObserver(recorder->Handle());
}

TEST_F(EventListTest, ATimeCorrectionAcrossMidnightFiresOnce) {
    // The system clock is still on Friday; the corrected clock already on Saturday.
    clock.clock.SetNow(At(2026, 3, 13, 23, 59, 30));
    // Times are in days, so 60 / 86400 is one minute. 23:59:30 on Friday becomes 00:00:30 on
    // Saturday.
    instance.SetTimeCorrection(TDateTime(60.0 / 86400));
    Ref<TEventList> list = CreateList();
    auto recorder = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    Ref<IEventListItem> midnight = AddEvent(list, "midnight", "0");
    instance.WaitUntilIdle();
    // By the corrected clock the midnight of the 14th has just passed, so Sunday is next. A search
    // by the system clock would find Saturday's midnight, already over in corrected time, and the
    // event would fire in the ticks below.
    EXPECT_EQ(Text(midnight->GetNextExecution()), "2026-03-15 00:00:00");
    EXPECT_TRUE(Tick(*recorder, 10).empty());
    list->RemoveObserver(recorder->Handle());
}

TEST_F(EventListTest, NextItemsPerModeTakeTheEarliestAndKeepListOrderOnTies) {
    Ref<TEventList> list = CreateList();
    Ref<IEventListItem> automation = AddEvent(list, "automation", "12");
    Ref<IEventListItem> assist = AddEvent(list, "assist", "11");
    // Automation is on by default, so this event has to leave it to belong to assist alone; "both"
    // below only needs assist added.
    assist->SetRunInAutomation(false);
    assist->SetRunInAssist(true);
    Ref<IEventListItem> both = AddEvent(list, "both", "11");
    both->SetRunInAssist(true);
    Ref<IEventListItem> never = AddEvent(list, "never", "10");
    // An empty set allows no second. With its hour 10 this event would otherwise be the earliest
    // of the four.
    never->SetSecond(TSetOfByte());
    instance.WaitUntilIdle();
    // "assist" and "both" tie at 11:00 and the earlier list position decides. For automation
    // "assist" drops out, and "both" beats the event at 12:00.
    EXPECT_TRUE(SameObject(list->GetNextItem(), assist));
    EXPECT_TRUE(SameObject(list->GetNextItemAssist(), assist));
    EXPECT_TRUE(SameObject(list->GetNextItemAutomation(), both));
    EXPECT_EQ(never->GetNextExecution().Value, -1);

    list->Clear();
    instance.WaitUntilIdle();
    // An empty list answers with a null item and -1, the same value an event without a next time
    // gives.
    EXPECT_FALSE(list->GetNextItem());
    EXPECT_EQ(list->GetNextExecution().Value, -1);
}

TEST_F(EventListTest, ChangesPublishListChangeThenEventListChange) {
    Ref<TEventList> list = CreateList();
    auto recorder = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    list->SetEnabled(false);
    instance.WaitUntilIdle();
    // Compares the full list of types, so an extra message or a swapped order fails as well.
    EXPECT_EQ(recorder->Types(), (std::vector<std::string>{"LIST_CHANGE", "EVENTLIST_CHANGE"}));
    EXPECT_FALSE(list->GetEnabled());
    list->RemoveObserver(recorder->Handle());
}

TEST_F(EventListTest, DestroyingTheListStopsItsThreadAtOnce) {
    Ref<TEventList> list = CreateList();
    AddEvent(list, "pending", "10");
    instance.WaitUntilIdle();
    // Other threads wait on this clock too, so the test compares the counts before and after
    // instead of expecting a fixed number.
    const int withList = clock.clock.WaiterCount();
    // Drops the last reference held by the test while the event at 10:00 is still pending.
    list = nullptr;
    // The manual clock never moves here: only a prompt stop gets this far.
    instance.WaitUntilIdle();
    EXPECT_EQ(clock.clock.WaiterCount(), withList - 1);
}

// An event whose publication fails once with something that is not a standard exception.
class TOddlyFailingEvent final : public TEventListItem {
public:
    using TEventListItem::TEventListItem;
    // Atomic because the scheduler's thread counts it down while the object was made by the test's
    // thread.
    std::atomic<int> failures{1};
    void ForceUpdate() override {
        // fetch_sub returns the old value: the first call sees 1 and throws, the second sees 0 and
        // goes on to the normal update.
        if (failures.fetch_sub(1) > 0) {
            throw 42;
        }
        TEventListItem::ForceUpdate();
    }
};

// An exception out of a tick must end neither the scheduler nor the list's use. Were the lock
// still held after the failure, the last read, made on the test's thread, would not get through.
TEST_F(EventListTest, AFailedTickIsReportedAndLeavesTheListUnlocked) {
    test::TDebugLogCapture log;
    Ref<TEventList> list = CreateList();
    auto recorder = MakeRef<TMessageRecorder>(&instance, TMessageRecorder::TKind::Sync);
    list->AddObserver(recorder->Handle());
    auto odd = MakeRef<TOddlyFailingEvent>(&instance);
    odd->SetHour(ParseByteSet("10"));
    odd->SetMinute(ParseByteSet("0"));
    odd->SetSecond(ParseByteSet("0"));
    list->Add(Ref<IInterface>(odd));
    instance.WaitUntilIdle();

    // The failed tick posted its event but kept it due; the next one fires it again.
    EXPECT_EQ(Tick(*recorder, 2), (std::vector<TObjectID>{odd->GetObjectID(), odd->GetObjectID()}));
    // Exactly one line is expected. The thrown int has no message to quote, hence the general
    // wording.
    EXPECT_EQ(log.LinesWith("EventList ExecuteThread"),
              std::vector<std::string>{"EventList ExecuteThread: unknown failure"});
    // Read here, on another thread than the scheduler's.
    EXPECT_EQ(Text(list->GetNextExecution()), "2026-03-14 10:00:00");
    list->RemoveObserver(recorder->Handle());
}

// A small action class, so that the files carry an action list.
class TNoteAction : public TBaseAction {
public:
    explicit TNoteAction(IInstanceData* instance) : TBaseAction(instance) {}
    ONDAVERA_CLASS_ID("TestNote")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TNoteAction)

protected:
    // Does nothing, as the tests only store, load and copy the action.
    void DoExecute(int, int) override {}
};

// Both cases use the same two moments; the strings are how each format must write them to the
// file.
struct TFormatCase {
    TRegionalFormat format;
    std::string expiration;
    std::string lastExecution;
};

TEST_F(EventListTest, EventFilesRoundTripInCommaAndDotRegionalForms) {
    // Registered before a file is read, because loading has to create the action from its saved
    // form.
    instance.Factory().RegisterClass(InterfaceTraits<IAction>::iid,
                                     TInstanceObject::GetFactoryClass<TNoteAction>());
    // The last execution is at midnight, and such a time is written as a date alone. The
    // expiration has a time of day and shows it.
    const std::vector<TFormatCase> cases = {
        {{"dd.mm.yyyy", "hh:nn:ss", ','}, "31.12.2030 23:59:59", "01.05.2024"},
        {{"m/d/yyyy", "h:nn:ss AM/PM", '.'}, "12/31/2030 11:59:59 PM", "5/1/2024"},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.expiration);
        SetRegionalFormat(&instance, c.format);
        Ref<TEventList> list = CreateList();
        Ref<IEventListItem> event = AddEvent(list, "News", "6-9, 12", "0, 30", "5");
        event->SetYear(2030);
        event->SetWeekday(ParseByteSet("1-5"));
        event->SetRunInAutomation(false);
        event->SetRunInAssist(true);
        event->SetExpires(true);
        event->SetExpiration(At(2030, 12, 31, 23, 59, 59));
        event->SetLastExecution(At(2024, 5, 1));
        Ref<IAction> action(MakeRef<TNoteAction>(&instance));
        action->SetTitle("Jingle");
        event->GetActionList()->Add(action);
        AddEvent(list, "", "0");
        // Folder() is joined to the name directly, so it ends with a separator; ReadFile finds the
        // same file below.
        list->SaveToFile(dir.Folder() + "standard0.vqe");

        const std::string text = ReadFile("standard0.vqe");
        EXPECT_NE(text.find("<Expiration>" + c.expiration + "</Expiration>"), std::string::npos) << text;
        EXPECT_NE(text.find("<LastExecution>" + c.lastExecution + "</LastExecution>"), std::string::npos);
        EXPECT_NE(text.find("<Hour>6-9, 12</Hour>"), std::string::npos);

        Ref<TEventList> loaded = CreateList();
        loaded->LoadFromFile(dir.Folder() + "standard0.vqe");
        ASSERT_EQ(loaded->GetCount(), 2);
        // Comparing the whole XML covers the fields that are not checked one by one.
        EXPECT_EQ(loaded->GetXML(), list->GetXML());
        Ref<IEventListItem> back = loaded->GetItem(0);
        EXPECT_EQ(back->GetExpiration(), At(2030, 12, 31, 23, 59, 59));
        EXPECT_EQ(back->GetLastExecution(), At(2024, 5, 1));
        EXPECT_TRUE(back->GetExpires());
        EXPECT_FALSE(back->GetRunInAutomation());
        EXPECT_EQ(back->GetActionList()->GetItem(0)->GetTitle(), "Jingle");
        // The first of January 2030 is a Tuesday and allowed by weekdays 1-5. The lowest hour,
        // minute and second give 06:00:05, well before the expiration at the end of that year.
        EXPECT_EQ(Text(back->GetNextExecution()), "2030-01-01 06:00:05");
        // The second event: defaults and an empty description, no action list.
        EXPECT_EQ(
            loaded->GetItem(1)->GetXML(),
            "<Event><Description/><Month>1-12</Month><Day>1-31</Day><Weekday>1-7</Weekday><Hour>0</Hour>"
            "<Minute>0</Minute><Second>0</Second><RunInAutomation/></Event>");
    }
}

TEST_F(EventListTest, ReadingIsLenientWithDatesAndStrictWithNumbersAndSets) {
    SetRegionalFormat(&instance, {"dd.mm.yyyy", "hh:nn:ss", ','});
    Ref<TEventList> list = CreateList();
    // Each call replaces the content of the same list with a single event and returns it.
    auto load = [&](const std::string& body) {
        list->LoadFromXML(
            ParseXMLDocument("<EventList><Event>" + body + "</Event></EventList>")->GetDocumentElement());
        return list->GetItem(0);
    };
    // ISO dates read under any regional form; the flags mean True whatever they hold.
    Ref<IEventListItem> e =
        load("<Expiration>2031-01-02 03:04:05</Expiration><RunInAssist>false</RunInAssist>");
    // A readable Expiration element alone switches expiry on. RunInAssist holds "false" and still
    // counts as set, while the absent RunInAutomation reads as False.
    EXPECT_TRUE(e->GetExpires());
    EXPECT_EQ(e->GetExpiration(), At(2031, 1, 2, 3, 4, 5));
    EXPECT_TRUE(e->GetRunInAssist());
    EXPECT_FALSE(e->GetRunInAutomation());

    // An unreadable LastExecution or Expiration no longer blocks the list: both are logged.
    e = load("<Description>Hourly</Description><LastExecution>sometime</LastExecution>"
             "<Expiration>soon</Expiration><Hour>0-23</Hour>");
    // Without a readable date the event does not expire, and the last execution falls back to 0.
    // The Hour after the bad elements is still read, so the rest of the event is not lost.
    EXPECT_FALSE(e->GetExpires());
    EXPECT_EQ(e->GetLastExecution().Value, 0);
    EXPECT_EQ(e->GetHour(), ParseByteSet("0-23"));
    EXPECT_EQ(Warnings().size(), 2u);

    EXPECT_THROW(load("<Year>twenty</Year>"), EConvertError);
    try {
        // A range needs two different ends: "5-5" is refused, where a plain "5" would do.
        load("<Minute>5-5</Minute>");
        ADD_FAILURE() << "a broken set loaded";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "Invalid ByteSet Format");
    }
}

TEST_F(EventListTest, AFileOfAnotherRootLoadsItsLastEventListChild) {
    WriteFile("desktop.vqd", "<Ondavera><PlaybackControl/>"
                             "<EventList><Event><Description>old</Description></Event></EventList>"
                             "<EventList><Event><Description>a</Description></Event>"
                             "<Event><Description>b</Description></Event></EventList></Ondavera>");
    WriteFile("other.xml", "<Ondavera><Playlist/></Ondavera>");
    Ref<TEventList> list = CreateList();
    list->LoadFromFile(dir.Folder() + "desktop.vqd");
    // The last EventList has two events, a and b. The earlier one is not merged in, which would
    // give three.
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(1)->GetDescription(), "b");
    // No EventList child: the list stays as it was.
    list->LoadFromFile(dir.Folder() + "other.xml");
    EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(EventListTest, AFileThatFailsToLoadLeavesTheListAsItWas) {
    Ref<TEventList> list = CreateList();
    AddEvent(list, "kept", "5");
    // Kept to show that a failed load leaves the schedule untouched, not just the items.
    const TDateTime next = list->GetNextExecution();
    // The first event is fine and the second fails, so a loader that filled the list as it read
    // would leave "new" behind.
    WriteFile("broken.vqe", "<EventList><Event><Description>new</Description></Event>"
                            "<Event><Year>twenty</Year></Event></EventList>");
    // Of two EventList children the first loads, the second fails: neither is taken.
    WriteFile("broken.vqd", "<Ondavera><EventList><Event><Description>new</Description></Event></EventList>"
                            "<EventList><Event><Hour>5-5</Hour></Event></EventList></Ondavera>");
    // Covers both kinds of file: one whose root is the event list, and one that holds its lists as
    // children.
    for (const char* file : {"broken.vqe", "broken.vqd"}) {
        EXPECT_THROW(list->LoadFromFile(dir.Folder() + file), EConvertError) << file;
        ASSERT_EQ(list->GetCount(), 1) << file;
        EXPECT_EQ(list->GetItem(0)->GetDescription(), "kept");
        EXPECT_EQ(list->GetNextExecution(), next);
    }
}

TEST_F(EventListTest, AssignCopiesTheScheduleAndActionsButNotTheLastExecution) {
    instance.Factory().RegisterClass(InterfaceTraits<IAction>::iid,
                                     TInstanceObject::GetFactoryClass<TNoteAction>());
    Ref<IEventListItem> source(MakeRef<TEventListItem>(&instance));
    source->SetHour(ParseByteSet("15"));
    source->SetLastExecution(At(2025, 1, 1, 8));
    source->GetActionList()->Add(Ref<IAction>(MakeRef<TNoteAction>(&instance)));
    // Clone returns a general object, so the copy is queried for the event interface.
    Ref<IEventListItem> copy = Query<IEventListItem>(source->Clone());
    EXPECT_EQ(copy->GetHour(), ParseByteSet("15"));
    // The source ran at 08:00 on the first of January 2025; the copy starts out as never run, with
    // 0.
    EXPECT_EQ(copy->GetLastExecution().Value, 0);
    // The clock stands just before 10:00, so the copied hour 15 is still to come today.
    EXPECT_EQ(Text(copy->GetNextExecution()), "2026-03-13 15:00:00");
    ASSERT_EQ(copy->GetActionList()->GetCount(), 1);
    // The action itself is copied too, so a change to one event's action does not touch the
    // other's.
    EXPECT_FALSE(SameObject(copy->GetActionList()->GetItem(0), source->GetActionList()->GetItem(0)));
}

} // namespace
} // namespace ondavera
