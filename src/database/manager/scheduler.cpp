/*
 * Fills ranges of hour slots with playlists generated from templates, and shows a week of slots as
 * a grid whose hours, days or week can be deleted. Slots are date-times counted in days, so an
 * hour is 1/24, and weekdays run from 1 for Monday to 7 for Sunday in both the assignments and the
 * grid. The scheduler reads templates and assignments once when it is built, then generates and
 * saves hour by hour while its callbacks keep the window alive. The overview binds the station
 * once and changes only the slot bounds; after each deletion it loads the shown week again.
 */
#include "database/manager/scheduler.h"

#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/text/format.h"
#include "database/manager/manager_common.h"
#include "database/playlist_generator.h"
#include "playlist/playlists/playlist.h"

#include <cmath>
#include <exception>

namespace ondavera {

namespace {

// The small addition, under a tenth of a millisecond, keeps a midnight that came out a hair too
// low from falling into the day before.
TDateTime DayOf(TDateTime value) {
    return TDateTime(std::floor(value.Value + 1e-9));
}

// The slot of an hour of a day, from whole numbers: no rounding error adds up over a range,
// and an hour is an hour of the calendar whatever the clocks do that night.
TDateTime SlotOf(TDateTime day, int hour) {
    return TDateTime(DayOf(day).Value + hour / 24.0);
}

std::string ShortDate(TDateTime value) {
    return FormatDateTime("yyyy-mm-dd", value);
}

std::string DayName(TDateTime value) {
    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return Translate(names[ISOWeekday(value) - 1]);
}

constexpr std::int64_t TicksPerSecond = 10'000'000;

} // namespace

// DayOfWeek counts from Sunday as 1: Sunday gives (1 + 5) % 7 + 1 = 7 and Monday (2 + 5) % 7 + 1 =
// 1.
int ISOWeekday(TDateTime value) {
    return (DayOfWeek(value) + 5) % 7 + 1;
}

void ISOWeek(TDateTime value, int& week, int& year) {
    const TDateTime day = DayOf(value);
    // A week belongs to the year that holds its Thursday. For Friday 1 January 2021 that is 31
    // December 2020, 365 days after 1 January 2020, so 365 / 7 + 1 gives week 53 of 2020.
    const TDateTime thursday(day.Value - ISOWeekday(day) + 4);
    int month = 0;
    int dayOfMonth = 0;
    DecodeDate(thursday, year, month, dayOfMonth);
    week = static_cast<int>((thursday.Value - EncodeDate(year, 1, 1).Value) / 7.0) + 1;
}

TDateTime NextMonday(TDateTime today) {
    // The search starts tomorrow, so on a Monday the answer is the Monday a week later.
    TDateTime day(DayOf(today).Value + 1.0);
    while (ISOWeekday(day) != 1) {
        day.Value += 1.0;
    }
    return day;
}

// Moving one end past the other pulls the other along: with Last on the 8th, setting First to the
// 10th makes both the 10th. SetLast does the same the other way round.
void TSchedulerDays::SetFirst(TDateTime day) {
    First = DayOf(day);
    if (Last <= First) {
        Last = First;
    }
}

void TSchedulerDays::SetLast(TDateTime day) {
    Last = DayOf(day);
    if (First >= Last) {
        First = Last;
    }
}

TDBMiniScheduler::TDBMiniScheduler(IInstanceData* instance, Ref<IOndaveraDB> database)
    : instance_(instance), database_(std::move(database)) {
    // Templates and assignments are a snapshot taken here. Run does not read them again, so later
    // changes need a new scheduler.
    Ref<IZResultSet> rows =
        PrepareOn(*database_, "SELECT idx, name FROM templates ORDER BY name")->ExecuteQueryPrepared();
    while (rows->Next()) {
        templates_.emplace_back(rows->GetInt(1), rows->GetString(2));
    }
    rows->Close();
    assignments_ = ReadAssignments(*database_);
    preview_ = instance_->GetFactory()->CreatePlaylist();
}

void TDBMiniScheduler::Run(TDateTime firstDay, TDateTime lastDay, const std::array<bool, 24>& hours,
                           const TCallbacks& callbacks) {
    // The callbacks can lead back here while the loop is still running. Such a second call only
    // asks the first one to stop, and returns at once.
    if (Running()) {
        Cancel();
        return;
    }
    // Built before running_ is set, so that a failure here cannot leave the scheduler marked as
    // running.
    TDBPlaylistGenerator generator(instance_, *database_);
    running_.store(true, std::memory_order_release);
    cancel_.store(false, std::memory_order_release);
    // Both ends count: the 3rd to the 5th gives 5 - 3 + 1 = 3 days and 72 steps. A last day before
    // the first gives no steps, and the run only reports that it has finished.
    const int days = static_cast<int>(std::lround(DayOf(lastDay).Value - DayOf(firstDay).Value)) + 1;
    const int maximum = days > 0 ? days * 24 : 0;
    std::exception_ptr failure;
    try {
        callbacks.Progress(0, maximum);
        for (int step = 0; step < maximum; ++step) {
            // Whole-number division picks the day: step 30 is hour 6 of the second day.
            const TDateTime slot = SlotOf(TDateTime(DayOf(firstDay).Value + step / 24), step % 24);
            const int hour = step % 24;
            if (hours[static_cast<std::size_t>(hour)]) {
                const std::string text = ShortDate(slot) + " " + FormatDateTime("hh:nn", slot);
                const int plan =
                    assignments_[static_cast<std::size_t>(ISOWeekday(slot))][static_cast<std::size_t>(hour)];
                if (plan < 1) {
                    callbacks.Log(Format(Translate("Skipping %s: no template"), text));
                } else {
                    // The name serves only the log. An index missing from the snapshot leaves it
                    // empty, and the generator is still asked for that template.
                    std::string name;
                    for (const auto& [index, templateName] : templates_) {
                        if (index == plan) {
                            name = templateName;
                        }
                    }
                    callbacks.Log(Format(Translate("Processing %s with template \"%s\""), text, name));
                    Ref<IPlaylist> playlist = generator.GeneratePlaylist(plan);
                    preview_->Assign(playlist);
                    // Each hour is saved by itself, with no transaction around the range, so a
                    // cancelled or failed run keeps the hours already saved.
                    database_->SavePlaylist(slot, playlist);
                }
            }
            callbacks.Progress(step + 1, maximum);
            // Comes before the check of cancel_, so a cancel delivered here stops the run before
            // the next hour. Hours that were not chosen pass through here too.
            callbacks.ProcessMessages();
            if (cancel_.load(std::memory_order_acquire)) {
                callbacks.Log("Canceled.");
                break;
            }
        }
    } catch (...) {
        // Held back until the flags and the preview are reset; otherwise a failure would leave
        // running_ set and turn every later Run into a cancel.
        failure = std::current_exception();
    }
    running_.store(false, std::memory_order_release);
    cancel_.store(false, std::memory_order_release);
    preview_->Clear();
    callbacks.Log(Translate("Finished."));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- week overview

TDBWeekOverview::TDBWeekOverview(Ref<IOndaveraDB> database, IDBManagerPrompts& prompts, TDateTime slot)
    : database_(std::move(database)), prompts_(prompts) {
    // An entry's own duration takes precedence over its item's, and the left join keeps entries
    // without a matching item in the count. Hours without entries return no row.
    week_ = PrepareOn(*database_,
                      "SELECT p.slot, COUNT(p.pos), SUM(COALESCE(p.duration, i.duration)) FROM playlist p "
                      "LEFT JOIN items i ON i.idx=p.item WHERE p.station=? AND p.slot >= ? AND p.slot < ? "
                      "GROUP BY p.slot");
    delete_ = PrepareOn(*database_, "DELETE FROM playlist WHERE station=? AND slot >= ? AND slot < ?");
    // Bound once for both statements; ShowWeek and DeleteRange set only parameters 2 and 3.
    const int station = static_cast<int>(database_->GetStation());
    week_->SetInt(1, station);
    delete_->SetInt(1, station);
    const TDateTime day = DayOf(slot);
    // Goes back to the Monday: a Wednesday is weekday 3, so 2 days are taken off. This must come
    // before Focus, which counts from monday_.
    ShowWeek(TDateTime(day.Value - (ISOWeekday(day) - 1)));
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(slot, h, n, s, ms);
    Focus(h, ISOWeekday(day));
}

void TDBWeekOverview::ShowWeek(TDateTime monday) {
    // Hours without a playlist get no row from the query, so they have to be zeroed or they would
    // keep the last week's values.
    counts_ = {};
    durations_ = {};
    // Bounds in the slots' own text: the local form compares texts, and a bound with
    // milliseconds would sort after the slot it starts with.
    week_->SetString(2, SlotText(monday));
    week_->SetString(3, SlotText(TDateTime(monday.Value + 7.0)));
    Ref<IZResultSet> rows = week_->ExecuteQueryPrepared();
    while (rows->Next()) {
        const TDateTime slot = rows->GetTimestamp(1);
        int h = 0, n = 0, s = 0, ms = 0;
        DecodeTime(slot, h, n, s, ms);
        const auto weekday = static_cast<std::size_t>(ISOWeekday(slot));
        counts_[weekday][static_cast<std::size_t>(h)] = rows->GetInt(2);
        // Seconds become ticks, rounded to the nearest: 3.5 seconds give 35,000,000.
        durations_[weekday][static_cast<std::size_t>(h)] =
            TTimeValue(static_cast<std::int64_t>(std::llround(rows->GetFloat(3) * TicksPerSecond)));
    }
    rows->Close();
    monday_ = monday;
}

std::string TDBWeekOverview::Caption() const {
    int week = 0;
    int year = 0;
    ISOWeek(monday_, week, year);
    return Format(Translate("Week %d/%d"), week, year);
}

std::string TDBWeekOverview::ColumnTitle(int column) const {
    const TDateTime day(monday_.Value + column - 1);
    return DayName(day) + " " + ShortDate(day);
}

std::string TDBWeekOverview::CellText(int row, int column) const {
    if (column == 0) {
        return Format("%d:00", row);
    }
    // Emptiness goes by the number of entries, so an hour whose entries add up to no time still
    // shows its duration.
    return Count(column, row) != 0 ? FormatTimeValue("hh:nn:ss", true, Duration(column, row)) : std::string();
}

int TDBWeekOverview::CellImage(int row, int column) const {
    if (column == 0 || Count(column, row) == 0) {
        return -1;
    }
    // Exactly 3600 seconds already counts as a full hour and gives 0; anything shorter gives 1.
    return Duration(column, row) < TTimeValue(3600 * TicksPerSecond) ? 1 : 0;
}

int TDBWeekOverview::CellColour(int row, int column) const {
    if (column == 0) {
        return -1;
    }
    return Count(column, row) != 0 ? 0xD0F5A9 : 0xF5A8A9;
}

bool TDBWeekOverview::Focus(int row, int column) {
    // Column 0 holds the hour labels. It and positions outside the grid are refused, and the
    // selection stays as it was.
    if (column < 1 || column > 7 || row < 0 || row > 23) {
        return false;
    }
    // Column 3, row 6 is the Monday plus 2 days plus 0.25, that is Wednesday 6:00.
    selected_ = TDateTime(monday_.Value + (column - 1) + row / 24.0);
    return true;
}

// `from` is deleted and `to` is not, so neighbouring ranges do not overlap. Both bounds use the
// slots' own text, as in ShowWeek.
void TDBWeekOverview::DeleteRange(TDateTime from, TDateTime to) {
    delete_->SetString(2, SlotText(from));
    delete_->SetString(3, SlotText(to));
    delete_->ExecuteUpdatePrepared();
    ShowWeek(monday_);
}

void TDBWeekOverview::DeleteSlot() {
    if (prompts_.Confirm(
            Format(Translate("Delete playlist for %s?"), DayName(selected_) + " " + ShortDate(selected_) +
                                                             " " + FormatDateTime("hh:00", selected_)))) {
        DeleteRange(selected_, TDateTime(selected_.Value + 1.0 / 24.0));
    }
}

void TDBWeekOverview::DeleteDay() {
    if (prompts_.Confirm(Format(Translate("Delete all playlists for %s?"),
                                DayName(selected_) + " " + ShortDate(selected_)))) {
        // The selection carries an hour, which DayOf drops so that the range starts at midnight.
        DeleteRange(DayOf(selected_), TDateTime(DayOf(selected_).Value + 1.0));
    }
}

void TDBWeekOverview::DeleteWeek() {
    if (prompts_.Confirm(Translate("Delete all playlists for the current week?"))) {
        const TDateTime day = DayOf(selected_);
        // Worked out from the selected slot: a Friday, weekday 5, goes back 4 days.
        const TDateTime monday(day.Value - (ISOWeekday(day) - 1));
        DeleteRange(monday, TDateTime(monday.Value + 7.0));
    }
}

} // namespace ondavera
