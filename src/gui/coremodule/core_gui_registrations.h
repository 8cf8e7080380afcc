#pragma once

// The standard tool windows and browsers (dialogs/toolwindows, dialogs/browsers).
#include "dialogs/browsers/core_browsers.h"
#include "dialogs/toolwindows/core_tool_windows.h"

namespace ondavera {

class IFactory;

// The core GUI module's registrations of windows that live in their own folders, each called
// at its place in the module's order.

// The main window class of the mode "tag" (gui/tageditor).
void RegisterTagMode(IFactory& factory);

} // namespace ondavera
