#pragma once

#include "core/object/interface.h"

namespace ondavera {

class IInstanceData;
class IPlaylist;

// The recycle bin is a playlist of the playlist model, which core cannot link: the program
// registers its creator at start, as it registers the remote controller's.
using TRecycleBinCreator = Ref<IPlaylist> (*)(IInstanceData* instance);
void SetRecycleBinCreator(TRecycleBinCreator creator);
// A new, empty recycle bin; empty when no creator is registered.
Ref<IPlaylist> CreateRecycleBin(IInstanceData* instance);

} // namespace ondavera
