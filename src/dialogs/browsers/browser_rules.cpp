/*
 * Turns command text, settings values, page indexes, durations and playlist slots into plain
 * values for the browser pages and their host. The functions keep no state between calls. The hot
 * folder caption builds on the folder part, which builds on the tree test, and normalizing a slot
 * first asks for its hour.
 */
#include "dialogs/browsers/browser_rules.h"

#include "core/settings/configuration.h"
#include "core/text/regexpr.h"
#include "core/text/time_value.h"
#include "gui/framework/gui_options.h"

#include <cmath>

namespace ondavera {

std::vector<TBrowserCommandMatch> MatchBrowserCommands(const std::string& text) {
    std::vector<TBrowserCommandMatch> matches;
    TOndaveraRegExpr expression;
    for (int verb = 0; verb < BrowserCommandCount; ++verb) {
        std::string name;
        BrowserCommandName(verb, name);
        // The outer group is optional, so a bare verb matches too. Group 2 leaves out the blanks
        // before the argument.
        expression.SetExpression("^BROWSER " + name + "(\\s+(.*))?");
        if (expression.Exec(text)) {
            matches.push_back({static_cast<TBrowserCommand>(verb), expression.GetMatch(2)});
        }
    }
    return matches;
}

std::vector<std::string> ReadHotDirs(IConfiguration& config) {
    std::vector<std::string> dirs;
    for (int i = 0;; ++i) {
        std::string value = config.ReadString("gui", "HotDirs", "Item" + std::to_string(i), "");
        if (value.empty()) {
            return dirs;
        }
        dirs.push_back(std::move(value));
    }
}

std::string HotDirCaption(const std::string& value) {
    std::string caption;
    for (char c : HotDirFolder(value)) {
        caption += c;
        // A single "&" in a menu text marks a shortcut key, so "+/music/R&B" becomes
        // "/music/R&&B".
        if (c == '&') {
            caption += '&';
        }
    }
    return caption;
}

bool HotDirIsTree(const std::string& value) {
    return !value.empty() && value[0] == '+';
}

std::string HotDirFolder(const std::string& value) {
    return HotDirIsTree(value) ? value.substr(1) : value;
}

int StepPageIndex(int active, int count, bool forward) {
    if (count <= 0) {
        return -1;
    }
    if (forward) {
        // The comparisons also catch an index outside the pages: with 3 pages, 5 steps forward to
        // 0 and -1 steps back to 2.
        return active >= count - 1 ? 0 : active + 1;
    }
    return active <= 0 ? count - 1 : active - 1;
}

std::string DurationCellText(std::int64_t seconds) {
    if (seconds <= 0) {
        return {};
    }
    const TTimeValue value{seconds * TimeValuesPerSecond};
    return seconds >= 3600 ? TimeValueToHMS(value) : TimeValueToMinSec(value);
}

TDateTime NormalizePlaylistSlot(TDateTime value) {
    // Only hour 0 may be rounded: 18:00 is the fraction 0.75 and would move to the next day.
    if (PlaylistSlotHour(value) == 0) {
        return TDateTime(std::round(value.Value));
    }
    return value;
}

// The value counts days: day 10 at 23:00 is hour 263, and one more gives 264 / 24 = 11, the next
// midnight.
TDateTime StepPlaylistSlot(TDateTime slot, int hours) {
    // Counted in whole hours, so repeated steps gather no rounding error.
    return TDateTime((std::round(slot.Value * 24.0) + hours) / 24.0);
}

int PlaylistSlotHour(TDateTime slot) {
    int hour = 0, minute = 0, second = 0, ms = 0;
    DecodeTime(slot, hour, minute, second, ms);
    return hour;
}

} // namespace ondavera
