#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/cueable_item.h"

namespace ondavera {

class ISharedMemory;

// An item whose audio is a whole audio file held in memory.
class IInlinePlaylistItem : public virtual IPlaylistItem {
public:
    virtual Ref<ISharedMemory> GetData() = 0;
    virtual void SetData(const Ref<ISharedMemory>& iValue) = 0;
};
ONDAVERA_INTERFACE(IInlinePlaylistItem, "{3C1E6A52-8F0D-4B7E-9A21-5D4C7B0E9F31}")

// Base of the items whose audio a connector hands over as a block of bytes: the block is
// shared, never written to XML, and played through the device's stream source. A derived
// class supplies the block on demand (LoadData).
class TInlinePlaylistItem : public TCueablePlaylistItem, public virtual IInlinePlaylistItem {
public:
    using TCueablePlaylistItem::TCueablePlaylistItem;

    Ref<ISharedMemory> GetData() override;
    // Posts the item's change with cdPIContent.
    void SetData(const Ref<ISharedMemory>& iValue) override;
    // LoadData when there is no block, then the device's stream source over the block.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;

protected:
    // Fills the block when there is none; must set one (possibly empty) or raise.
    virtual void LoadData() = 0;
    // The block is shared with the source, not copied.
    void DoAssign(const Ref<IPersistentListItem>& source) override;

    Ref<ISharedMemory> Data;
};

} // namespace ondavera
