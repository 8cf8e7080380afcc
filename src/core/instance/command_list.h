#pragma once

#include "core/instance/instance_data.h"

#include <vector>

namespace ondavera {

class IStrings;

// Every command text the system understands, for the pick lists of the configuration
// dialogs: built from the engine's counts (playlists and players counted from 1), then
// the texts of each contributor in the order given (the modules in load order). The list
// is sorted without regard to letter case and holds each text once.
Ref<IStrings> BuildCommandList(IEngineInfo& iEngineInfo,
                               const std::vector<Ref<IGetCommandList>>& iContributors);

} // namespace ondavera
