#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/cueable_item.h"

namespace ondavera {

// Plays nothing for its duration, with cue points like a file.
class ISilencePlaylistItem : public virtual IPlaylistItem {};
ONDAVERA_INTERFACE(ISilencePlaylistItem, "{DA02B967-3352-4158-B11E-DE91B3D5FB2C}")

class TSilencePlaylistItem final : public TCueablePlaylistItem, public virtual ISilencePlaylistItem {
public:
    explicit TSilencePlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("Silence")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TSilencePlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    TPlaylistItemCapabilities GetCapabilities() override;
    // A silence source of the stored duration; silence needs no sound device.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;
};

} // namespace ondavera
