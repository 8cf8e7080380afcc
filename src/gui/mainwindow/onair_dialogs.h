#pragma once

namespace ondavera {

class IInstanceData;

// Joins the dialogs of the other windows to the on-air window: the hooks of the panels, the
// cart wall and the views, and the pages and tool windows the audio side brings. Once per
// instance; later calls do nothing.
void InstallOnAirDialogs(IInstanceData& instance);

} // namespace ondavera
