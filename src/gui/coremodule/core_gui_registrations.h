#pragma once

// The standard tool windows (dialogs/toolwindows).
#include "dialogs/toolwindows/core_tool_windows.h"

namespace ondavera {

class IFactory;

// The core GUI module's registrations of windows that live in their own folders, each called
// at its place in the module's order.

// The main window class of the mode "tag" (gui/tageditor).
void RegisterTagMode(IFactory& factory);
// The standard browsers with their separators, then the recycle bin, directory and directory
// tree browsers under their own categories.
void RegisterCoreBrowsers(IFactory& factory);

} // namespace ondavera
