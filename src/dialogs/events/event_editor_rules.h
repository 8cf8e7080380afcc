#pragma once

#include "core/object/interface.h"
#include "core/object/shared_types.h"
#include "core/text/datetime.h"
#include "playlist/actions/event_list.h"

#include <array>
#include <optional>
#include <string>

namespace ondavera {

class IActionList;
struct TRegionalFormat;

// The simple choices of the event editor; "user defined" is the six texts themselves.
enum TEventDateChoice { dcEachDay, dcEachWeekday, dcOnceOn, dcUserDate };
enum TEventTimeChoice { tcEachHour, tcOnceAt, tcUserTime };

// What the event editor shows, without widgets. The six set texts are what is stored; the
// simple choices only fill them (RefreshDateTexts, RefreshTimeTexts).
struct TEventEditorValues {
    TEventDateChoice dateChoice = dcEachDay;
    std::array<bool, 7> weekdays{}; // Monday first
    TDateTime date;                 // the date picker of "only once, on"
    std::string days = "1-31";
    std::string months = "1-12";
    std::string weekdayText = "1-7";

    TEventTimeChoice timeChoice = tcEachHour;
    std::string hourMinutes = "0"; // "each hour, at": minutes and seconds
    std::string hourSeconds = "0";
    TDateTime time; // the time picker of "only once, at" (time of day only)
    std::string hours = "0-23";
    std::string minutes = "0";
    std::string seconds = "0";

    std::string description;
    bool expires = false;
    TDateTime expirationDate; // whole day
    TDateTime expirationTime; // time of day
    bool automation = true;
    bool assist = false;
};

// A new editor: today in the date picker, the current time in the time picker.
TEventEditorValues NewEventEditorValues(TDateTime now);

// Loads an event: picks the date and time choices its sets allow and refreshes the texts.
// The action list is not part of it (the editor gets a clone of the event's list).
TEventEditorValues LoadEventEditorValues(IEventListItem& event, TDateTime now);

// Fill the date or time texts from the simple choice.
void RefreshDateTexts(TEventEditorValues& values);
void RefreshTimeTexts(TEventEditorValues& values);

// The six sets parsed from the texts go into the sets of a schedule.
using TEventSets = TEventSchedule;

enum TEventSetField { esfMonths, esfDays, esfWeekdays, esfHours, esfMinutes, esfSeconds };

struct TEventSetError {
    TEventSetField field;
    std::string message; // "Invalid value for "months"." and so on
};

// Parses months, days, weekdays, hours, minutes and seconds in this order; the first text
// that fails is the error.
std::optional<TEventSetError> ParseEventSets(const TEventEditorValues& values, TEventSets& sets);

// Writes everything into the event in one update; the event's action list copies `actions`
// when given.
void StoreEventValues(const TEventEditorValues& values, const TEventSets& sets, IEventListItem& event,
                      const Ref<IActionList>& actions);

// The list window's columns: "Next Execution", "Last Execution", "Description", "Actions".
enum TEventColumn { ecNextExecution, ecLastExecution, ecDescription, ecActions };

// Each action's title (its caption when the title is empty), joined by ", ".
std::string EventActionSummary(IActionList& actions);
// Date and time as the list shows them ("ddddd, tt" in the instance's regional form).
std::string EventDateTimeText(const TRegionalFormat& format, TDateTime value);
// The cell of a column: next execution empty when never due, last execution empty when never run.
std::string EventCellText(const TRegionalFormat& format, IEventListItem& event, int column);
// −1, 0 or 1: events with no next execution, or never run, before all others; texts
// compare case-sensitively.
int CompareEvents(IEventListItem& a, IEventListItem& b, int column);

} // namespace ondavera
