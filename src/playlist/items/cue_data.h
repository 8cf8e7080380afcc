#pragma once

#include "core/object/interface_id.h"
#include "core/lists/persistent_list.h"
#include "core/object/shared_types.h"
#include "core/lists/strings.h"
#include "core/text/time_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondavera {

class IFactory;

// Largest cue sheet that is read: real ones are a few kilobytes.
inline constexpr std::int64_t MaxCueSheetBytes = 1024 * 1024;

// The position type whose storage name equals `text` exactly; none for any other text.
std::optional<TCuePositionType> StrToCuePositionType(std::string_view text);
inline constexpr int CuePositionTypeCount = ptAnchor + 1;

class ICueDataItem : public virtual IPersistentListItem {
public:
    virtual std::string GetDescription() = 0;
    virtual TTimeValue GetPosition() = 0;
    virtual void SetPosition(TTimeValue iValue) = 0;
    virtual std::string GetParameters() = 0;
};
ONDAVERA_INTERFACE(ICueDataItem, "{68780D0C-D7C8-45BA-9C6B-02EE35C7332B}")

class ICueData : public virtual IPersistentList {
public:
    virtual Ref<ICueDataItem> GetItem(int iIndex) = 0;
    // Replaces the items by the tracks of a cue sheet.
    virtual void LoadFromCueSheet(const std::string& iFilename) = 0;
    // The same for the item playing `iAudioFilename`: of a sheet that names several files
    // (one per track, as rippers write them) the tracks of that file are taken.
    virtual void LoadFromCueSheet(const std::string& iFilename, const std::string& iAudioFilename) = 0;
};
ONDAVERA_INTERFACE(ICueData, "{B780B786-D885-44FB-B7A6-FCCDC6CD3967}")

class ITrackCueDataItem : public virtual ICueDataItem {
public:
    virtual Ref<IStrings> GetArtists() = 0;
    virtual std::string GetArtistsString() = 0;
    virtual std::string GetTitle() = 0;
    virtual void SetTitle(const std::string& iValue) = 0;
};
ONDAVERA_INTERFACE(ITrackCueDataItem, "{59CE8B29-0394-4907-9FA0-81B55A7651D2}")

class IBaseMarkerCueDataItem : public virtual ICueDataItem {
public:
    virtual TCuePositionType GetPositionType() = 0;
    virtual void SetPositionType(TCuePositionType iValue) = 0;
};
ONDAVERA_INTERFACE(IBaseMarkerCueDataItem, "{CF90C0CF-DD56-411F-80B1-5432DBCE9436}")

// A cue marker: places the item's cue position of its type.
class IMarkerCueDataitem : public virtual IBaseMarkerCueDataItem {};
ONDAVERA_INTERFACE(IMarkerCueDataitem, "{D5F7F015-BAD7-488A-AF9C-2027D2311CFA}")

// A further candidate for a cue position.
class IAlternativeMarkerCueDataItem : public virtual IBaseMarkerCueDataItem {};
ONDAVERA_INTERFACE(IAlternativeMarkerCueDataItem, "{E64696FF-A515-4D77-B885-4789931B4595}")

// A cue item of a child placed at a position of its container; never stored.
class IMetaCueDataItem : public virtual ICueDataItem {
public:
    virtual Ref<ICueDataItem> GetItem() = 0;
};
ONDAVERA_INTERFACE(IMetaCueDataItem, "{737B157C-2818-4483-A7F3-4988AE20BBA3}")

// Cue items that users may add.
class IAddableCueDataItem : public virtual ICueDataItem {};
ONDAVERA_INTERFACE(IAddableCueDataItem, "{D297E19B-096C-43EC-86E7-F8011FFA131E}")

class TCueData : public TPersistentList, public virtual ICueData {
public:
    // Cue data belongs to an item, so its lock ranks with the playlists.
    explicit TCueData(IInstanceData* instance) : TCueData(instance, TLockRank::Playlist) {}
    TCueData(IInstanceData* instance, TLockRank rank);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TCueData)

    Ref<ICueDataItem> GetItem(int iIndex) override;
    // Every failure leaves the cue data as it was: the file error (not a regular file, larger
    // than MaxCueSheetBytes), EConvertError for an INDEX time that does not fit or has
    // seconds from 60 or frames from 75, EOndavera for a sheet of several files none of which
    // is the audio file (or, without one, for any sheet of several files).
    void LoadFromCueSheet(const std::string& iFilename) override;
    void LoadFromCueSheet(const std::string& iFilename, const std::string& iAudioFilename) override;

protected:
    std::string GetListNodeName() override { return "CueData"; }
    TGUID GetListGUID() override { return InterfaceTraits<ICueData>::iid; }
    TGUID GetItemGUID() override { return InterfaceTraits<ICueDataItem>::iid; }
};

class TBaseCueDataItem : public TPersistentListItem, public virtual ICueDataItem {
public:
    explicit TBaseCueDataItem(IInstanceData* instance) : TBaseCueDataItem(instance, TTimeValue{0}) {}
    TBaseCueDataItem(IInstanceData* instance, TTimeValue position);

    std::string GetDescription() override;
    TTimeValue GetPosition() override;
    void SetPosition(TTimeValue iValue) override;
    std::string GetParameters() override;

protected:
    // The text behind GetParameters, under the read lock.
    virtual std::string DoGetParameters() { return {}; }
    // The class description of the object's class.
    virtual std::string ObjectClassDescription() { return ObjectClassID(); }

    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;

private:
    TTimeValue position_;
};

class TTrackCueDataItem final : public TBaseCueDataItem,
                                public virtual ITrackCueDataItem,
                                public virtual IAddableCueDataItem {
public:
    explicit TTrackCueDataItem(IInstanceData* instance) : TTrackCueDataItem(instance, TTimeValue{0}) {}
    TTrackCueDataItem(IInstanceData* instance, TTimeValue position);
    ONDAVERA_CLASS_ID("Track")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TTrackCueDataItem)
    static std::string GetClassDescription();

    // The list itself: edits set no change bits of the track.
    Ref<IStrings> GetArtists() override { return artists_; }
    std::string GetArtistsString() override;
    std::string GetTitle() override;
    void SetTitle(const std::string& iValue) override;

protected:
    std::string DoGetParameters() override;
    std::string ObjectClassDescription() override { return GetClassDescription(); }
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;

private:
    Ref<IStrings> artists_;
    std::string title_;
};

class TBaseMarkerCueDataItem : public TBaseCueDataItem, public virtual IBaseMarkerCueDataItem {
public:
    explicit TBaseMarkerCueDataItem(IInstanceData* instance)
        : TBaseMarkerCueDataItem(instance, TTimeValue{0}, ptCueIn) {}
    TBaseMarkerCueDataItem(IInstanceData* instance, TTimeValue position, TCuePositionType type);

    TCuePositionType GetPositionType() override;
    void SetPositionType(TCuePositionType iValue) override;

protected:
    std::string DoGetParameters() override;
    void DoAssign(const Ref<IPersistentListItem>& source) override;
    void DoLoadFromXML(const Ref<IXMLNode>& node) override;
    Ref<IXMLElement> DoSaveAsXML(const Ref<IXMLDocument>& document) override;

private:
    TCuePositionType positionType_;
};

class TMarkerCueDataItem final : public TBaseMarkerCueDataItem, public virtual IMarkerCueDataitem {
public:
    explicit TMarkerCueDataItem(IInstanceData* instance) : TBaseMarkerCueDataItem(instance) {}
    TMarkerCueDataItem(IInstanceData* instance, TTimeValue position, TCuePositionType type)
        : TBaseMarkerCueDataItem(instance, position, type) {}
    ONDAVERA_CLASS_ID("Marker")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TMarkerCueDataItem)
    static std::string GetClassDescription();

protected:
    std::string ObjectClassDescription() override { return GetClassDescription(); }
};

class TAlternativeMarkerCueDataItem final : public TBaseMarkerCueDataItem,
                                            public virtual IAlternativeMarkerCueDataItem {
public:
    explicit TAlternativeMarkerCueDataItem(IInstanceData* instance) : TBaseMarkerCueDataItem(instance) {}
    TAlternativeMarkerCueDataItem(IInstanceData* instance, TTimeValue position, TCuePositionType type)
        : TBaseMarkerCueDataItem(instance, position, type) {}
    ONDAVERA_CLASS_ID("AlternativeMarker")
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TAlternativeMarkerCueDataItem)
    static std::string GetClassDescription();

protected:
    std::string ObjectClassDescription() override { return GetClassDescription(); }
};

class TMetaCueDataItem final : public TBaseCueDataItem, public virtual IMetaCueDataItem {
public:
    explicit TMetaCueDataItem(IInstanceData* instance) : TBaseCueDataItem(instance) {}
    TMetaCueDataItem(IInstanceData* instance, Ref<ICueDataItem> item, TTimeValue position);
    ONDAVERA_VIRTUAL_CONSTRUCTOR(TMetaCueDataItem)

    Ref<ICueDataItem> GetItem() override;

private:
    Ref<ICueDataItem> item_;
};

// Registers "Marker", "AlternativeMarker" and "Track" as cue items, and "Track" as one
// users may add.
void RegisterCueDataClasses(IFactory& factory);

} // namespace ondavera
