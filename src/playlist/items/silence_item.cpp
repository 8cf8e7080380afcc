/*
 * A playlist item that produces silence for an editable length, by handing its stored duration to
 * a silence source and ignoring the devices it is offered.
 */
#include "playlist/items/silence_item.h"

#include "core/platform/translate.h"
#include "playlist/sources/silence_source.h"

namespace ondavera {

TSilencePlaylistItem::TSilencePlaylistItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {
    InitTitle(Translate("Silence"));
}

std::string TSilencePlaylistItem::GetClassDescription() {
    return Translate("Silence");
}

TPlaylistItemCapabilities TSilencePlaylistItem::GetCapabilities() {
    TPlaylistItemCapabilities result = TCueablePlaylistItem::GetCapabilities();
    result.Include(picEditDuration);
    return result;
}

Ref<IAudioSource> TSilencePlaylistItem::BuildSource(const Ref<IAudioDevice>&, const Ref<IAudioDeviceList>&) {
    // The duration is copied under the read lock, which is released before the source is
    // constructed with a reference to this item.
    BeginRead();
    const TTimeValue duration = StoredDuration();
    EndRead();
    return Ref<IAudioSource>(
        MakeRef<TSilenceAudioSource>(Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), duration));
}

} // namespace ondavera
