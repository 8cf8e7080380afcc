#include "core/services/audio_device_list.h"

#include "core/object/exceptions.h"

namespace ondavera {

// A leaf list: nothing is taken while its lock is held but the dispatcher's tables.
TAudioDeviceList::TAudioDeviceList(IInstanceData* instance) : TBaseList(instance, TLockRank::Logger) {}

Ref<IInterface> TAudioDeviceList::CreateOfSameClass() {
    return Ref<IInterface>(MakeRef<TAudioDeviceList>(Instance()));
}

Ref<IAudioDevice> TAudioDeviceList::GetItem(int iIndex) {
    Ref<IInterface> item = GetListItem(iIndex);
    Ref<IAudioDevice> device = Query<IAudioDevice>(item);
    if (item && !device) {
        throw EOndavera("Invalid class typecast");
    }
    return device;
}

} // namespace ondavera
