/*
 * Gives a playlist item an audio source that plays from a shared memory block. The block arrives
 * through SetData, by assignment from another item, or from LoadData when BuildSource finds none.
 */
#include "database/inline_item.h"

#include "core/lists/stream.h"
#include "core/log/file_manager.h"
#include "core/object/exceptions.h"
#include "core/services/audio_device_intf.h"

#include <memory>

namespace ondavera {

Ref<ISharedMemory> TInlinePlaylistItem::GetData() {
    return GetLocked(Data);
}

void TInlinePlaylistItem::SetData(const Ref<ISharedMemory>& iValue) {
    UpdateScope update(*this);
    Data = iValue;
    AddChangeFlags(cdPIContent);
    update.End();
}

void TInlinePlaylistItem::DoAssign(const Ref<IPersistentListItem>& source) {
    Ref<IInlinePlaylistItem> other = Query<IInlinePlaylistItem>(source);
    // Checked before the base class copies anything, so a source of another kind raises with this
    // item unchanged.
    if (!other) {
        throw EOndavera("Interface not supported");
    }
    TCueablePlaylistItem::DoAssign(source);
    Data = other->GetData();
}

Ref<IAudioSource> TInlinePlaylistItem::BuildSource(const Ref<IAudioDevice>& iDevice, const Ref<IAudioDeviceList>&) {
    Ref<ISharedMemory> block;
    {
        // The reference is taken inside the update, so the stream keeps to this block even if
        // SetData replaces Data afterwards.
        UpdateScope update(*this);
        if (!Data) {
            LoadData();
        }
        block = Data;
        update.End();
    }
    if (!block) {
        throw EOndavera("No audio data");
    }
    // The stream keeps the block alive for as long as the device reads it.
    Ref<IOndaveraStream> stream(MakeRef<TOndaveraStreamAdapter>(std::make_unique<TSharedMemoryStream>(block)));
    return iDevice->BuildStreamSource(Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), stream);
}

} // namespace ondavera
