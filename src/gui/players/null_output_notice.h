#pragma once

#include "core/object/shared_types.h"

namespace ondavera {

class IInstanceData;
class IPlayerControl;

// When `player` (of `role` in the device assignment) plays on the null output because no sound
// device is there, the system log says so, once for each player, naming the player and the
// output it asked for. GUI thread; never throws.
void NoticeNullOutput(IInstanceData* instance, IPlayerControl& player, TPlayerType role);

} // namespace ondavera
