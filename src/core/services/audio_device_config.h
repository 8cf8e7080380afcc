#pragma once

#include "core/object/instance_object.h"
#include "core/services/audio_device_intf.h"

#include <vector>

namespace ondavera {

// One assignment of an output to a player key.
struct TDeviceConfigEntry {
    TPlayerType playerType = ptOrdinaryPlayer;
    int index = -1;
    int parentIndex = -1;
    int region = -1;
    bool pfl = false;
    Ref<IAudioDevice> device; // never empty while the entry exists
};

// The section name of a key in the "devices" settings: role, parent, index and region, "x" for
// a negative number.
std::string DeviceConfigSection(TPlayerType type, int parentIndex, int index, int region);

// Which output each player uses, stored by output identifier in the settings category "devices".
// The entries are kept sorted by key. Players build their sources on their own threads while the
// configuration dialog may change or reload the assignment, so a reload builds the new table first
// and swaps it in whole: a player never sees a half-loaded table.
class TAudioDeviceConfig final : public TMutexInstanceObject, public virtual IAudioDeviceConfig {
public:
    explicit TAudioDeviceConfig(IInstanceData* instance);

    Ref<IAudioDevice> GetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                bool iPFL) override;
    void SetDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion, bool iPFL,
                   const Ref<IAudioDevice>& iDevice) override;
    Ref<IAudioDevice> BuildDevice(TPlayerType iPlayerType, int iParentIndex, int iIndex, int iRegion,
                                  bool iPFL) override;
    Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType iPlayerType, int iParentIndex, int iIndex,
                                             bool iPFL) override;
    void LoadConfig() override;
    void SaveConfig() override;

    // A copy of the entries, in list order.
    std::vector<TDeviceConfigEntry> Entries();

private:
    std::vector<TDeviceConfigEntry> entries_;
};

} // namespace ondavera
