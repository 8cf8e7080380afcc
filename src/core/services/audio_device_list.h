#pragma once

#include "core/lists/base_list.h"
#include "core/services/audio_device_intf.h"

namespace ondavera {

// The sound outputs of the program; the audio modules fill it at start-up.
class TAudioDeviceList final : public TBaseList, public virtual IAudioDeviceList {
public:
    explicit TAudioDeviceList(IInstanceData* instance);

    // The list's index error outside the list; the cast error for an item that is no output.
    Ref<IAudioDevice> GetItem(int iIndex) override;

protected:
    Ref<IInterface> CreateOfSameClass() override;
};

} // namespace ondavera
