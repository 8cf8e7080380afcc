#pragma once

#include "remote/hotkey_remote.h"

#include <memory>

namespace ondavera {

// Keys grabbed on the X server's root window over a connection of its own (one per
// component), read on a thread of its own. Nothing when the desktop is not X11 (Wayland
// has no global grabs) or no server answers.
std::unique_ptr<TSysHotKey::IBackend> OpenX11Hotkeys(TSysHotKey::THandler handler);

} // namespace ondavera
