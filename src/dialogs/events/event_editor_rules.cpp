/*
 * Converts between a scheduled event and the plain values an editor shows, without touching a
 * widget. Loading turns the event's sets into texts, looks for the simple patterns among them and
 * rebuilds the texts from the choice it found. Saving takes two steps: the texts are parsed into
 * sets, and those sets are then written to the event, so the texts must already match the choice
 * before parsing. The last functions build the cell texts of the event list and order its rows.
 */
#include "dialogs/events/event_editor_rules.h"

#include "core/object/update_object.h"
#include "core/text/enum_texts.h"
#include "playlist/actions/action.h"
#include "playlist/actions/action_list.h"
#include "playlist/actions/event_list.h"
#include "playlist/storage/regional_format.h"

#include <cmath>

namespace ondavera {

namespace {

// Both ends are included, so Range(1, 7) has seven members. Loading compares with ==, so an extra
// member outside the range also means no match.
TSetOfByte Range(int from, int to) {
    TSetOfByte set;
    for (int i = from; i <= to; ++i) {
        set.set(static_cast<std::size_t>(i));
    }
    return set;
}

// The one member of a set with exactly one, else −1.
int Single(const TSetOfByte& set) {
    if (set.count() != 1) {
        return -1;
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (set.test(i)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A TDateTime counts days with the time as the fraction: 45000.75 gives the day 45000 here and
// 0.75, or 18:00, in TimeOfDay.
TDateTime WholeDay(TDateTime value) {
    return TDateTime(std::floor(value.Value));
}

TDateTime TimeOfDay(TDateTime value) {
    return TDateTime(value.Value - std::floor(value.Value));
}

std::string Number(int value) {
    return std::to_string(value);
}

} // namespace

TEventEditorValues NewEventEditorValues(TDateTime now) {
    TEventEditorValues values;
    values.date = WholeDay(now);
    values.time = TimeOfDay(now);
    values.expirationDate = WholeDay(now);
    values.expirationTime = TimeOfDay(now);
    return values;
}

TEventEditorValues LoadEventEditorValues(IEventListItem& event, TDateTime now) {
    TEventEditorValues values = NewEventEditorValues(now);
    values.description = event.GetDescription();

    const TSetOfByte days = event.GetDay();
    const TSetOfByte months = event.GetMonth();
    const TSetOfByte weekdays = event.GetWeekday();
    const bool allDays = days == Range(1, 31);
    const bool allMonths = months == Range(1, 12);
    const int day = Single(days);
    const int month = Single(months);
    const int year = event.GetYear();
    bool onceOn = false;
    // Single gives −1 unless a set has exactly one member, and StoreEventValues writes year 0 when
    // no single date is chosen; > 0 rules out both. Days {15}, months {3} and year 2024 become 15
    // March 2024.
    if (!(allDays && allMonths) && day > 0 && month > 0 && year > 0) {
        // A date that does not exist (31 February) stays a user-defined set.
        try {
            values.date = EncodeDate(year, month, day);
            onceOn = true;
        } catch (const std::exception&) {
        }
    }
    // A full weekday set would also fit the second branch, so it is tested first. With all days
    // and months, weekdays {1, 3} tick Monday and Wednesday.
    if (allDays && allMonths && weekdays == Range(1, 7)) {
        values.dateChoice = dcEachDay;
    } else if (allDays && allMonths) {
        values.dateChoice = dcEachWeekday;
        for (std::size_t i = 0; i < 7; ++i) {
            values.weekdays[i] = weekdays.test(i + 1);
        }
    } else if (onceOn) {
        values.dateChoice = dcOnceOn;
    } else {
        values.dateChoice = dcUserDate;
    }
    // The texts are taken from the sets before the refresh, because the user-defined choice leaves
    // them untouched and so shows what the event holds.
    values.days = ByteSetToStr(days);
    values.months = ByteSetToStr(months);
    values.weekdayText = ByteSetToStr(weekdays);
    RefreshDateTexts(values);

    const TSetOfByte hours = event.GetHour();
    const TSetOfByte minutes = event.GetMinute();
    const TSetOfByte seconds = event.GetSecond();
    const int hour = Single(hours);
    const int minute = Single(minutes);
    const int second = Single(seconds);
    values.hours = ByteSetToStr(hours);
    values.minutes = ByteSetToStr(minutes);
    values.seconds = ByteSetToStr(seconds);
    // Only the hours decide this choice, so minutes and seconds may be any sets; their texts go to
    // the two fields that RefreshTimeTexts copies back.
    if (hours == Range(0, 23)) {
        values.timeChoice = tcEachHour;
        values.hourMinutes = values.minutes;
        values.hourSeconds = values.seconds;
    } else if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59) {
        values.timeChoice = tcOnceAt;
        values.time = EncodeTime(hour, minute, second, 0);
    } else {
        values.timeChoice = tcUserTime;
    }
    RefreshTimeTexts(values);

    values.expires = event.GetExpires();
    // The event keeps one expiration value and the editor two; it is split even when expires is
    // off, and StoreEventValues joins the halves again.
    values.expirationDate = WholeDay(event.GetExpiration());
    values.expirationTime = TimeOfDay(event.GetExpiration());
    values.automation = event.GetRunInAutomation();
    values.assist = event.GetRunInAssist();
    return values;
}

void RefreshDateTexts(TEventEditorValues& values) {
    switch (values.dateChoice) {
    case dcEachDay:
        values.days = "1-31";
        values.months = "1-12";
        values.weekdayText = "1-7";
        break;
    case dcEachWeekday: {
        TSetOfByte checked;
        for (std::size_t i = 0; i < 7; ++i) {
            // Index 0 is Monday and becomes member 1, so the array is shifted by one against the
            // set. With nothing ticked the set is empty.
            checked.set(i + 1, values.weekdays[i]);
        }
        values.days = "1-31";
        values.months = "1-12";
        values.weekdayText = ByteSetToStr(checked);
        break;
    }
    case dcOnceOn: {
        int year = 0;
        int month = 0;
        int day = 0;
        // The texts have no place for the year, so it is dropped here and StoreEventValues decodes
        // it again from the same date.
        DecodeDate(values.date, year, month, day);
        values.days = Number(day);
        values.months = Number(month);
        values.weekdayText = "1-7";
        break;
    }
    case dcUserDate:
        break;
    }
}

void RefreshTimeTexts(TEventEditorValues& values) {
    switch (values.timeChoice) {
    case tcEachHour:
        values.hours = "0-23";
        values.minutes = values.hourMinutes;
        values.seconds = values.hourSeconds;
        break;
    case tcOnceAt: {
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
        DecodeTime(values.time, hour, minute, second, millisecond);
        values.hours = Number(hour);
        values.minutes = Number(minute);
        values.seconds = Number(second);
        break;
    }
    case tcUserTime:
        break;
    }
}

// On failure the fields before the failing one have already been written to sets, so a caller must
// not store them when an error comes back.
std::optional<TEventSetError> ParseEventSets(const TEventEditorValues& values, TEventSets& sets) {
    struct Field {
        TEventSetField field;
        const char* name;
        const std::string& text;
        TSetOfByte& set;
    };
    const Field fields[] = {
        {esfMonths, "months", values.months, sets.month},
        {esfDays, "days", values.days, sets.day},
        {esfWeekdays, "weekdays", values.weekdayText, sets.weekday},
        {esfHours, "hours", values.hours, sets.hour},
        {esfMinutes, "minutes", values.minutes, sets.minute},
        {esfSeconds, "seconds", values.seconds, sets.second},
    };
    for (const Field& f : fields) {
        try {
            f.set = ParseByteSet(f.text);
        } catch (const std::exception&) {
            return TEventSetError{f.field, std::string("Invalid value for \"") + f.name + "\"."};
        }
    }
    return std::nullopt;
}

void StoreEventValues(const TEventEditorValues& values, const TEventSets& sets, IEventListItem& event,
                      const Ref<IActionList>& actions) {
    int year = 0;
    // The year stays 0 unless a single date is chosen; on loading, year 0 keeps the event from
    // being read as a single date.
    if (values.dateChoice == dcOnceOn) {
        int month = 0;
        int day = 0;
        DecodeDate(values.date, year, month, day);
    }
    UpdateScope update(event);
    event.SetYear(year);
    event.SetMonth(sets.month);
    event.SetDay(sets.day);
    event.SetWeekday(sets.weekday);
    event.SetHour(sets.hour);
    event.SetMinute(sets.minute);
    event.SetSecond(sets.second);
    event.SetDescription(values.description);
    // Without a list the event's own actions stay as they are. With one, its contents go into the
    // event's existing list object, which is not replaced.
    if (actions) {
        event.GetActionList()->Copy(Ref<IPersistentList>(actions));
    }
    event.SetExpires(values.expires);
    // Any time in the date value and any date in the time value are cut off before adding: 45000
    // and 0.25 make 45000.25, 06:00 on that day.
    event.SetExpiration(TDateTime(WholeDay(values.expirationDate).Value + TimeOfDay(values.expirationTime).Value));
    event.SetRunInAutomation(values.automation);
    event.SetRunInAssist(values.assist);
    event.ForceUpdate();
    update.End();
}

std::string EventActionSummary(IActionList& actions) {
    std::string result;
    const int count = actions.GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IAction> action = actions.GetItem(i);
        if (!action) {
            continue;
        }
        std::string text = action->GetTitle();
        if (text.empty()) {
            text = action->GetCaption();
        }
        // The separator depends on the text so far, not on the index, so null actions at the start
        // leave no leading comma.
        if (!result.empty()) {
            result += ", ";
        }
        result += text;
    }
    return result;
}

std::string EventDateTimeText(const TRegionalFormat& format, TDateTime value) {
    return FormatDateTime(format.shortDateFormat, value) + ", " + FormatDateTime(format.longTimeFormat, value);
}

std::string EventCellText(const TRegionalFormat& format, IEventListItem& event, int column) {
    switch (column) {
    case ecNextExecution: {
        const TDateTime next = event.GetNextExecution();
        // The marks −1 here and 0 for the last execution are the same ones CompareEvents passes to
        // CompareDates, so they must change together.
        return next.Value == -1 ? std::string() : EventDateTimeText(format, next);
    }
    case ecLastExecution: {
        const TDateTime last = event.GetLastExecution();
        return last.Value == 0 ? std::string() : EventDateTimeText(format, last);
    }
    case ecDescription:
        return event.GetDescription();
    case ecActions:
        return EventActionSummary(*event.GetActionList());
    default:
        return {};
    }
}

namespace {

template <class T> int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Dates where `none` means "not set": those come first.
int CompareDates(TDateTime a, TDateTime b, double none) {
    const bool aNone = a.Value == none;
    const bool bNone = b.Value == none;
    // Two unset dates count as equal, which keeps the order consistent whichever way round the
    // events are passed.
    if (aNone || bNone) {
        return aNone == bNone ? 0 : (aNone ? -1 : 1);
    }
    return Order(a.Value, b.Value);
}

} // namespace

int CompareEvents(IEventListItem& a, IEventListItem& b, int column) {
    switch (column) {
    case ecNextExecution:
        return CompareDates(a.GetNextExecution(), b.GetNextExecution(), -1);
    case ecLastExecution:
        return CompareDates(a.GetLastExecution(), b.GetLastExecution(), 0);
    case ecDescription:
        return Order(a.GetDescription(), b.GetDescription());
    case ecActions:
        return Order(EventActionSummary(*a.GetActionList()), EventActionSummary(*b.GetActionList()));
    default:
        return 0;
    }
}

} // namespace ondavera
