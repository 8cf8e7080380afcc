#pragma once

#include "playlist/containers/container_item.h"

namespace ondavera {

// A new container titled "Container" holding the items of `List`: clones of them when
// `CopyItems`, the same items otherwise.
Ref<IContainerPlaylistItem> CreateContainerItem(IInstanceData& Instance, const Ref<IPlaylist>& List,
                                                bool CopyItems);

// A container that plays only the hooks of `Items`: the instance's hook opener, a copy of
// each item cut to its hook (hook in to hook out, fading from hook fade) with the hook
// sweeper between two of them, then the hook closer; repository items the instance does
// not have are left out. Each sweeper is an item of its own. Titled with the items' titles
// joined by ", ", with the artist "Hook Container".
Ref<IContainerPlaylistItem> CreateHookContainer(IInstanceData& Instance, const Ref<IPlaylist>& Items);

} // namespace ondavera
