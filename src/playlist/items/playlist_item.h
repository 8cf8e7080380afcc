#pragma once

#include "core/object/interface_id.h"
#include "core/lists/persistent_list.h"
#include "core/text/placeholders.h"
#include "core/object/shared_types.h"
#include "core/lists/strings.h"
#include "core/text/time_value.h"
#include "playlist/items/envelope.h"
#include "playlist/items/item_picture.h"

#include <array>
#include <cstdint>
#include <string>

namespace ondavera {

class IActionList;
class ICueData;
class IAudioDevice;
class IAudioDeviceList;
class IAudioSource;

enum TPlaylistItemStatusFlags { pisInLinkChain };
using TPlaylistItemStatus = TEnumSet<TPlaylistItemStatusFlags>;

enum TStartTimeType { sttFixed, sttPlanned, sttReal };

enum TPlaylistItemCapability { picPlayable, picCueable, picEditDuration, picAutoCue };
using TPlaylistItemCapabilities = TEnumSet<TPlaylistItemCapability>;

// Parts of an item that a filtered save leaves out.
enum TPlaylistItemData {
    pidArtist,
    pidTitle,
    pidDuration,
    pidItemType,
    pidFilename,
    pidAttributes,
    pidInlineData,
    pidDatabaseLink,
    pidComment,
    pidCueData,
};
using TPlaylistItemDataFilter = TEnumSet<TPlaylistItemData>;

// Change-detail bits of "PLAYLISTITEM_CHANGE".
inline constexpr std::uint32_t cdPIDuration = 1;
inline constexpr std::uint32_t cdPIPositionValue = 2;
inline constexpr std::uint32_t cdPIPositionAlternatives = 4;
inline constexpr std::uint32_t cdPIItemData = 8;
inline constexpr std::uint32_t cdPIStartTimes = 16;
inline constexpr std::uint32_t cdPIUnknown = 32;
inline constexpr std::uint32_t cdPIBacktimingStatus = 64;
inline constexpr std::uint32_t cdPITempo = 128;
inline constexpr std::uint32_t cdPIPitch = 256;
inline constexpr std::uint32_t cdPILinked = 512;
inline constexpr std::uint32_t cdPIComment = 1024;
inline constexpr std::uint32_t cdPIHistoryFlag = 2048;
inline constexpr std::uint32_t cdPIColor = 4096;
inline constexpr std::uint32_t cdPIStatus = 8192;
inline constexpr std::uint32_t cdPIContent = 16384;
inline constexpr std::uint32_t cdPICueData = 32768;
inline constexpr std::uint32_t AllPlaylistItemChangedDetails = 0xFFFFFFFFu;

// "No start time" in the start-time slots.
inline constexpr TDateTime NoStartTime{-1.0};

class IPlaylistItem : public virtual IPersistentListItem {
public:
    virtual Ref<IStrings> GetArtists() = 0;
    virtual std::string GetArtistsString() = 0;
    virtual std::string GetTitle() = 0;
    virtual void SetTitle(const std::string& iValue) = 0;
    virtual std::string GetComment() = 0;
    virtual void SetComment(const std::string& iValue) = 0;
    virtual TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(TPlaylistItemType iValue) = 0;
    virtual TTimeValue GetDuration() = 0;
    virtual void SetDuration(TTimeValue iValue) = 0;
    virtual TTimeValue GetEffectivePlaybackDuration() = 0;
    virtual TTimeValue GetEffectivePlaybackEnd() = 0;
    virtual TTimeValue GetEffectiveDisplayDuration() = 0;
    virtual TTimeValue GetEffectiveDisplayEnd() = 0;
    virtual std::string GetEndType() = 0;
    virtual void SetEndType(const std::string& iValue) = 0;
    virtual TColor GetColor() = 0;
    virtual void SetColor(TColor iValue) = 0;
    virtual bool GetColored() = 0;
    virtual void SetColored(bool iValue) = 0;
    virtual bool GetDisabled() = 0;
    virtual void SetDisabled(bool iValue) = 0;
    virtual std::string GetDatabase() = 0;
    virtual void SetDatabase(const std::string& iValue) = 0;
    virtual std::string GetDatabaseID() = 0;
    virtual void SetDatabaseID(const std::string& iValue) = 0;
    virtual std::string GetPersistentDatabaseID() = 0;
    virtual void SetPersistentDatabaseID(const std::string& iValue) = 0;
    virtual TDateTime GetStartTime(TStartTimeType iType) = 0;
    virtual void SetStartTime(TStartTimeType iType, TDateTime iValue) = 0;
    virtual Ref<IStrings> GetAttributes() = 0;
    virtual TPlaylistItemCapabilities GetCapabilities() = 0;
    virtual TPlaylistItemOptions GetOptions() = 0;
    virtual void SetOptions(TPlaylistItemOptions iValue) = 0;
    virtual TPlaylistItemStatus GetStatus() = 0;
    virtual void SetStatus(TPlaylistItemStatus iValue) = 0;
    virtual std::string GetXMLNodeName() = 0;
    virtual std::string GetFilteredXML(TPlaylistItemDataFilter iFilter) = 0;
    virtual Ref<IPlaylistItemPicture> GetPicture() = 0;
    virtual Ref<IXMLNode> SaveAsFilteredXML(const Ref<IXMLDocument>& iDocument,
                                            TPlaylistItemDataFilter iFilter) = 0;
    virtual bool ErrorCheck() = 0;
    virtual bool GetHistoryFlag() = 0;
    virtual void SetHistoryFlag(bool iValue) = 0;
    virtual Ref<IEnvelope> GetVolumeEnvelope() = 0;
    virtual std::string GetSummary() = 0;
    virtual bool IsPlayable() = 0;
    virtual bool IsCueable() = 0;
    virtual Ref<IActionList> GetStartActions() = 0;
    virtual Ref<IActionList> GetStopActions() = 0;
    virtual TTimeValue GetFadeDuration() = 0;
    virtual void SetFadeDuration(TTimeValue iValue) = 0;
    virtual float GetAmplification() = 0;
    virtual void SetAmplification(float iValue) = 0;
    virtual Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                          const Ref<IAudioDeviceList>& iRegionDevices) = 0;
    virtual TTimeValue GetCuePosition(TCuePositionType iType) = 0;
    virtual void SetCuePosition(TCuePositionType iType, TTimeValue iValue) = 0;
    virtual Ref<ICueData> GetCueData() = 0;
    virtual float GetPitch() = 0;
    virtual void SetPitch(float iValue) = 0;
    virtual float GetTempo() = 0;
    virtual void SetTempo(float iValue) = 0;
    virtual void SetVolumeEnvelope(const Ref<IEnvelope>& iValue) = 0;
    virtual void AutoSearchPosition(TCuePositionType iType) = 0;
};
ONDAVERA_INTERFACE(IPlaylistItem, "{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}")

class TItemStringsView;

// What a playlist's timing pass reads of an item: its effective playback duration and end,
// its anchor, fixed time of day (negative: none), options, history flag and disabled state.
struct TPlaylistItemTiming {
    TTimeValue playbackDuration{0};
    TTimeValue playbackEnd{0};
    TTimeValue anchor{0};
    TDateTime fixedTime{-1.0};
    TPlaylistItemOptions options;
    bool history = false;
    bool disabled = false;
};

// Base of every kind of playlist item. Also what placeholder texts read from an item.
class TPlaylistItem : public TPersistentListItem,
                      public virtual IPlaylistItem,
                      public virtual IPlaceholderItem {
public:
    explicit TPlaylistItem(IInstanceData* instance);

    Ref<IStrings> GetArtists() override;
    std::string GetArtistsString() override;
    std::string GetTitle() override;
    void SetTitle(const std::string& iValue) override;
    std::string GetComment() override;
    void SetComment(const std::string& iValue) override;
    TPlaylistItemType GetItemType() override;
    void SetItemType(TPlaylistItemType iValue) override;
    TTimeValue GetDuration() override;
    void SetDuration(TTimeValue iValue) override;
    TTimeValue GetEffectivePlaybackDuration() override { return GetDuration(); }
    TTimeValue GetEffectivePlaybackEnd() override { return GetDuration(); }
    TTimeValue GetEffectiveDisplayDuration() override { return GetDuration(); }
    TTimeValue GetEffectiveDisplayEnd() override { return GetDuration(); }
    std::string GetEndType() override;
    void SetEndType(const std::string& iValue) override;
    TColor GetColor() override;
    void SetColor(TColor iValue) override;
    bool GetColored() override;
    void SetColored(bool iValue) override;
    bool GetDisabled() override;
    void SetDisabled(bool iValue) override;
    std::string GetDatabase() override;
    void SetDatabase(const std::string& iValue) override;
    std::string GetDatabaseID() override;
    void SetDatabaseID(const std::string& iValue) override;
    std::string GetPersistentDatabaseID() override;
    void SetPersistentDatabaseID(const std::string& iValue) override;
    TDateTime GetStartTime(TStartTimeType iType) override;
    void SetStartTime(TStartTimeType iType, TDateTime iValue) override;
    // A new view on every call.
    Ref<IStrings> GetAttributes() override;
    TPlaylistItemCapabilities GetCapabilities() override { return {}; }
    TPlaylistItemOptions GetOptions() override;
    void SetOptions(TPlaylistItemOptions iValue) override;
    TPlaylistItemStatus GetStatus() override;
    void SetStatus(TPlaylistItemStatus iValue) override;
    std::string GetXMLNodeName() override { return ObjectClassID(); }
    std::string GetFilteredXML(TPlaylistItemDataFilter iFilter) override;
    Ref<IPlaylistItemPicture> GetPicture() override;
    Ref<IXMLNode> SaveAsFilteredXML(const Ref<IXMLDocument>& iDocument,
                                    TPlaylistItemDataFilter iFilter) override;
    bool ErrorCheck() override { return true; }
    bool GetHistoryFlag() override;
    void SetHistoryFlag(bool iValue) override;
    Ref<IEnvelope> GetVolumeEnvelope() override;
    std::string GetSummary() override;
    bool IsPlayable() override { return GetCapabilities().Contains(picPlayable); }
    bool IsCueable() override { return GetCapabilities().Contains(picCueable); }
    Ref<IActionList> GetStartActions() override;
    Ref<IActionList> GetStopActions() override;
    TTimeValue GetFadeDuration() override;
    void SetFadeDuration(TTimeValue iValue) override;
    float GetAmplification() override;
    void SetAmplification(float iValue) override;
    Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& iDevice,
                                  const Ref<IAudioDeviceList>& iRegionDevices) override;
    TTimeValue GetCuePosition(TCuePositionType iType) override;
    void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
    Ref<ICueData> GetCueData() override;
    float GetPitch() override;
    void SetPitch(float iValue) override;
    float GetTempo() override;
    void SetTempo(float iValue) override;
    void SetVolumeEnvelope(const Ref<IEnvelope>& iValue) override;
    void AutoSearchPosition(TCuePositionType iType) override;

    // Copies from another playlist item; the interface-cast error for anything else.
    void Assign(const Ref<IPersistentListItem>& iItem) override;

    // Placeholder letters.
    std::string GetUserAttribute(const std::string& iName) override;
    bool GetCuePosition(TCuePositionType iType, TTimeValue& oPosition) override;
    std::string GetFilename() override { return {}; }
    std::string GetFileTagData(const std::string&) override { return {}; }

    // The translated class description of the item's class ("File", "Stream"...).
    virtual std::string ObjectClassDescription() { return ObjectClassID(); }

    // The timing inputs in one read. `heldLock` is a lock the caller holds: an item that
    // shares it (as the items of a playlist share their playlist's) is read without taking
    // it again, which keeps a pass over thousands of items short.
    void GetTiming(TPlaylistItemTiming& timing, const IMutex* heldLock);

protected:
    // Writes the "PlaylistItem" element, leaving out what the filter names.
    virtual Ref<IXMLElement> DoSaveAsFilteredXML(const Ref<IXMLDocument>& document,
                                                 TPlaylistItemDataFilter filter);

    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;
    void NotifyChanges() override;
    // Under the lock. Kinds that answer another duration, or another effective playback
    // duration or end, fill in theirs.
    virtual void FillTiming(TPlaylistItemTiming& timing);

    // The stored Duration field (not the overridable GetDuration); under the lock.
    TTimeValue StoredDuration() const { return duration_; }
    // The defaults a kind gives its new items, set by its constructor: nothing is published.
    void InitTitle(const std::string& title) { title_ = title; }
    void InitOption(TPlaylistItemOption option) { options_.Include(option); }

private:
    friend class TItemStringsView;

    // The picture and the envelope, made here when `create` and not there yet.
    Ref<TPlaylistItemPicture> Picture(bool create);
    Ref<TEnvelope> VolumeEnvelope(bool create);

    TStringList artists_;
    std::string title_;
    TPlaylistItemType itemType_ = pitUnknown;
    TTimeValue duration_{0};
    TColor color_ = 0;
    bool colored_ = false;
    bool disabled_ = false;
    std::string endType_;
    std::array<TDateTime, 3> startTimes_{NoStartTime, NoStartTime, NoStartTime};
    std::string database_;
    std::string databaseID_;
    std::string persistentDatabaseID_;
    std::string comment_;
    bool historyFlag_ = false;
    // Made on first use (Picture, VolumeEnvelope): most items never have either, and a
    // list may hold a million items.
    Ref<TPlaylistItemPicture> picture_;
    TUserDataStringList attributes_;
    TPlaylistItemOptions options_;
    TPlaylistItemStatus status_;
    Ref<TEnvelope> volumeEnvelope_;
};

// The class identifier of a stored item element: the "Class" of a "PlaylistItem", or else
// (older files) the element's own name, where the old names of file kinds all mean "File".
std::string PlaylistItemClassID(const Ref<IXMLElement>& element);
// A new item of the element's class, created through the instance's factory and loaded
// from the element; "Invalid PlaylistItem Class: %s" when no item class has that identifier.
Ref<IPlaylistItem> CreatePlaylistItemFromXML(IInstanceData* instance, const Ref<IXMLElement>& element);

// How many updates of playlist items, program-wide, have ended with a change. An item in a list
// changes under the list's lock, so the same count read twice under that lock means that none of
// its items changed in between: the playout rules look again only then.
std::uint64_t PlaylistItemChangeCount();

// "#RRGGBB" of a colour value 0x00BBGGRR (the system-colour bit is not resolved).
std::string ItemColorToStr(TColor color);
// The colour of a stored "Color" text; EConvertError when it does not convert, a text too
// short for three pairs included.
TColor StrToItemColor(std::string_view text);

} // namespace ondavera
