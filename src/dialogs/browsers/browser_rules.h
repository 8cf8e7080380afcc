#pragma once

#include "core/text/datetime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;

// The verbs of the remote command "BROWSER".
enum TBrowserCommand {
    bcFocus,
    bcPrevious,
    bcNext,
    bcCursorUp,
    bcCursorDown,
    bcCursorLeft,
    bcCursorRight,
    bcSelect,
    bcDeselect,
    bcToggleSelect,
};
inline constexpr int BrowserCommandCount = 10;

struct TBrowserCommandMatch {
    TBrowserCommand command;
    std::string argument;
};

// Every verb whose expression matches the command text, in verb order. The expressions are
// anchored at the start only, so "BROWSER NEXTPAGE" still is NEXT; letter case matters.
std::vector<TBrowserCommandMatch> MatchBrowserCommands(const std::string& text);

// The hot folders: "Item0", "Item1", ... of category "gui", section "HotDirs", up to the first
// empty or absent one.
std::vector<std::string> ReadHotDirs(IConfiguration& config);
// The menu caption of a hot folder: without its leading "+", every "&" doubled so it shows.
std::string HotDirCaption(const std::string& value);
// Whether the value asks for a folder tree page, and the folder it names.
bool HotDirIsTree(const std::string& value);
std::string HotDirFolder(const std::string& value);

// The active index after PREVIOUS or NEXT among `count` pages, wrapping at both ends; -1
// without pages.
int StepPageIndex(int active, int count, bool forward);

// The duration cell of a file or database entry: empty for 0 or less, "nn:ss" below an hour,
// "h:nn:ss" from an hour on (so a long file never reads as a short one).
std::string DurationCellText(std::int64_t seconds);

// The slot a database playlist page shows: at hour 0 the value is rounded to its day, which
// removes the rounding left by stepping across midnight.
TDateTime NormalizePlaylistSlot(TDateTime value);
// One hour before or after the slot.
TDateTime StepPlaylistSlot(TDateTime slot, int hours);
// The hour (0 to 23) of a slot.
int PlaylistSlotHour(TDateTime slot);

} // namespace ondavera
