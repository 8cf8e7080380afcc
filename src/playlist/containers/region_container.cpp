/*
 * Runs one container per region side by side behind a single playlist item. The inner playlist is
 * the shared state: its index is the region number, and EnsureRegionPlaylists fills it up to the
 * instance's region count before GetPlaylist or UpdateFromPlaylist reads it. BuildSource takes the
 * containers as they stand and pairs them by index with the region devices, handing the resulting
 * sources to one slave source.
 */
#include "playlist/containers/region_container.h"

#include "core/object/mutex.h"
#include "core/lists/strings.h"
#include "core/object/exceptions.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "playlist/sources/slave_source.h"

#include <algorithm>

namespace ondavera {

namespace {

// Gives 0 without an instance or a region list, so no containers are added then.
int RegionCount(IInstanceData* instance) {
    Ref<IStrings> regions = instance ? instance->GetRegions() : nullptr;
    return regions ? regions->GetCount() : 0;
}

} // namespace

std::string TRegionContainerPlaylistItem::GetClassDescription() {
    return Translate("Region Container");
}

void TRegionContainerPlaylistItem::EnsureRegionPlaylists() {
    // Counted and grown under one update of the list: another thread adding between the
    // count and the add would otherwise leave one region too many.
    const int regions = RegionCount(Instance());
    UpdateScope inner(*InnerPlaylist());
    // Only the shortfall is added: with 3 regions and 1 container present, two are appended and
    // the first keeps its index and contents.
    while (InnerPlaylist()->GetCount() < regions) {
        InnerPlaylist()->Add(Ref<IInterface>(NewContainerPlaylistItem(Instance())));
    }
    inner.End();
}

Ref<IPlaylist> TRegionContainerPlaylistItem::GetPlaylist(int iRegion) {
    // The item's update encloses the inner list's, here and in UpdateFromPlaylist; keep that
    // nesting order in new code.
    UpdateScope update(*this);
    EnsureRegionPlaylists();
    Ref<IContainerPlaylistItem> region = Query<IContainerPlaylistItem>(InnerPlaylist()->GetListItem(iRegion));
    if (!region) {
        throw EOndavera("Interface not supported");
    }
    Ref<IPlaylist> playlist = region->GetPlaylist();
    update.End();
    return playlist;
}

void TRegionContainerPlaylistItem::UpdateFromPlaylist() {
    UpdateScope update(*this);
    EnsureRegionPlaylists();
    // Regions start together, so the longest decides: 3 and 5 minutes give 5, not 8. An empty list
    // gives 0.
    TTimeValue longest{0};
    for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(InnerPlaylist()))) {
        if (Ref<IPlaylistItem> region = Query<IPlaylistItem>(entry)) {
            longest = std::max(longest, region->GetDuration());
        }
    }
    SetDuration(longest);
    AddChangeFlags(cdPIDuration);
    update.End();
}

Ref<IAudioSource> TRegionContainerPlaylistItem::BuildSource(const Ref<IAudioDevice>&,
                                                            const Ref<IAudioDeviceList>& iRegionDevices) {
    // The regions and the length are read under the item's lock, the sources built without it.
    std::vector<Ref<IPlaylistItem>> regions;
    TTimeValue duration{0};
    {
        ReadScope<IUpdateObject> scope(*this);
        for (const Ref<IInterface>& entry : TBaseList::ItemsOf(Ref<IBaseList>(InnerPlaylist()))) {
            Ref<IPlaylistItem> region = Query<IPlaylistItem>(entry);
            if (!region) {
                throw EOndavera("Interface not supported");
            }
            regions.push_back(region);
        }
        duration = GetDuration();
    }
    const int outputs = iRegionDevices ? iRegionDevices->GetCount() : 0;
    // Regions beyond the last output stay silent: 3 regions on 2 devices build 2 sources. Without
    // a device list the slave source gets none, but still has the item's duration.
    const int count = std::min(static_cast<int>(regions.size()), outputs);
    IAudioSourceArray sources;
    for (int i = 0; i < count; ++i) {
        sources.push_back(
            regions[static_cast<std::size_t>(i)]->BuildSource(iRegionDevices->GetItem(i), iRegionDevices));
    }
    return Ref<IAudioSource>(TSlaveAudioSource::Create(
        Instance(), Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), duration, std::move(sources)));
}

Ref<IRegionContainerPlaylistItem> NewRegionContainerPlaylistItem(IInstanceData* instance) {
    return Ref<IRegionContainerPlaylistItem>(MakeRef<TRegionContainerPlaylistItem>(instance));
}

} // namespace ondavera
