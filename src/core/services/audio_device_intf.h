#pragma once

#include "core/lists/base_list.h"
#include "core/object/interface_id.h"
#include "core/object/shared_types.h"

#include <string>

namespace ondavera {

class IAudioSource;
class IOndaveraStream;
class IPlaylistItem;

// A sound output: it builds the playable sources of items. The audio engine implements it;
// the playlist model only asks it for sources.
class IAudioDevice : public virtual IInterface {
public:
    // Stable identifier of the output, the key stored in the settings.
    virtual std::string GetID() = 0;
    virtual std::string GetDisplayName() = 0;
    // A source that plays a local file for the item.
    virtual Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iFilename) = 0;
    // A source that plays a file fetched over HTTP (seekable, with a duration).
    virtual Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) = 0;
    // A source that plays an endless network stream.
    virtual Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& iItem, const std::string& iURL) = 0;
    // A source that plays audio data read from a stream object.
    virtual Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& iItem,
                                                const Ref<IOndaveraStream>& iStream) = 0;
};
ONDAVERA_INTERFACE(IAudioDevice, "{08A3010F-D7EC-4229-AF2B-3235C1F103DF}")

// The outputs of the program, in the order the audio modules added them.
class IAudioDeviceList : public virtual IBaseList {
public:
    // The list's index error outside 0 .. count - 1.
    virtual Ref<IAudioDevice> GetItem(int iIndex) = 0;
};
ONDAVERA_INTERFACE(IAudioDeviceList, "{7581B187-AD10-472D-8B0C-4FFD45DE6DC5}")

// Which output each player uses, keyed by the kind of player, its parent and own index, the
// region and whether it is the pre-listen output (-1 for a key value that does not apply).
class IAudioDeviceConfig : public virtual IInterface {
public:
    // Empty when the key has no assignment.
    virtual Ref<IAudioDevice> GetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                        bool iPFL) = 0;
    // An empty device removes the assignment.
    virtual void SetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion, bool iPFL,
                           const Ref<IAudioDevice>& iDevice) = 0;
    // The assigned output, else the first output of the instance's list.
    virtual Ref<IAudioDevice> BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                          bool iPFL) = 0;
    // One output per region of the instance, in region order.
    virtual Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType iPlayerType, int iParentIndex, int iIndex,
                                                     bool iPFL) = 0;
    virtual void LoadConfig() = 0;
    virtual void SaveConfig() = 0;
};
ONDAVERA_INTERFACE(IAudioDeviceConfig, "{5B61984A-7526-4FD0-A5A6-2785FDA02A0B}")

} // namespace ondavera
