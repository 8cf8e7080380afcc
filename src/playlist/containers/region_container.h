#pragma once

#include "playlist/containers/container_item.h"

namespace ondavera {

class IRegionContainerPlaylistItem : public virtual IPlaylistItem {
public:
    // The playlist of the region (from 0); the list's index error for a region the item has
    // no container for.
    virtual Ref<IPlaylist> GetPlaylist(int iRegion) = 0;
};
ONDAVERA_INTERFACE(IRegionContainerPlaylistItem, "{C1FB0CE2-DC04-4010-B633-123FBC30CAFB}")

// One container per region, played side by side, each on its region's output. Its inner
// playlist holds the region containers in region order; it grows to the instance's number of
// regions on its first update and never shrinks.
class TRegionContainerPlaylistItem final : public TContainerPlaylistItem,
                                           public virtual IRegionContainerPlaylistItem {
public:
    using TContainerPlaylistItem::TContainerPlaylistItem;
    ONDAVERA_CLASS_ID("RegionContainer")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TRegionContainerPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    using TContainerPlaylistItem::GetPlaylist;
    Ref<IPlaylist> GetPlaylist(int iRegion) override;
    // A slave source of the item's duration over one container source per region that has
    // an output (the first `iRegionDevices` count of them); `iDevice` is not used.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;

protected:
    // The duration is the longest region's; the start-next point is left alone.
    void UpdateFromPlaylist() override;

private:
    void EnsureRegionPlaylists();
};

// New region container items on the instance.
Ref<IRegionContainerPlaylistItem> NewRegionContainerPlaylistItem(IInstanceData* instance);

} // namespace ondavera
