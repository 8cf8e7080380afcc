#pragma once

#include "core/object/interface_id.h"
#include "playlist/items/cueable_item.h"

#include <string>

namespace ondavera {

class IAudioDevice;

// An item that a sound device plays from a URL.
class IURLPlaylistItem : public virtual IPlaylistItem {
public:
    virtual std::string GetURL() = 0;
    // Publishes no change by itself.
    virtual void SetURL(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(IURLPlaylistItem, "{BFB5D018-66D4-4349-8638-C76ECCA907FE}")

// The items that play a network stream.
class IStreamPlaylistItem : public virtual IURLPlaylistItem {};
ONDAVERA_INTERFACE(IStreamPlaylistItem, "{9BAA87CB-EE1C-49FB-8007-4C458E5F5D6F}")

// Common base of the stream and network file items; never created by itself.
class TURLPlaylistItem : public TCueablePlaylistItem, public virtual IURLPlaylistItem {
public:
    ONDAVERA_CLASS_ID("Stream")
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    // Under the item's lock: the URL is read by the player's load thread while views edit it.
    std::string GetURL() override;
    void SetURL(const std::string& iValue) override;
    // The URL.
    std::string GetSummary() override;
    // The device's URL source inside a slave source of the item's duration, so that the
    // stream plays for that duration and the cue points apply to that time line. Failures
    // of the device reach the caller.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;

protected:
    explicit TURLPlaylistItem(IInstanceData* instance) : TCueablePlaylistItem(instance) {}

    // The interface-cast error for a source without a URL, before anything is copied.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    // Every "URL" child sets the URL, the last one wins; without one it is kept.
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    // A "URL" child, whatever the filter and also when empty.
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;

    // Under the lock.
    const std::string& StoredURL() const { return url_; }

private:
    std::string url_;
};

// A network stream played for the duration the user sets.
class TStreamPlaylistItem final : public TURLPlaylistItem, public virtual IStreamPlaylistItem {
public:
    explicit TStreamPlaylistItem(IInstanceData* instance) : TURLPlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("Stream")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TStreamPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    TPlaylistItemCapabilities GetCapabilities() override;
};

// A network stream played until it is stopped: no cue points, no duration of its own.
class TInfiniteStreamPlaylistItem final : public TPlayablePlaylistItem, public virtual IStreamPlaylistItem {
public:
    explicit TInfiniteStreamPlaylistItem(IInstanceData* instance) : TPlayablePlaylistItem(instance) {}
    ONDAVERA_CLASS_ID("InfiniteStream")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TInfiniteStreamPlaylistItem)
    static std::string GetClassDescription();
    std::string ObjectClassDescription() override { return GetClassDescription(); }

    // Under the item's lock.
    std::string GetURL() override;
    void SetURL(const std::string& iValue) override;
    // The device's URL source as it comes.
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;

protected:
    // The interface-cast error for a source that is not a stream, before anything is copied.
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;

private:
    std::string url_;
};

// The device a URL item builds on. Without one (no sound output is there), the device
// list's index error that opening an item gives then.
IAudioDevice& RequireAudioDevice(const Ref<IAudioDevice>& device);

} // namespace ondavera
