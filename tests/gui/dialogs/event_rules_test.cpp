/*
 * Checks the rules behind the event editor on plain values, without opening a form. An event's
 * sets are loaded into TEventEditorValues, where a date choice and a time choice are picked; the
 * refresh functions turn a simple choice into the texts for days, months, weekdays, hours, minutes
 * and seconds; ParseEventSets() turns these texts into sets, and StoreEventValues() writes them to
 * an event. Parsing reads only the texts, so a changed choice has to be refreshed first. The last
 * tests cover the cell texts, the sort order and the action summary of the event list.
 */
#include "dialogs/events/event_editor_rules.h"

#include "core/text/enum_texts.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "playlist/storage/regional_format.h"
#include "dialog_fixture.h"

#include <gtest/gtest.h>

namespace ondavera {
namespace {

using test::TDialogFixture;

class EventRules : public ::testing::Test, public TDialogFixture {
protected:
    // By default the time is the single moment 00:00:00 and the year is 0, meaning no particular
    // year.
    Ref<IEventListItem> Event(const char* days, const char* months, const char* weekdays, int year = 0,
                              const char* hours = "0", const char* minutes = "0", const char* seconds = "0") {
        Ref<IEventListItem> event = instance.GetFactory()->CreateEventListItem();
        event->SetDay(ParseByteSet(days));
        event->SetMonth(ParseByteSet(months));
        event->SetWeekday(ParseByteSet(weekdays));
        event->SetYear(year);
        event->SetHour(ParseByteSet(hours));
        event->SetMinute(ParseByteSet(minutes));
        event->SetSecond(ParseByteSet(seconds));
        return event;
    }
    // A fixed moment for the rules that take the current time. GetNextExecution() takes none, so
    // the tests that call it use dates whose outcome does not depend on the day they run.
    const TDateTime now = EncodeDateTime(2026, 12, 13, 14, 5, 6, 0);
};

TEST_F(EventRules, LoadingPicksTheDateChoiceTheSetsAllow) {
    struct Case {
        const char* days;
        const char* months;
        const char* weekdays;
        int year;
        TEventDateChoice choice;
        const char* texts; // days | months | weekdays after loading
    };
    // With full days and months the weekdays decide between each day and each weekday. One day,
    // one month and a year form a single date, so 24, 12 and 2026 become once-on. 31, 2 and 2027
    // do not, as February has no 31st, and neither does 1-15, which covers several days.
    const Case cases[] = {
        {"1-31", "1-12", "1-7", 0, dcEachDay, "1-31|1-12|1-7"},
        {"1-31", "1-12", "1, 7", 0, dcEachWeekday, "1-31|1-12|1, 7"},
        {"24", "12", "1-7", 0, dcUserDate, "24|12|1-7"},
        {"24", "12", "1-7", 2026, dcOnceOn, "24|12|1-7"},
        // A date that does not exist stays a set.
        {"31", "2", "1-7", 2027, dcUserDate, "31|2|1-7"},
        {"1-15", "6", "2-4", 2026, dcUserDate, "1-15|6|2-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.days) + " " + c.months + " " + c.weekdays + " " + std::to_string(c.year));
        // The temporary event lives until the end of this statement, which is enough because the
        // values are returned as an object of their own.
        const TEventEditorValues v = LoadEventEditorValues(*Event(c.days, c.months, c.weekdays, c.year), now);
        EXPECT_EQ(v.dateChoice, c.choice);
        EXPECT_EQ(v.days + "|" + v.months + "|" + v.weekdayText, c.texts);
        if (c.choice == dcEachWeekday) {
            // Index 0 stands for weekday 1 and index 6 for weekday 7, so the set "1, 7" ticks the
            // first and the last entry.
            EXPECT_EQ(v.weekdays, (std::array<bool, 7>{true, false, false, false, false, false, true}));
        }
        if (c.choice == dcOnceOn) {
            EXPECT_EQ(v.date, EncodeDate(2026, 12, 24));
        }
    }
}

TEST_F(EventRules, LoadingPicksTheTimeChoiceTheSetsAllow) {
    struct Case {
        const char* hours;
        const char* minutes;
        const char* seconds;
        TEventTimeChoice choice;
        const char* texts;
    };
    // A full hour set means each hour, whatever the minutes are. Three single values mean once-at,
    // but only if they form a clock time: second 60 does not, so 7, 45, 60 stays user defined. 6-9
    // is neither full nor single.
    const Case cases[] = {
        {"0-23", "0, 30", "0", tcEachHour, "0-23|0, 30|0"},
        {"7", "45", "30", tcOnceAt, "7|45|30"},
        {"7", "45", "60", tcUserTime, "7|45|60"},
        {"6-9", "0", "0", tcUserTime, "6-9|0|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        const TEventEditorValues v =
            LoadEventEditorValues(*Event("1-31", "1-12", "1-7", 0, c.hours, c.minutes, c.seconds), now);
        EXPECT_EQ(v.timeChoice, c.choice);
        EXPECT_EQ(v.hours + "|" + v.minutes + "|" + v.seconds, c.texts);
        if (c.choice == tcEachHour) {
            // The minutes go into the field of the each-hour choice as well as into the general
            // text.
            EXPECT_EQ(v.hourMinutes, "0, 30");
        }
        if (c.choice == tcOnceAt) {
            // In these patterns nn is the minutes; mm is the month.
            EXPECT_EQ(FormatDateTime("hh:nn:ss", v.time), "07:45:30");
        }
    }
}

TEST_F(EventRules, SimpleChoicesFillTheSixTexts) {
    TEventEditorValues v = NewEventEditorValues(now);
    // A leftover text that the refresh has to overwrite with the full range.
    v.days = "5";
    v.dateChoice = dcEachWeekday;
    // Indexes 1 and 4 are ticked, which are weekdays 2 and 5.
    v.weekdays = {false, true, false, false, true, false, false};
    RefreshDateTexts(v);
    EXPECT_EQ(v.days + "|" + v.months + "|" + v.weekdayText, "1-31|1-12|2, 5");

    v.dateChoice = dcOnceOn;
    // 9 March gives day 9 and month 3, and the weekdays go back to the full range, so "2, 5" from
    // the step before must not survive.
    v.date = EncodeDate(2027, 3, 9);
    RefreshDateTexts(v);
    EXPECT_EQ(v.days + "|" + v.months + "|" + v.weekdayText, "9|3|1-7");

    // User defined leaves what was typed.
    v.dateChoice = dcUserDate;
    v.days = "1-10";
    RefreshDateTexts(v);
    EXPECT_EQ(v.days, "1-10");

    v.timeChoice = tcOnceAt;
    // A single time fills each of the three texts with one number.
    v.time = EncodeTime(23, 59, 58, 0);
    RefreshTimeTexts(v);
    EXPECT_EQ(v.hours + "|" + v.minutes + "|" + v.seconds, "23|59|58");
    // Switching to each hour replaces the 23 by the full range and takes minutes and seconds from
    // the two each-hour fields.
    v.timeChoice = tcEachHour;
    v.hourMinutes = "0, 30";
    v.hourSeconds = "0";
    RefreshTimeTexts(v);
    EXPECT_EQ(v.hours + "|" + v.minutes + "|" + v.seconds, "0-23|0, 30|0");
}

TEST_F(EventRules, StoringWritesTheSetsYearExpirationAndActions) {
    TEventEditorValues v = NewEventEditorValues(now);
    v.dateChoice = dcOnceOn;
    v.date = EncodeDate(2027, 1, 2);
    // Has to run before ParseEventSets(), which would otherwise read the texts from before the
    // choice was changed.
    RefreshDateTexts(v);
    v.timeChoice = tcEachHour;
    v.hourMinutes = "0, 30";
    v.hourSeconds = "0";
    RefreshTimeTexts(v);
    v.description = "News";
    v.expires = true;
    v.expirationDate = EncodeDate(2027, 2, 1);
    v.expirationTime = EncodeTime(18, 30, 15, 0);
    v.automation = false;
    v.assist = true;
    TEventSets sets;
    // A result that tests false means no error. It is asserted because the sets are used in the
    // store below.
    ASSERT_FALSE(ParseEventSets(v, sets));

    Ref<IActionList> actions = instance.GetFactory()->CreateActionList();
    Ref<IEventListItem> event = instance.GetFactory()->CreateEventListItem();
    StoreEventValues(v, sets, *event, actions);
    // The year is taken from the chosen date, because the choice is once-on.
    EXPECT_EQ(event->GetYear(), 2027);
    EXPECT_EQ(ByteSetToStr(event->GetDay()), "2");
    EXPECT_EQ(ByteSetToStr(event->GetMonth()), "1");
    EXPECT_EQ(ByteSetToStr(event->GetHour()), "0-23");
    EXPECT_EQ(ByteSetToStr(event->GetMinute()), "0, 30");
    EXPECT_EQ(ByteSetToStr(event->GetSecond()), "0");
    EXPECT_EQ(event->GetDescription(), "News");
    EXPECT_TRUE(event->GetExpires());
    // The editor keeps the expiration as a date and a time; the event stores both as one moment.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", event->GetExpiration()), "2027-02-01 18:30:15");
    EXPECT_FALSE(event->GetRunInAutomation());
    EXPECT_TRUE(event->GetRunInAssist());

    // The expiration reads back into the editor with its date and time.
    const TEventEditorValues back = LoadEventEditorValues(*event, now);
    // Loading takes the stored moment apart again, so date and time are compared separately.
    EXPECT_EQ(back.expirationDate, EncodeDate(2027, 2, 1));
    EXPECT_EQ(FormatDateTime("hh:nn:ss", back.expirationTime), "18:30:15");
    EXPECT_EQ(back.dateChoice, dcOnceOn);
}

TEST_F(EventRules, TheFirstInvalidTextNamesItsField) {
    struct Case {
        // A pointer to member lets each row of the table name the text it spoils.
        std::string TEventEditorValues::*field;
        const char* text;
        TEventSetField error;
        const char* message;
    };
    // Each text fails in its own way: 30-10 falls instead of rising, x is no number, 300 does not
    // fit into a byte, and 1- lacks its upper end.
    const Case cases[] = {
        {&TEventEditorValues::minutes, "30-10", esfMinutes, "Invalid value for \"minutes\"."},
        {&TEventEditorValues::months, "x", esfMonths, "Invalid value for \"months\"."},
        {&TEventEditorValues::weekdayText, "300", esfWeekdays, "Invalid value for \"weekdays\"."},
        {&TEventEditorValues::seconds, "1-", esfSeconds, "Invalid value for \"seconds\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TEventEditorValues v = NewEventEditorValues(now);
        v.timeChoice = tcUserTime;
        v.*c.field = c.text;
        v.hours = "x"; // later in the order than months and weekdays, earlier than minutes
        TEventSets sets;
        const auto error = ParseEventSets(v, sets);
        ASSERT_TRUE(error);
        // The bad hours hide a bad minutes or seconds text, so the hours are reported first. Once
        // they read "1", the second parse reaches the field of this row. Months and weekdays come
        // before the hours and are reported at once.
        if (c.error == esfMinutes || c.error == esfSeconds) {
            EXPECT_EQ(error->field, esfHours);
            v.hours = "1";
            const auto second = ParseEventSets(v, sets);
            ASSERT_TRUE(second);
            EXPECT_EQ(second->field, c.error);
            EXPECT_EQ(second->message, c.message);
        } else {
            EXPECT_EQ(error->field, c.error);
            EXPECT_EQ(error->message, c.message);
        }
    }
}

TEST_F(EventRules, ColumnsShowAndSortNeverBeforeTheRest) {
    // Set by hand, so the expected texts do not depend on the regional settings of the machine.
    TRegionalFormat format;
    format.shortDateFormat = "dd.mm.yyyy";
    format.longTimeFormat = "hh:nn:ss";

    Ref<IEventListItem> never = Event("1-31", "2", "1-7", 2000); // in the past: never due
    never->SetDescription("b");
    Ref<IEventListItem> due = Event("1-31", "1-12", "1-7");
    due->SetDescription("B");
    due->SetLastExecution(EncodeDateTime(2026, 12, 1, 8, 0, 0, 0));
    // -1 marks an event that is never due. Being smaller than any real due time, it puts such
    // events first in an ascending sort.
    ASSERT_EQ(never->GetNextExecution().Value, -1);
    ASSERT_GT(due->GetNextExecution().Value, 0);

    EXPECT_EQ(EventCellText(format, *never, ecNextExecution), "");
    // This event never got a last execution, so that cell is blank too.
    EXPECT_EQ(EventCellText(format, *never, ecLastExecution), "");
    EXPECT_EQ(EventCellText(format, *due, ecLastExecution), "01.12.2026, 08:00:00");
    EXPECT_EQ(CompareEvents(*never, *due, ecNextExecution), -1);
    EXPECT_EQ(CompareEvents(*due, *never, ecNextExecution), 1);
    // A missing last execution sorts before a real one, just as a missing next execution does.
    EXPECT_EQ(CompareEvents(*never, *due, ecLastExecution), -1);
    EXPECT_EQ(CompareEvents(*never, *never, ecNextExecution), 0);
    // Case-sensitive: "B" before "b".
    EXPECT_EQ(CompareEvents(*due, *never, ecDescription), -1);
}

TEST_F(EventRules, TheActionSummaryUsesTitlesThenCaptions) {
    Ref<IEventListItem> event = instance.GetFactory()->CreateEventListItem();
    Ref<IActionList> actions = event->GetActionList();
    const auto classes = instance.Factory().GetClasses(FactoryCategory::IAction);
    // The test takes the first two registered action classes, whichever they are, so there must be
    // at least two before the indexing below.
    ASSERT_GE(classes.size(), 2u);
    Ref<IAction> first = Query<IAction>(classes[0]->CreateInstance(&instance));
    Ref<IAction> second = Query<IAction>(classes[1]->CreateInstance(&instance));
    first->SetTitle("Jingle");
    // An empty title makes the summary fall back to the caption. The expected text asks the action
    // for that caption, so it holds for any class.
    second->SetTitle("");
    actions->Add(Ref<IInterface>(first));
    actions->Add(Ref<IInterface>(second));
    EXPECT_EQ(EventActionSummary(*actions), "Jingle, " + second->GetCaption());
    // No actions give an empty summary, without a stray separator.
    EXPECT_EQ(EventActionSummary(*instance.GetFactory()->CreateActionList()), "");
}

} // namespace
} // namespace ondavera
