/*
 * Gives the network file item its translated class name and its audio source, which the sound
 * device builds from the item itself and its URL; the region device list is not used.
 */
#include "playlist/items/network_file_item.h"

#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"

namespace ondavera {

std::string TNetworkFilePlaylistItem::GetClassDescription() {
    return Translate("Network file");
}

Ref<IAudioSource> TNetworkFilePlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice,
                                                        const Ref<IAudioDeviceList>&) {
    const std::string url = GetURL();
    return RequireAudioDevice(iDevice).BuildNetworkFileSource(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)),
                                                              url);
}

} // namespace ondavera
