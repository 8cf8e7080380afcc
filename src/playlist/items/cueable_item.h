#pragma once

#include "core/object/interface_id.h"
#include "playlist/actions/action_list.h"
#include "playlist/items/cue_data.h"
#include "playlist/items/lazy_part.h"
#include "playlist/items/playlist_item.h"

#include <array>

namespace ondavera {

class IAmplifyable : public virtual IInterface {
public:
    virtual float GetAmplification() = 0;
    virtual void SetAmplification(float iValue) = 0;
};
ONDAVERA_INTERFACE(IAmplifyable, "{56FCA895-3994-406D-A3FE-F04B4E8E78C6}")

// An item that can be played: fade length, gain and the actions run at start and stop.
class TPlayablePlaylistItem : public TPlaylistItem, public virtual IAmplifyable {
public:
    explicit TPlayablePlaylistItem(IInstanceData* instance);

    TPlaylistItemCapabilities GetCapabilities() override;
    // Made on first call: an empty list until then.
    Ref<IActionList> GetStartActions() override;
    Ref<IActionList> GetStopActions() override;
    TTimeValue GetFadeDuration() override;
    void SetFadeDuration(TTimeValue iValue) override;
    float GetAmplification() override;
    // -INF is kept as the silent level; NaN and +INF raise EConvertError and change nothing.
    void SetAmplification(float iValue) override;

protected:
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;

private:
    Ref<TActionList> Actions(TLazyPart<TActionList>& part);

    TLazyPart<TActionList> startActions_;
    TLazyPart<TActionList> stopActions_;
    TTimeValue fadeDuration_{0};
    float amplification_ = 0;
};

class TCueablePlaylistItem;

// The cue data of a cueable item: it runs under the item's lock and reports its changes to
// the item.
class TPlaylistItemCueData final : public TCueData {
public:
    TPlaylistItemCueData(IInstanceData* instance, TCueablePlaylistItem* owner);

    // The owner is going; changes no longer reach it.
    void DetachOwner();
    // Changes reach `owner` from now on; under the owner's lock, which the list shares.
    void AttachOwner(TCueablePlaylistItem* owner) { owner_ = owner; }
    Ref<IMutex> CurrentLock() const { return LockObject(); }

protected:
    // A plain cue data list, so CreateEmpty and Clone give one.
    Ref<IInterface> CreateOfSameClass() override;
    void NotifyChanges() override;

private:
    TCueablePlaylistItem* owner_;
};

// A playable item whose positions are known: cue markers, tempo and pitch, and the
// effective end and duration that timing and players use.
class TCueablePlaylistItem : public TPlayablePlaylistItem {
public:
    explicit TCueablePlaylistItem(IInstanceData* instance);
    ~TCueablePlaylistItem() override;
    void BeforeDestruction() override;

    TPlaylistItemCapabilities GetCapabilities() override;
    Ref<ICueData> GetCueData() override;
    TTimeValue GetCuePosition(TCuePositionType iType) override;
    // Moves the last marker of the type (adds one when there is none); 0 deletes every marker
    // of the type.
    void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
    float GetTempo() override;
    // Tempo and pitch: NaN and infinities raise EConvertError and change nothing.
    void SetTempo(float iValue) override;
    float GetPitch() override;
    void SetPitch(float iValue) override;
    TTimeValue GetEffectivePlaybackEnd() override;
    TTimeValue GetEffectivePlaybackDuration() override;
    TTimeValue GetEffectiveDisplayEnd() override;
    TTimeValue GetEffectiveDisplayDuration() override;
    void SetSharedLock(const Ref<IMutex>& iValue) override;
    using TPlaylistItem::GetCuePosition;

protected:
    // Rebuilds the cue positions from the markers (the last marker of a type wins).
    void DoUpdate() override;
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                         TPlaylistItemDataFilter filter) override;
    void FillTiming(TPlaylistItemTiming& timing) override;

private:
    friend class TPlaylistItemCueData;
    // One update that marks the cue data changed.
    void CueDataChanged();
    // The cue data, made on first use under the item's current lock, holding the markers of
    // the positions set until then.
    Ref<TPlaylistItemCueData> CueData();
    // The cue data when it is made or has markers to hold; null for an item without any.
    Ref<TPlaylistItemCueData> CueDataIfAny();
    TTimeValue EffectiveEnd(bool startNext, bool fadeOut) const;

    float tempo_ = 0;
    float pitch_ = 0;
    TLazyPart<TPlaylistItemCueData> cueData_;
    std::array<TTimeValue, CuePositionTypeCount> cuePositions_{};
    // Until the cue data is made, the markers that positions set would have added: one per
    // type, in the order they were added, each at the type's position. An item built and
    // never played (a search hit) is spared a list, a lock and a marker object per position.
    std::array<TCuePositionType, CuePositionTypeCount> pendingTypes_{};
    int pendingCount_ = 0;
    // Moves with every change of the pending markers, so that a list made from a copy of them
    // is published only while the copy is still right.
    std::uint32_t pendingVersion_ = 0;
};

} // namespace ondavera
