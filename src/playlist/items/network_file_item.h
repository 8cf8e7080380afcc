#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/stream_item.h"

namespace ondavera {

// An audio file that the sound device fetches over the network. Not a stream.
class INetworkFilePlaylistItem : public virtual IURLPlaylistItem {};
ONDAVERA_INTERFACE(INetworkFilePlaylistItem, "{DCD53D3C-6FA3-4B4A-8E69-6A72E1165606}")

class TNetworkFilePlaylistItem final : public TURLPlaylistItem, public virtual INetworkFilePlaylistItem {
public:
    explicit TNetworkFilePlaylistItem(IInstanceData* instance) : TURLPlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("NetworkFile")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TNetworkFilePlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    // The device's network file source.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;
};

} // namespace ondavera
