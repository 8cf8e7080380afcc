#pragma once

#include "core/object/shared_types.h"

#include <string>
#include <vector>

namespace ondavera {

class IConfiguration;

// The rules of the on-air main window that need no window, so they are tested headless.

// The monitor a window is maximised on: a value above the number of monitors means the last
// one, anything below 1 means none (0: the remembered position).
int ClampMonitor(int iValue, int iMonitorCount);

// The numbers of the configured tool windows, highest first: sections "ScreenObject%d" from 0
// up to the first without a "Type" (a gap ends the list).
std::vector<int> ScreenObjectNumbers(IConfiguration& config);

// The log categories the status bar shows ("gui" / "LogStatusbar", one on/off key per
// category); info, error and warning by default.
TLogCategories ReadStatusbarCategories(IConfiguration& config);

// "Ondavera - <desktop>" with "(untitled)" for none and " (modified)" when changed.
std::string MainWindowTitle(const std::string& iDesktopFilename, bool iModified, bool iKept = false);

// The captions of the per-playlist entries of the open and save menus: numbered, unless
// there is exactly one playlist.
std::string OpenPlaylistCaption(int iIndex, int iCount);
std::string SavePlaylistCaption(int iIndex, int iCount);

// Whether the save query asks at all: only for a modified desktop with confirmation on.
bool SaveQueryAsks(bool iModified, bool iSaveConfirmation);
// The question: with a desktop file name, "Save changes to %s?"; else the untitled one.
std::string SaveQueryQuestion(const std::string& iDesktopFilename);

// The process's nice value for a "PriorityClass" index (0 real-time .. 5 idle); false for an
// index outside the table, which leaves the priority as it is.
bool PriorityClassNice(int iIndex, int& oNice);

} // namespace ondavera
