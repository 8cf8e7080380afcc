#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/cueable_item.h"
#include "playlist/playlists/playlist.h"

#include <optional>

namespace ondavera {

class IContainerPlaylistItem : public virtual IPlaylistItem {
public:
    // The inner items: editing this playlist edits the container.
    virtual Ref<IPlaylist> GetPlaylist() = 0;
    // The fade used inside the container for inner items without a fade of their own.
    virtual TTimeValue GetInnerFadeDuration() = 0;
    virtual void SetInnerFadeDuration(TTimeValue iValue) = 0;
};
ONDAVERA_INTERFACE(IContainerPlaylistItem, "{BC717A27-DBCF-4C14-A876-E477EBF0C807}")

// An item that plays a playlist of its own as one item, its inner items one after another
// on one time line. Its duration and start-next point follow its inner playlist: every
// change of that playlist updates them, by the same layout the container's source uses.
class TContainerPlaylistItem : public TCueablePlaylistItem, public virtual IContainerPlaylistItem {
public:
    explicit TContainerPlaylistItem(IInstanceData* instance);
    ONDAVERA_CLASS_ID("Container")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TContainerPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    Ref<IPlaylist> GetPlaylist() override;
    TTimeValue GetInnerFadeDuration() override;
    void SetInnerFadeDuration(TTimeValue iValue) override;
    // A container source over the cueable inner items; "Container is empty" when there is
    // none.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

protected:
    // Plain items have no queue; a container hears its inner playlist through one.
    std::unique_ptr<TMessageQueue> CreateMessageQueue() override;
    void ProcessMessage(const Ref<IBaseMessage>& message) override;
    void DoUpdate() override;
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;
    // The duration and start-next point from the inner items; runs at the end of every
    // update that changed the item, under its lock.
    virtual void UpdateFromPlaylist();

    // Fixed from construction.
    const Ref<IPlaylist>& InnerPlaylist() const { return playlist_; }

private:
    const Ref<IPlaylist> playlist_;
    TTimeValue innerFadeDuration_;
    // The start-next point the inner items gave last; a point set on the container itself
    // stays when they give none.
    std::optional<TTimeValue> computedStartNext_;
};

// New container items on the instance.
Ref<IContainerPlaylistItem> NewContainerPlaylistItem(IInstanceData* instance);

// Registers the container item as an item kind and as one users may add.
void RegisterContainerItemClass(IFactory& factory);

} // namespace ondavera
