#pragma once

#include "core/text/datetime.h"
#include "core/text/time_value.h"
#include "database/manager/manager_prompts.h"
#include "database/manager/template_admin.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ondavera {

class IPlaylist;

// 1 = Monday ... 7 = Sunday.
int ISOWeekday(TDateTime value);
// The ISO week of a date and the year it belongs to.
void ISOWeek(TDateTime value, int& week, int& year);
// The first Monday after the day (a Monday gives the next week's).
TDateTime NextMonday(TDateTime today);

// The range of days the mini scheduler runs over, with the pickers' rules.
struct TSchedulerDays {
    TDateTime First;
    TDateTime Last;

    void SetFirst(TDateTime day);
    void SetLast(TDateTime day);
    void OneDay() { Last = First; }
    void OneWeek() { Last = TDateTime(First.Value + 6.0); }
};

// Generates and stores the hour playlists of a range of days from the assigned templates.
class TDBMiniScheduler {
public:
    struct TCallbacks {
        std::function<void(const std::string&)> Log;
        std::function<void(int position, int maximum)> Progress;
        // Between hours: the window handles its pending messages (and a "Cancel" click).
        std::function<void()> ProcessMessages;
    };

    TDBMiniScheduler(IInstanceData* instance, Ref<IOndaveraDB> database);

    // Read once at creation, like the window.
    const TAssignmentTable& Assignments() const { return assignments_; }
    const Ref<IPlaylist>& Preview() const { return preview_; }
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // "Cancel": the current hour is finished first.
    void Cancel() { cancel_.store(true, std::memory_order_release); }

    // Raises the first failure after "Finished." is logged; the hours stored before stay.
    void Run(TDateTime firstDay, TDateTime lastDay, const std::array<bool, 24>& hours,
             const TCallbacks& callbacks);

private:
    IInstanceData* instance_;
    Ref<IOndaveraDB> database_;
    std::vector<std::pair<int, std::string>> templates_;
    TAssignmentTable assignments_{};
    Ref<IPlaylist> preview_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
};

// The week overview: per hour of a week whether a playlist exists, its entries and length.
class TDBWeekOverview {
public:
    TDBWeekOverview(Ref<IOndaveraDB> database, IDBManagerPrompts& prompts, TDateTime slot);

    void ShowWeek(TDateTime monday);
    void PreviousWeek() { ShowWeek(TDateTime(monday_.Value - 7.0)); }
    void NextWeek() { ShowWeek(TDateTime(monday_.Value + 7.0)); }
    TDateTime Monday() const { return monday_; }
    // "Week %d/%d" with the ISO week and its year.
    std::string Caption() const;
    // Column 1..7: day name and date.
    std::string ColumnTitle(int column) const;

    int Count(int weekday, int hour) const {
        return counts_.at(static_cast<std::size_t>(weekday)).at(static_cast<std::size_t>(hour));
    }
    TTimeValue Duration(int weekday, int hour) const {
        return durations_.at(static_cast<std::size_t>(weekday)).at(static_cast<std::size_t>(hour));
    }
    std::string CellText(int row, int column) const;
    // 0 ok, 1 warning (shorter than an hour), -1 none.
    int CellImage(int row, int column) const;
    // 0xD0F5A9 with a playlist, 0xF5A8A9 without; column 0 has none (-1).
    int CellColour(int row, int column) const;

    // Focus may only go to the day columns; the focused cell is the selected slot.
    bool Focus(int row, int column);
    TDateTime SelectedSlot() const { return selected_; }

    void DeleteSlot();
    void DeleteDay();
    void DeleteWeek();

private:
    void DeleteRange(TDateTime from, TDateTime to);

    Ref<IOndaveraDB> database_;
    IDBManagerPrompts& prompts_;
    Ref<IZPreparedStatement> week_;
    Ref<IZPreparedStatement> delete_;
    TDateTime selected_;
    TDateTime monday_;
    std::array<std::array<int, 24>, 8> counts_{};
    std::array<std::array<TTimeValue, 24>, 8> durations_{};
};

} // namespace ondavera
